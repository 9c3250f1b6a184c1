"""Tesel from Python: colour photographs segmented by region growing.

The same engine, kernels and devices as the programs ``tesel`` and ``tesel-batch``: a segmented
array is byte for byte what ``tesel-batch`` writes for the same pixels. Images are ``H x W x 3``
``uint8`` arrays in RGB order, rows top down. Two methods (``method=``): ``"tiles"``, the
programs' default, grows a region in every tile and joins neighbouring tiles' regions;
``"regions"`` joins them to the end, floods every pixel into a region and paints each region
with its mean colour. Regions are numbered as scikit-image numbers labels: an ``int32`` map with
ids 1 to R, 0 where a pixel is in no region.

The engine works without the GIL. Calls from several Python threads run side by side, each thread
with an engine of its own and its own current device, so ``device=`` in one thread never moves
another thread's work. ``python -m tesel.batch`` segments a folder on a Dask cluster.
"""

from __future__ import annotations

import math
import numbers
import os
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _tesel
from ._version import __version__

__all__ = [
    "Device",
    "METHODS",
    "NO_REGION",
    "REGION_DTYPE",
    "defaults",
    "devices",
    "read",
    "regions",
    "report",
    "segment",
    "segment_regions",
    "write",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The segmentation methods ``method=`` takes, the programs' default first.
METHODS = ("tiles", "regions")

#: One row of the region table of :func:`segment_regions`, the columns of ``tesel-batch
#: --regions``: a region id, its pixels, the tiles whose seed pixel lies in it, the mean colour
#: of its pixels in the input, and their bounding box (inclusive, y down from the top row). The
#: id is an int64, as the counts beside it: ids fit in 32 bits, but arithmetic on an unsigned id
#: would wrap below zero (``id - 2`` for id 1), and a signed one mixes with the ``int32`` map.
REGION_DTYPE = np.dtype(
    [
        ("label", np.int64),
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

#: The label map's value for a pixel in no region: with the tiles method, one that did not grow
#: into its tile's region or lies outside the tile grid; the regions method leaves none.
NO_REGION = 0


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


def _method(method: Any) -> str:
    if not isinstance(method, str) or method not in METHODS:
        raise ValueError(
            "method debe ser " + " o ".join(f'"{m}"' for m in METHODS) + f"; es {method!r}"
        )
    return method


def _run_args(
    grow_iterations: Any,
    join_iterations: Any,
    grow_threshold: Any,
    join_threshold: Any,
    device: Any,
    method: Any = "tiles",
) -> Tuple[Optional[int], Optional[int], Optional[float], Optional[float], int, str]:
    """The run's arguments as the core takes them; None stays None: the method's default."""

    def given(check, value, name):
        return None if value is None else check(value, name)

    return (
        given(_int, grow_iterations, "grow_iterations"),
        given(_int, join_iterations, "join_iterations"),
        given(_real, grow_threshold, "grow_threshold"),
        given(_real, join_threshold, "join_threshold"),
        _device(device),
        _method(method),
    )


def _path(path: PathLike) -> Tuple[bytes, Union[str, bytes]]:
    """The file name as the bytes the system takes, and as the caller gave it (for messages)."""
    try:
        p = os.fspath(path)
    except TypeError:
        raise ValueError(f"se esperaba un nombre de archivo; es {path!r}") from None
    return (p if isinstance(p, bytes) else os.fsencode(p)), p


def defaults(method: str = "tiles") -> Dict[str, Union[int, float]]:
    """The values a run of ``method`` takes for the arguments left as ``None``.

    A dict of ``grow_iterations``, ``join_iterations``, ``grow_threshold`` and
    ``join_threshold``: the programs' 50, 50, 0.2 and 0.2 for ``"tiles"``, thresholds of their
    own for ``"regions"`` (which ignores ``join_iterations``). Raises ``ValueError`` for a method
    not in :data:`METHODS`.
    """
    gi, ji, gt, jt = _tesel.defaults(_method(method))
    return {
        "grow_iterations": gi,
        "join_iterations": ji,
        "grow_threshold": gt,
        "join_threshold": jt,
    }


def segment(
    image: npt.ArrayLike,
    grow_iterations: Optional[int] = None,
    join_iterations: Optional[int] = None,
    grow_threshold: Optional[float] = None,
    join_threshold: Optional[float] = None,
    device: Optional[int] = None,
    method: str = "tiles",
) -> npt.NDArray[np.uint8]:
    """Segment an image by region growing.

    ``image`` is an ``H x W x 3`` ``uint8`` array in RGB order, rows top down, of any strides
    (a slice or a view is read in place). Returns a new C-contiguous array of the same shape,
    byte for byte the programs' result for the same pixels, parameters and method:

    - ``method="tiles"`` (the default): every pixel that joined a region repainted with its
      region's colour, the others as they were;
    - ``method="regions"``: every pixel in a region, each region painted with the mean colour of
      its pixels in the input (rounded, halves up).

    ``grow_iterations`` and ``grow_threshold`` steer the growing of one region in every 20 x 20
    tile, ``join_iterations`` and ``join_threshold`` the joining of neighbouring tiles' regions
    (the regions method joins to the end and ignores ``join_iterations``). ``None`` is the
    method's default (:func:`defaults`): 50, 50, 0.2 and 0.2 for the tiles method, thresholds of
    its own for the regions method. ``device`` is a number from :func:`devices`; ``None`` runs on
    the best one. The choice holds for this call on this thread only.

    Raises ``ValueError`` for bad arguments (a ``method`` not in :data:`METHODS` among them) and
    images the engine refuses (with its reason), ``RuntimeError`` when there is no usable device
    or the device fails.
    """
    args = _run_args(
        grow_iterations, join_iterations, grow_threshold, join_threshold, device, method
    )
    return _tesel.segment(_image(image), *args)


def segment_regions(
    image: npt.ArrayLike,
    grow_iterations: Optional[int] = None,
    join_iterations: Optional[int] = None,
    grow_threshold: Optional[float] = None,
    join_threshold: Optional[float] = None,
    device: Optional[int] = None,
    method: str = "tiles",
) -> Tuple[npt.NDArray[np.uint8], npt.NDArray[np.int32], np.ndarray]:
    """Segment an image as :func:`segment` does, and return its regions as well.

    Returns ``(segmented, labels, regions)``:

    - ``segmented``: what :func:`segment` returns;
    - ``labels``: an ``H x W`` ``int32`` array, the region id of every pixel, as scikit-image
      numbers labels: ids 1 to R in the order of each region's first pixel (rows top down, left
      to right), ``NO_REGION`` (0) for a pixel in no region. Every id is one 4-connected piece
      of the picture. With the tiles method a pixel that did not grow into its tile's region, or
      lies outside the tile grid, is in none; the regions method leaves none;
    - ``regions``: a structured array of ``REGION_DTYPE``, the table of ``tesel-batch --regions``:
      one row per id, row ``k`` for id ``k + 1``.

    Takes the arguments of :func:`segment`, and raises as it does.
    """
    args = _run_args(
        grow_iterations, join_iterations, grow_threshold, join_threshold, device, method
    )
    segmented, labels, rows = _tesel.segment_regions(_image(image), *args)
    return segmented, labels, np.array(rows, dtype=REGION_DTYPE)


def regions(
    image: npt.ArrayLike,
    method: str = "regions",
    grow_iterations: Optional[int] = None,
    join_iterations: Optional[int] = None,
    grow_threshold: Optional[float] = None,
    join_threshold: Optional[float] = None,
    device: Optional[int] = None,
) -> npt.NDArray[np.int32]:
    """The ``H x W`` ``int32`` label map alone: the ``labels`` of :func:`segment_regions`.

    By default of the regions method, which leaves no pixel out (ids 1 to R everywhere). No
    segmented picture is returned, nor a table built in Python: the run paints its picture into
    a block the thread keeps, and the map is handed over without a copy. Takes the arguments of
    :func:`segment`, and raises as it does.
    """
    args = _run_args(
        grow_iterations, join_iterations, grow_threshold, join_threshold, device, method
    )
    return _tesel.regions(_image(image), *args)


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
