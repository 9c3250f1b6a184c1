"""Tesel from Python: colour photographs segmented by region growing.

The same engine, kernels and devices as the programs ``tesel`` and ``tesel-batch``: a segmented
array is byte for byte what ``tesel-batch`` writes for the same pixels. Images are ``H x W``
(grey), ``H x W x 3`` (RGB) or ``H x W x 4`` (RGBA, alpha dropped) arrays, rows top down,
``uint8`` or floating point in [0, 1], the colours on the last axis or on ``channel_axis=``.
Two methods (``method=``): ``"tiles"``, the programs' default, grows a region in every tile and
joins neighbouring tiles' regions; ``"regions"`` joins them to the end, floods every pixel into
a region and paints each region with its mean colour. Regions are numbered as scikit-image
numbers labels: an ``int32`` map with ids 1 to R, 0 where a pixel is in no region.

The engine works without the GIL. Calls from several Python threads run side by side, each thread
with an engine of its own and its own current device, so ``device=`` in one thread never moves
another thread's work. ``python -m tesel.batch`` segments a folder on a Dask cluster.

Errors follow Python's conventions: an argument of the wrong type is a ``TypeError``, one of the
right type with a bad value a ``ValueError``, a file that cannot be read or written an
``OSError`` with its ``filename`` (:class:`ImageFileError` when the file is not an image the
programs take), a missing or failing device a ``RuntimeError``.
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
    "ImageFileError",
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


class ImageFileError(OSError, ValueError):
    """A file that is not an image the programs take, or a name or picture they cannot write.

    An ``OSError`` like every file error, with ``filename`` the name as given and ``strerror``
    the programs' reason (``errno`` is None), and a ``ValueError``, as such a file always was.
    """

    def __str__(self) -> str:
        return self.strerror if self.strerror is not None else super().__str__()


class Device(NamedTuple):
    """A usable device: its number (for ``device=``) and its name."""

    number: int
    name: str


#: What ``channel_axis=`` is when not given: the colours on the last axis of a 3-D array.
_LAST = -1


def _image(
    image: Any, name: str = "image", channel_axis: Any = _LAST, rgb_only: bool = False
) -> np.ndarray:
    """The argument as an H x W x 3 uint8 array, without copying one that already is.

    A grey image becomes R = G = B and RGBA loses its alpha, both as views of the input; floating
    point values in [0, 1] become round(x * 255). `rgb_only` takes H x W x 3 uint8 arrays alone.
    """
    if isinstance(image, (str, bytes)) or image is None:
        raise TypeError(f"{name} debe ser un array de píxeles; es {image!r}")
    try:
        a = np.asarray(image)
    except Exception as e:  # an object NumPy cannot read as an array at all
        raise TypeError(f"{name} no es un array de píxeles: {e}") from None
    floating = a.dtype.kind == "f" and not rgb_only
    if a.dtype != np.uint8 and not floating:
        taken = "uint8 (alto, ancho, 3) en orden RGB" if rgb_only else "uint8 o de coma flotante"
        raise TypeError(
            f"{name} debe ser un array {taken}; es de tipo {a.dtype} (conviértalo antes, p. ej. "
            f"con .astype(numpy.uint8) si sus valores van de 0 a 255)"
        )
    if channel_axis is not None and (
        isinstance(channel_axis, bool) or not isinstance(channel_axis, numbers.Integral)
    ):
        raise TypeError(f"channel_axis debe ser un número entero o None; es {channel_axis!r}")
    if a.dtype == np.uint8 and a.ndim == 3 and a.shape[2] == 3 and channel_axis in (-1, 2):
        pass  # what the core takes, as it is
    elif rgb_only:
        if a.ndim != 3 or a.shape[2] != 3:
            raise ValueError(
                f"{name} debe tener la forma (alto, ancho, 3), RGB; tiene la forma {a.shape}"
            )
    elif a.ndim == 2:
        # Grey: the same plane three times, a view that costs no memory.
        a = a[:, :, np.newaxis]
        a = np.broadcast_to(a, (a.shape[0], a.shape[1], 3))
    elif a.ndim == 3:
        if channel_axis is None:
            raise ValueError(
                f"channel_axis=None es una imagen gris, de forma (alto, ancho); {name} tiene la "
                f"forma {a.shape}"
            )
        axis = int(channel_axis)
        if not -3 <= axis < 3:
            raise ValueError(f"channel_axis debe ser un eje de {name} (de -3 a 2); es {axis}")
        a = np.moveaxis(a, axis, -1)
        if a.shape[2] not in (3, 4):
            raise ValueError(
                f"{name} debe tener 3 (RGB) o 4 (RGBA) canales en el eje {axis}; tiene la "
                f"forma {a.shape}"
            )
        a = a[:, :, :3]
    else:
        raise ValueError(
            f"{name} debe tener la forma (alto, ancho), (alto, ancho, 3) o (alto, ancho, 4); "
            f"tiene la forma {a.shape}"
        )
    if floating:
        a = _from_unit_range(a, name)
    # The core reads any strides; only memory it cannot address directly is copied.
    if not a.flags.aligned or a.dtype.byteorder not in "=|":
        a = np.ascontiguousarray(a)
    return a


def _from_unit_range(a: np.ndarray, name: str) -> np.ndarray:
    """Floating point values in [0, 1] as uint8, round(x * 255) (halves to even, as Python's
    round and scikit-image's img_as_ubyte)."""
    if a.size:
        low, high = np.min(a), np.max(a)  # NaN anywhere makes both NaN
        if np.isnan(low) or np.isnan(high):
            raise ValueError(f"{name} tiene valores NaN")
        if low < 0 or high > 1:
            raise ValueError(
                f"{name} es de coma flotante: sus valores deben ir de 0 a 1; van de {low} a {high}"
            )
    return np.rint(a.astype(np.float64) * 255).astype(np.uint8)


def _int(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} debe ser un número entero; es {value!r}")
    v = int(value)
    if not -(2**31) <= v < 2**31:
        raise ValueError(f"{name} no cabe en un entero de 32 bits: {v}")
    return v


def _real(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} debe ser un número; es {value!r}")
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
    if not isinstance(method, str):
        raise TypeError(
            "method debe ser " + " o ".join(f'"{m}"' for m in METHODS) + f"; es {method!r}"
        )
    if method not in METHODS:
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
        raise TypeError(f"se esperaba un nombre de archivo; es {path!r}") from None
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
    channel_axis: Optional[int] = -1,
) -> npt.NDArray[np.uint8]:
    """Segment an image by region growing.

    ``image`` is an array of pixels, rows top down, of any strides:

    - ``H x W x 3``, RGB, or ``H x W x 4``, RGBA (the alpha is dropped), with the colours on the
      axis ``channel_axis`` (the last by default; ``channel_axis=0`` for ``3 x H x W``), as
      scikit-image takes it;
    - ``H x W``, grey (R = G = B), whatever ``channel_axis`` says; ``channel_axis=None`` says the
      image is grey and refuses one of three dimensions;
    - ``uint8``, or floating point in [0, 1], converted as ``round(x * 255)`` (halves to even);
      a value outside the range, or NaN, is a ``ValueError``.

    A ``uint8`` array (a slice or a view as well) is read in place, never copied; a grey one
    as a view of its one plane. Returns a new C-contiguous ``H x W x 3`` ``uint8`` RGB array,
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

    Raises ``TypeError`` for an argument of the wrong type (an iteration count that is not an
    integer, a threshold that is not a number, a ``method`` that is not a string, an image that
    is not an array of ``uint8`` or floating point numbers), ``ValueError`` for one of a bad
    value (a ``method`` not in :data:`METHODS`, a count past 32 bits, a threshold that is not
    finite, an image of another shape or out of range) and for images the engine refuses (with
    its reason), ``RuntimeError`` when there is no usable device or the device fails.
    """
    args = _run_args(
        grow_iterations, join_iterations, grow_threshold, join_threshold, device, method
    )
    return _tesel.segment(_image(image, channel_axis=channel_axis), *args)


