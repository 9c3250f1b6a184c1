"""What the module's tests share: the bundled photographs, made-up pictures, an independent BMP
writer, an independent reader of grey PNG files and the console program whose bytes the module
must give."""

import functools
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import zlib

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
PHOTOS = sorted((REPO / "data").glob("*.bmp"))
_NO_PHOTOS = "the photographs of data/ are not here (the source distribution leaves them out)"


def photo_params():
    """The bundled photographs as parameters of a test, or one skipped case that says why when
    there are none."""
    if PHOTOS:
        return PHOTOS
    return [pytest.param(None, id="no-photographs", marks=pytest.mark.skip(reason=_NO_PHOTOS))]


def bmp_bytes(rgb: np.ndarray, ppm: int = 3780) -> bytes:
    """A 24-bit BMP file of an H x W x 3 RGB array, written here without the module."""
    h, w, _ = rgb.shape
    padding = w % 4
    rows = np.zeros((h, 3 * w + padding), np.uint8)
    rows[:, : 3 * w] = rgb[::-1, :, ::-1].reshape(h, 3 * w)
    pixels = rows.tobytes()
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), ppm, ppm, 0, 0)
    return struct.pack("<HIHHI", 0x4D42, 54 + len(pixels), 0, 0, 54) + info + pixels


def picture(h: int, w: int, seed: int = 1) -> np.ndarray:
    """A made-up photograph: smooth colour fields with edges and a little noise, so regions grow
    and join as in a real one."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    img = np.empty((h, w, 3), np.float64)
    img[..., 0] = 120 + 80 * np.sin(x / 17.0 + seed)
    img[..., 1] = 90 + 60 * np.cos(y / 23.0)
    img[..., 2] = 60 + 40 * ((x // 13 + y // 11) % 3)
    for _ in range(4):
        y0, x0 = rng.integers(0, h), rng.integers(0, w)
        img[y0 : y0 + h // 3 + 1, x0 : x0 + w // 3 + 1] = rng.integers(0, 256, 3)
    img += rng.normal(0, 4, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


def photo_file(folder: pathlib.Path) -> pathlib.Path:
    """A BMP photograph: the first bundled one, or a made-up one written into `folder` when the
    photographs of data/ are not here."""
    if PHOTOS:
        return PHOTOS[0]
    made = folder / "made-up-photo.bmp"
    made.write_bytes(bmp_bytes(picture(400, 600)))
    return made


def batch_program() -> str:
    named = os.environ.get("TESEL_BATCH_PROGRAM")
    for candidate in (named, shutil.which("tesel-batch"), REPO / "build/release/cli/tesel-batch"):
        if candidate and os.access(candidate, os.X_OK):
            return str(candidate)
    pytest.skip("tesel-batch is not built (set TESEL_BATCH_PROGRAM)")


def run_batch(*args, env=None) -> subprocess.CompletedProcess:
    return subprocess.run(
        [batch_program(), *map(str, args)], capture_output=True, env=env, timeout=300
    )


@functools.lru_cache(maxsize=None)
def _batch_takes_method() -> bool:
    with tempfile.TemporaryDirectory() as folder:
        source = pathlib.Path(folder) / "in.bmp"
        source.write_bytes(bmp_bytes(picture(22, 22)))
        r = run_batch("--method", "regions", source, pathlib.Path(folder) / "out.bmp")
    return r.returncode == 0


def method_options(method: str) -> list:
    """tesel-batch's options for a run of `method`: none for the tiles method, its default."""
    if method == "tiles":
        return []
    if not _batch_takes_method():
        pytest.skip("this tesel-batch has no --method")
    return ["--method", method]


@pytest.fixture
def batch():
    return run_batch


def environment(**changes) -> dict:
    """The environment of a child process: this one's with `changes` (None removes). A relative
    PYTHONPATH is made absolute, as children may start in another folder."""
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(p) if p else p for p in env["PYTHONPATH"].split(os.pathsep))
    for k, v in changes.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = str(v)
    return env


def _unfilter(kind: int, row: np.ndarray, prior: np.ndarray, bpp: int) -> np.ndarray:
    """A PNG scanline's bytes from its filtered bytes and the row above's."""
    if kind == 0:
        return row
    if kind == 2:
        return row + prior
    if kind == 1:
        out = np.empty_like(row)
        for lane in range(bpp):
            out[lane::bpp] = np.cumsum(row[lane::bpp], dtype=np.uint64) & 0xFF
        return out
    out = [0] * len(row)
    up = prior.tolist()
    for i, b in enumerate(row.tolist()):
        a = out[i - bpp] if i >= bpp else 0
        if kind == 3:
            out[i] = (b + (a + up[i]) // 2) & 0xFF
            continue
        c = up[i - bpp] if i >= bpp else 0
        p = a + up[i] - c
        pa, pb, pc = abs(p - a), abs(p - up[i]), abs(p - c)
        predicted = a if pa <= pb and pa <= pc else (up[i] if pb <= pc else c)
        out[i] = (b + predicted) & 0xFF
    return np.array(out, np.uint8)


def read_grey_png(data: bytes) -> np.ndarray:
    """The samples of a grey PNG file (8 or 16 bits, not interlaced), read here without the
    module: uint8 or uint16, H x W."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, [], None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + n]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + n
    w, h, depth, colour, _, _, interlace = header
    assert colour == 0 and depth in (8, 16) and interlace == 0, header
    bpp = depth // 8
    raw = np.frombuffer(zlib.decompress(b"".join(idat)), np.uint8).reshape(h, 1 + w * bpp)
    rows = np.zeros((h, w * bpp), np.uint8)
    prior = np.zeros(w * bpp, np.uint8)
    for y in range(h):
        prior = rows[y] = _unfilter(int(raw[y, 0]), raw[y, 1:], prior, bpp)
    return rows.view(">u2").astype(np.uint16) if depth == 16 else rows
