"""Tesel from Python: colour photographs segmented by region growing.

The same engine, kernels and devices as the programs ``tesel`` and ``tesel-batch``: a segmented
array is byte for byte what ``tesel-batch`` writes for the same pixels. Images are ``H x W x 3``
``uint8`` arrays in RGB order, rows top down.

The engine works without the GIL. Calls from several Python threads run side by side, each thread
with an engine of its own and its own current device, so ``device=`` in one thread never moves
another thread's work. ``python -m tesel.batch`` segments a folder on a Dask cluster.
"""

from __future__ import annotations

import math
import numbers
import os
from typing import Any, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _tesel

__all__ = [
    "Device",
    "NO_REGION",
    "REGION_DTYPE",
    "devices",
    "read",
    "report",
    "segment",
    "segment_regions",
    "write",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: One row of the region table of :func:`segment_regions`, the columns of ``tesel-batch
#: --regions``: a label, its marked pixels, the tiles whose merged label it is, the mean colour
#: of those pixels in the input, and their bounding box (inclusive, y down from the top row).
REGION_DTYPE = np.dtype(
    [
        ("label", np.uint8),
        ("pixels", np.int64),
        ("tiles", np.int64),
        ("mean_r", np.float64),
        ("mean_g", np.float64),
        ("mean_b", np.float64),
        ("x0", np.int32),
        ("y0", np.int32),
        ("x1", np.int32),
        ("y1", np.int32),
    ]
)

#: The label map's value for a pixel that joined no region (or lies outside the tile grid).
NO_REGION = 255


class Device(NamedTuple):
    """A usable device: its number (for ``device=``) and its name."""

    number: int
    name: str


def _image(image: Any, name: str = "image") -> np.ndarray:
    """The argument as an H x W x 3 uint8 array, without copying one that already is."""
    try:
        a = np.asarray(image)
    except Exception as e:  # an object NumPy cannot read as an array at all
        raise ValueError(f"{name} no es un array de píxeles: {e}") from None
    if a.dtype != np.uint8:
        raise ValueError(
            f"{name} debe ser un array uint8 (alto, ancho, 3) en orden RGB; es de tipo "
            f"{a.dtype} (conviértalo antes, p. ej. con .astype(numpy.uint8) si sus valores van "
            f"de 0 a 255)"
        )
    if a.ndim != 3 or a.shape[2] != 3:
        raise ValueError(
            f"{name} debe tener la forma (alto, ancho, 3), RGB; tiene la forma {a.shape}"
        )
    # The core reads any strides; only memory it cannot address directly is copied.
    if not a.flags.aligned or a.dtype.byteorder not in "=|":
        a = np.ascontiguousarray(a)
    return a


def _int(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise ValueError(f"{name} debe ser un número entero; es {value!r}")
    v = int(value)
    if not -(2**31) <= v < 2**31:
        raise ValueError(f"{name} no cabe en un entero de 32 bits: {v}")
    return v


def _real(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name} debe ser un número; es {value!r}")
    v = float(value)
    if not math.isfinite(v):
        raise ValueError(f"{name} debe ser un número finito; es {v}")
    return v


def _device(device: Optional[int]) -> int:
    if device is None:
        return -1
    d = _int(device, "device")
    if d < 0:
        raise ValueError(f"device debe ser un número de dispositivo (tesel.devices()); es {d}")
    return d


def _run_args(
    grow_iterations: Any,
    join_iterations: Any,
    grow_threshold: Any,
    join_threshold: Any,
    device: Any,
) -> Tuple[int, int, float, float, int]:
    return (
        _int(grow_iterations, "grow_iterations"),
        _int(join_iterations, "join_iterations"),
        _real(grow_threshold, "grow_threshold"),
        _real(join_threshold, "join_threshold"),
        _device(device),
    )


def _path(path: PathLike) -> Tuple[bytes, Union[str, bytes]]:
    """The file name as the bytes the system takes, and as the caller gave it (for messages)."""
    try:
        p = os.fspath(path)
    except TypeError:
        raise ValueError(f"se esperaba un nombre de archivo; es {path!r}") from None
    return (p if isinstance(p, bytes) else os.fsencode(p)), p


def segment(
    image: npt.ArrayLike,
    grow_iterations: int = 50,
    join_iterations: int = 50,
    grow_threshold: float = 0.2,
    join_threshold: float = 0.2,
    device: Optional[int] = None,
) -> npt.NDArray[np.uint8]:
    """Segment an image by region growing.

    ``image`` is an ``H x W x 3`` ``uint8`` array in RGB order, rows top down, of any strides
    (a slice or a view is read in place). Returns a new C-contiguous array of the same shape:
    every pixel that joined a region repainted with its region's colour, the others as they were,
    byte for byte what ``tesel-batch`` writes for the same pixels and parameters.

    ``grow_iterations`` and ``grow_threshold`` steer the growing of one region in every 20 x 20
    tile, ``join_iterations`` and ``join_threshold`` the joining of neighbouring tiles' regions.
    ``device`` is a number from :func:`devices`; ``None`` runs on the best one. The choice holds
    for this call on this thread only.

    Raises ``ValueError`` for bad arguments and images the engine refuses (with its reason),
    ``RuntimeError`` when there is no usable device or the device fails.
    """
    args = _run_args(grow_iterations, join_iterations, grow_threshold, join_threshold, device)
    return _tesel.segment(_image(image), *args)


def segment_regions(
    image: npt.ArrayLike,
    grow_iterations: int = 50,
    join_iterations: int = 50,
    grow_threshold: float = 0.2,
    join_threshold: float = 0.2,
    device: Optional[int] = None,
) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.uint8], np.ndarray]:
    """Segment an image as :func:`segment` does, and return its regions as well.

    Returns ``(segmented, labels, regions)``:

    - ``segmented``: what :func:`segment` returns;
    - ``labels``: an ``H x W`` ``uint8`` array, the label map of ``tesel-batch --labels``: each
      pixel's tile's region label (0 to 254) where the pixel joined its tile's region,
      ``NO_REGION`` (255) where it did not or lies outside the tile grid;
    - ``regions``: a structured array of ``REGION_DTYPE``, the table of ``tesel-batch --regions``:
      one row per label present, in label order. Labels repeat every 255 tiles, so a row can
      gather several separate regions.

    Raises as :func:`segment` does.
    """
    args = _run_args(grow_iterations, join_iterations, grow_threshold, join_threshold, device)
    segmented, labels, rows = _tesel.segment_regions(_image(image), *args)
    return segmented, labels, np.array(rows, dtype=REGION_DTYPE)