def segment_regions(
    image: npt.ArrayLike,
    grow_iterations: Optional[int] = None,
    join_iterations: Optional[int] = None,
    grow_threshold: Optional[float] = None,
    join_threshold: Optional[float] = None,
    device: Optional[int] = None,
    method: str = "tiles",
    channel_axis: Optional[int] = -1,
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
    segmented, labels, rows = _tesel.segment_regions(
        _image(image, channel_axis=channel_axis), *args
    )
    return segmented, labels, np.array(rows, dtype=REGION_DTYPE)


def regions(
    image: npt.ArrayLike,
    method: str = "regions",
    grow_iterations: Optional[int] = None,
    join_iterations: Optional[int] = None,
    grow_threshold: Optional[float] = None,
    join_threshold: Optional[float] = None,
    device: Optional[int] = None,
    channel_axis: Optional[int] = -1,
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
    return _tesel.regions(_image(image, channel_axis=channel_axis), *args)


def read(path: PathLike) -> npt.NDArray[np.uint8]:
    """Read an image file as an ``H x W x 3`` ``uint8`` RGB array, as the programs read it.

    Reads BMP files of every kind, PNG, JPEG, TIFF and WebP, telling the kind by the content; a
    24-bit uncompressed BMP goes through the programs' own reader, the others through the image
    module the programs open on first use (it brings Qt into the process: BMP files never do).
    Alpha is dropped, grey becomes R = G = B, the orientation tag is applied. Raises ``OSError``
    (``FileNotFoundError``, …) when the file cannot be opened or read, :class:`ImageFileError`
    (an ``OSError`` and a ``ValueError``) with the programs' reason when it is not an image they
    take, each with ``filename`` the name as given; ``TypeError`` when ``path`` is not a file
    name; ``RuntimeError`` when the image module a file needs cannot be had.
    """
    raw, shown = _path(path)
    return _tesel.read(raw, shown)


def write(path: PathLike, image: npt.ArrayLike) -> None:
    """Write an ``H x W x 3`` ``uint8`` RGB array as an image file, as the programs write it.

    Only that kind of array: a result of :func:`segment` or :func:`read` (convert others first).

    The format is the name's suffix: ``.bmp`` (or no suffix) a 24-bit BMP file, ``.png``,
    ``.tif``/``.tiff``, ``.jpg``/``.jpeg`` (quality 95) and ``.webp`` through the image module.
    The file is replaced only once the whole new one is written, so a failure never leaves half a
    file; a character device or a pipe that is there already (``/dev/stdout``, a FIFO) gets the
    file's bytes written into it. Raises ``OSError`` with ``filename`` and the system's reason
    when the file cannot be written (``ENOSPC`` for ``/dev/full``; :class:`ImageFileError`, also a
    ``ValueError``, for an unknown suffix, a socket or a picture the format cannot hold),
    ``TypeError`` for a ``path`` that is no file name or an array that is not
    ``uint8``, ``ValueError`` for an array of another shape or size.
    """
    raw, shown = _path(path)
    _tesel.write(raw, shown, _image(image, rgb_only=True))


def devices() -> List[Device]:
    """The usable devices, best first (GPUs, then Tesel's CPU device); empty when none is."""
    return [Device(number, name) for number, name in _tesel.devices()]


def report() -> str:
    """The GPU diagnostic report of ``tesel-batch --report``, in Spanish."""
    return _tesel.report()
