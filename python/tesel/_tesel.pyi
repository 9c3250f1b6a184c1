"""The compiled core of tesel. The package's functions check their arguments and call these."""

from typing import List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

_Image = npt.NDArray[np.uint8]  # H x W x 3, RGB, any strides
_Row = Tuple[int, int, int, float, float, float, int, int, int, int]

_Labels = npt.NDArray[np.int32]  # H x W region ids, 0 for none

# grow_iterations … join_threshold: None is the method's default (defaults(method)).
# device: -1 is the best device. method: "tiles" or "regions".

def segment(
    image: _Image,
    grow_iterations: Optional[int],
    join_iterations: Optional[int],
    grow_threshold: Optional[float],
    join_threshold: Optional[float],
    device: int,
    method: str,
) -> _Image:
    """Segment on the calling thread's engine."""

def segment_regions(
    image: _Image,
    grow_iterations: Optional[int],
    join_iterations: Optional[int],
    grow_threshold: Optional[float],
    join_threshold: Optional[float],
    device: int,
    method: str,
) -> Tuple[_Image, _Labels, List[_Row]]:
    """segment, plus the id map and the region table's rows (label, pixels, tiles, mean_r,
    mean_g, mean_b, x0, y0, x1, y1), one per id."""

def regions(
    image: _Image,
    grow_iterations: Optional[int],
    join_iterations: Optional[int],
    grow_threshold: Optional[float],
    join_threshold: Optional[float],
    device: int,
    method: str,
) -> _Labels:
    """The id map of segment_regions alone; the picture stays in the thread's record."""

def defaults(method: str) -> Tuple[int, int, float, float]:
    """The grow and join iterations and thresholds a run of `method` takes by default."""

def read(path: bytes, name: Union[str, bytes]) -> _Image:
    """Read the file `path`; `name` is the name given, for the OSError."""

def write(path: bytes, name: Union[str, bytes], image: _Image) -> None:
    """Write `image` as the file `path`, in the format of its suffix."""

def segment_file(
    source: bytes,
    source_name: Union[str, bytes],
    target: bytes,
    target_name: Union[str, bytes],
    grow_iterations: Optional[int],
    join_iterations: Optional[int],
    grow_threshold: Optional[float],
    join_threshold: Optional[float],
    device: int,
    method: str,
    resident_limit: Optional[int] = None,
) -> None:
    """Segment the file `source` into the file `target` on the calling thread's record, as
    tesel-batch does: refused from its header, before a pixel is decoded, when the run could not
    take it, the process's resident memory held below `resident_limit` bytes too when given;
    raises as read, segment and write do (the OSError names the file at fault)."""

def image_suffixes() -> List[str]:
    """The suffixes (lower case, no dot) of the files the programs read and write."""

def format_suffix(name: str) -> Optional[str]:
    """The suffix (with its dot) of the format a short name such as "png" or "JPEG" stands for;
    None for no format the programs write."""

def devices() -> List[Tuple[int, str]]:
    """The usable devices' numbers and names, best first."""

def report() -> str:
    """The diagnostic report."""

def cpu_threads() -> int:
    """The threads the CPU device runs on."""

def set_cpu_threads(threads: int) -> None:
    """Run the CPU device on `threads` threads from now on in this process; 0 goes back to
    TESEL_CPU_THREADS or every core."""

def time_segmentar_imagen(image: _Image, times: int) -> List[float]:
    """Seconds of each of `times` runs of the programs' segmentation alone on a record that
    already holds the image (for the benchmark)."""
