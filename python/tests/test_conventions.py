"""The module's Python conventions, as tables: every kind of image each function takes gives the
result of the same pixels as uint8 RGB; a wrong type is a TypeError, a bad value a ValueError,
and every file error an OSError with the file's name."""

import os
import pathlib

import numpy as np
import pytest

import tesel
from conftest import picture

RGB = picture(48, 56, seed=3)
GREY = RGB[..., 1].copy()
ALPHA = np.random.default_rng(7).integers(0, 256, RGB.shape[:2] + (1,), dtype=np.uint8)
RGBA = np.concatenate([RGB, ALPHA], axis=2)


def run(function, image, **kwargs):
    """What `function` makes of `image`: its picture and labels, whichever it returns."""
    if function == "segment":
        return {"segmented": tesel.segment(image, **kwargs)}
    if function == "regions":
        return {"labels": tesel.regions(image, **kwargs)}
    segmented, labels, table = tesel.segment_regions(image, **kwargs)
    return {"segmented": segmented, "labels": labels, "table": table}


FUNCTIONS = ["segment", "segment_regions", "regions"]


def case_id(value) -> str:
    if isinstance(value, np.ndarray):
        return f"{value.dtype}{list(value.shape)}"
    return repr(value)[:40]

# Each input, with its keywords, and the uint8 RGB array its pixels are.
INPUTS = {
    "uint8 RGB": (RGB, {}, RGB),
    "uint8 RGB, channel_axis=2": (RGB, {"channel_axis": 2}, RGB),
    "uint8 RGB, channels first": (np.moveaxis(RGB, -1, 0), {"channel_axis": 0}, RGB),
    "uint8 RGB, channels in the middle": (np.moveaxis(RGB, -1, 1), {"channel_axis": -2}, RGB),
    "uint8 RGBA": (RGBA, {}, RGB),
    "uint8 RGBA, channels first": (np.moveaxis(RGBA, -1, 0), {"channel_axis": 0}, RGB),
    "uint8 grey": (GREY, {}, np.repeat(GREY[..., None], 3, axis=2)),
    "uint8 grey, channel_axis=None": (
        GREY, {"channel_axis": None}, np.repeat(GREY[..., None], 3, axis=2)),
    "float64 RGB": (RGB / 255.0, {}, RGB),
    "float32 RGB": (RGB.astype(np.float32) / 255, {}, RGB),
    "float16 RGB": ((RGB / 255.0).astype(np.float16), {}, RGB),
    "big-endian float64 RGB": ((RGB / 255.0).astype(">f8"), {}, RGB),
    "float64 RGBA": (RGBA / 255.0, {}, RGB),
    "float64 grey": (GREY / 255.0, {}, np.repeat(GREY[..., None], 3, axis=2)),
    "float64 RGB, channels first": (np.moveaxis(RGB, -1, 0) / 255.0, {"channel_axis": 0}, RGB),
}


@pytest.mark.parametrize("method", tesel.METHODS)
@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("kind", list(INPUTS))
def test_every_kind_of_image_gives_the_result_of_its_pixels_as_uint8_rgb(kind, function, method):
    image, kwargs, pixels = INPUTS[kind]
    ours = run(function, image, method=method, **kwargs)
    expected = run(function, pixels, method=method)
    for name, value in expected.items():
        np.testing.assert_array_equal(ours[name], value, err_msg=name)


# A flat picture is one region, painted by the regions method with its mean: the value the
# conversion made of the floating point input.
@pytest.mark.parametrize(
    "value,byte",
    [(0.0, 0), (1.0, 255), (0.2, 51), (0.25, 64), (1 / 255, 1), (0.999, 255), (0.001, 0)],
)
def test_floating_point_values_become_round_x_times_255(value, byte):
    flat = np.full((30, 30, 3), value, np.float64)
    assert (tesel.segment(flat, method="regions") == byte).all()
    assert (tesel.segment(flat[..., 0], method="regions") == byte).all()


WRONG_TYPES = [
    ("image", "a string", {}),
    ("image", None, {}),
    ("image", np.zeros((30, 30, 3), np.int64), {}),
    ("image", np.zeros((30, 30, 3), np.uint16), {}),
    ("image", np.zeros((30, 30, 3), bool), {}),
    ("image", np.zeros((30, 30, 3), np.complex128), {}),
    ("image", np.full((30, 30, 3), None, object), {}),
    ("image", [[1, 2], [3]], {}),
    ("image", RGB.tolist(), {}),
    ("grow_iterations", RGB, {"grow_iterations": "50"}),
    ("grow_iterations", RGB, {"grow_iterations": 2.5}),
    ("join_iterations", RGB, {"join_iterations": True}),
    ("grow_threshold", RGB, {"grow_threshold": "0.2"}),
    ("join_threshold", RGB, {"join_threshold": 1j}),
    ("device", RGB, {"device": 1.0}),
    ("device", RGB, {"device": "0"}),
    ("method", RGB, {"method": None}),
    ("method", RGB, {"method": 1}),
    ("channel_axis", RGB, {"channel_axis": 1.0}),
    ("channel_axis", RGB, {"channel_axis": "0"}),
    ("channel_axis", RGB, {"channel_axis": True}),
]


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("argument,image,kwargs", WRONG_TYPES, ids=case_id)
def test_an_argument_of_the_wrong_type_is_a_type_error(function, argument, image, kwargs):
    with pytest.raises(TypeError) as wrong:
        getattr(tesel, function)(image, **kwargs)
    assert not isinstance(wrong.value, ValueError)
    assert argument in str(wrong.value) or argument == "image" and "array" in str(wrong.value)