def read(path: PathLike) -> npt.NDArray[np.uint8]:
    """Read an image file as an ``H x W x 3`` ``uint8`` RGB array, as the programs read it.

    Reads BMP files of every kind, PNG, JPEG, TIFF and WebP, telling the kind by the content; a
    24-bit uncompressed BMP goes through the programs' own reader, the others through the image
    module the programs open on first use (it brings Qt into the process: BMP files never do).
    Alpha is dropped, grey becomes R = G = B, the orientation tag is applied. Raises ``OSError``
    (``FileNotFoundError``, …) when the file cannot be opened or read, ``ValueError`` with the
    programs' reason when it is not an image they take, ``RuntimeError`` when the image module
    a file needs cannot be had.
    """
    raw, shown = _path(path)
    return _tesel.read(raw, shown)


def write(path: PathLike, image: npt.ArrayLike) -> None:
    """Write an ``H x W x 3`` ``uint8`` RGB array as an image file, as the programs write it.

    The format is the name's suffix: ``.bmp`` (or no suffix) a 24-bit BMP file, ``.png``,
    ``.tif``/``.tiff``, ``.jpg``/``.jpeg`` (quality 95) and ``.webp`` through the image module.
    The file is replaced only once the whole new one is written, so a failure never leaves half a
    file. Raises ``OSError`` when the file cannot be written, ``ValueError`` for a bad array or an
    unknown suffix.
    """
    raw, shown = _path(path)
    _tesel.write(raw, shown, _image(image))


def devices() -> List[Device]:
    """The usable devices, best first (GPUs, then Tesel's CPU device); empty when none is."""
    return [Device(number, name) for number, name in _tesel.devices()]


def report() -> str:
    """The GPU diagnostic report of ``tesel-batch --report``, in Spanish."""
    return _tesel.report()
