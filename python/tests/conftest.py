"""What the module's tests share: the bundled photographs, made-up pictures, an independent BMP
writer and the console program whose bytes the module must give."""

import os
import pathlib
import shutil
import struct
import subprocess

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
PHOTOS = sorted((REPO / "data").glob("*.bmp"))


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


@pytest.fixture
def batch():
    return run_batch


def environment(**changes) -> dict:
    """The environment of a child process: this one's with `changes` (None removes)."""
    env = dict(os.environ)
    for k, v in changes.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = str(v)
    return env