BAD_VALUES = [
    (np.zeros((30, 30, 3, 1), np.uint8), {}, "forma"),
    (np.zeros(30, np.uint8), {}, "forma"),
    (np.zeros((30, 30, 2), np.uint8), {}, "canales"),
    (np.zeros((30, 30, 5), np.uint8), {}, "canales"),
    (RGB, {"channel_axis": 0}, "canales"),
    (RGB, {"channel_axis": None}, "gris"),
    (RGB, {"channel_axis": 3}, "channel_axis"),
    (RGB, {"channel_axis": -4}, "channel_axis"),
    (np.zeros((0, 30, 3), np.uint8), {}, "ancho y un alto"),
    (np.full((30, 30, 3), 1.5), {}, "de 0 a 1"),
    (np.full((30, 30), -0.01), {}, "de 0 a 1"),
    (np.full((30, 30, 3), np.inf), {}, "de 0 a 1"),
    (np.where(np.eye(30, dtype=bool)[..., None], np.nan, np.full((30, 30, 3), 0.5)), {}, "NaN"),
    (RGB, {"grow_iterations": 2**31}, "grow_iterations"),
    (RGB, {"grow_threshold": float("nan")}, "grow_threshold"),
    (RGB, {"join_threshold": float("inf")}, "join_threshold"),
    (RGB, {"device": -1}, "device"),
    (RGB, {"device": 99}, "99 no es un dispositivo utilizable"),
    (RGB, {"method": "Tiles"}, "method"),
]


@pytest.mark.parametrize("function", FUNCTIONS)
@pytest.mark.parametrize("image,kwargs,words", BAD_VALUES, ids=case_id)
def test_a_bad_value_is_a_value_error(function, image, kwargs, words):
    with pytest.raises(ValueError, match=words) as bad:
        getattr(tesel, function)(image, **kwargs)
    assert not isinstance(bad.value, OSError)


# write takes what read and segment return, H x W x 3 uint8 RGB, and nothing else.
WRITE_REFUSES = [
    (GREY, ValueError),
    (RGBA, ValueError),
    (np.moveaxis(RGB, -1, 0), ValueError),
    (RGB / 255.0, TypeError),
    (RGB.astype(np.int64), TypeError),
    (None, TypeError),
]


@pytest.mark.parametrize("image,error", WRITE_REFUSES, ids=case_id)
def test_write_takes_uint8_rgb_alone(tmp_path, image, error):
    with pytest.raises(error):
        tesel.write(tmp_path / "out.bmp", image)
    assert not os.listdir(tmp_path)


@pytest.mark.parametrize("path", [42, None, 3.5, ["a.bmp"]], ids=repr)
@pytest.mark.parametrize("call", ["read", "write"])
def test_a_path_that_is_no_file_name_is_a_type_error(call, path):
    with pytest.raises(TypeError, match="nombre de archivo"):
        tesel.read(path) if call == "read" else tesel.write(path, RGB)


FILE_ERRORS = {
    "a missing file": ("read", "missing.jpg", FileNotFoundError),
    "a folder": ("read", "a-folder.bmp", IsADirectoryError),
    "a file that is no image": ("read", "notes.jpg", tesel.ImageFileError),
    "an empty file": ("read", "empty.png", tesel.ImageFileError),
    "into a missing folder": ("write", "no-such-folder/out.bmp", FileNotFoundError),
    "onto a folder": ("write", "a-folder.bmp", IsADirectoryError),
    "a suffix no format has": ("write", "out.gif", tesel.ImageFileError),
}
FILES = ["a-folder.bmp", "empty.png", "notes.jpg"]


@pytest.fixture
def folder(tmp_path, monkeypatch):
    """The current folder, with a file that is no image, an empty one and a folder."""
    (tmp_path / "notes.jpg").write_text("no es una imagen\n")
    (tmp_path / "empty.png").write_bytes(b"")
    (tmp_path / "a-folder.bmp").mkdir()
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("as_given", [str, pathlib.Path, os.fsencode], ids=["str", "Path", "bytes"])
@pytest.mark.parametrize("case", list(FILE_ERRORS))
def test_every_file_error_is_an_os_error_with_the_name_as_given(folder, case, as_given):
    call, name, kind = FILE_ERRORS[case]
    path = as_given(name)
    with pytest.raises(OSError) as failed:
        tesel.read(path) if call == "read" else tesel.write(path, RGB)
    assert type(failed.value) is kind
    assert failed.value.filename == os.fspath(path)
    assert failed.value.strerror and str(failed.value)
    # A file the programs refuse is the ValueError it always was, with their reason alone.
    assert isinstance(failed.value, ValueError) == (kind is tesel.ImageFileError)
    if kind is tesel.ImageFileError:
        assert failed.value.errno is None and str(failed.value) == failed.value.strerror
    assert sorted(os.listdir(folder)) == FILES
