"""tesel.segment gives the console program's bytes, whatever the array's layout, and refuses what
it cannot take with a TypeError or ValueError that says why."""

import numpy as np
import pytest

import tesel
from conftest import bmp_bytes, method_options, photo_params, picture, run_batch


def batch_result(tmp_path, rgb, *options):
    """What tesel-batch makes of these pixels: its output file's bytes and pixels."""
    source, target = tmp_path / "in.bmp", tmp_path / "out.bmp"
    source.write_bytes(bmp_bytes(rgb))
    r = run_batch(*options, source, target)
    assert r.returncode == 0, r.stderr.decode()
    return target.read_bytes(), tesel.read(target)


@pytest.mark.parametrize("method", tesel.METHODS)
@pytest.mark.parametrize("photo", photo_params(), ids=lambda p: p.name)
def test_bundled_photographs_give_the_console_programs_file(tmp_path, batch, photo, method):
    target = tmp_path / "batch.bmp"
    assert batch(*method_options(method), photo, target).returncode == 0
    ours = tmp_path / "module.bmp"
    result = tesel.segment(tesel.read(photo), method=method)
    tesel.write(ours, result)
    assert ours.read_bytes() == target.read_bytes()
    assert result.flags.c_contiguous and result.dtype == np.uint8


# Sizes around the tile grid (one tile needs 22 x 22 pixels; below it nothing is grown) and
# parameter sets as the console program's options take them.
CASES = [
    ((1, 1), {}),
    ((21, 21), {}),
    ((22, 22), {}),
    ((33, 45), {}),
    ((45, 33), {}),
    ((61, 97), {"grow_iterations": 7, "join_iterations": 3}),
    ((80, 64), {"grow_threshold": 0.15, "join_threshold": 0.35}),
    ((80, 64), {"grow_threshold": 0.1 + 0.2, "join_threshold": 1e-3}),
    ((80, 64), {"grow_iterations": 0, "join_iterations": -4, "grow_threshold": -1}),
]
OPTION = {
    "grow_iterations": "--grow-iterations",
    "join_iterations": "--join-iterations",
    "grow_threshold": "--grow-threshold",
    "join_threshold": "--join-threshold",
}


@pytest.mark.parametrize("size,params", CASES, ids=lambda c: str(c))
def test_odd_sizes_and_parameters_give_the_console_programs_bytes(tmp_path, size, params):
    rgb = picture(*size, seed=size[0] * 7 + size[1])
    options = [a for k, v in params.items() for a in (OPTION[k], repr(v))]
    expected_file, expected = batch_result(tmp_path, rgb, *options)
    result = tesel.segment(rgb, **params)
    assert result.shape == rgb.shape
    np.testing.assert_array_equal(result, expected)
    tesel.write(tmp_path / "ours.bmp", result)
    assert (tmp_path / "ours.bmp").read_bytes() == expected_file


def test_a_run_changes_the_picture_and_leaves_the_input_alone():
    rgb = picture(120, 160)
    before = rgb.copy()
    result = tesel.segment(rgb)
    np.testing.assert_array_equal(rgb, before)
    assert (result != rgb).any(axis=2).mean() > 0.3  # most pixels join a region


def layouts(rgb):
    """The same pixels in layouts the engine must read in place."""
    fortran = np.asfortranarray(rgb)
    flipped = rgb[::-1, ::-1].copy()[::-1, ::-1]
    readonly = rgb.copy()
    readonly.flags.writeable = False
    wide = np.zeros((rgb.shape[0], rgb.shape[1] * 2, 3), np.uint8)
    wide[:, ::2] = rgb
    planar = np.ascontiguousarray(rgb.transpose(2, 0, 1)).transpose(1, 2, 0)
    bgr = np.ascontiguousarray(rgb[..., ::-1])[..., ::-1]
    return {
        "fortran": fortran,
        "negative strides": flipped,
        "read-only": readonly,
        "every other column": wide[:, ::2],
        "planar": planar,
        "channels reversed in memory": bgr,
        "nested lists": rgb.tolist(),
    }


# The regions method reads the input's colours for its means, as well as for the run.
@pytest.mark.parametrize("method", tesel.METHODS)
@pytest.mark.parametrize("layout", list(layouts(picture(2, 2))))
def test_any_layout_gives_the_same_result_as_a_contiguous_array(layout, method):
    rgb = picture(67, 89)
    expected = tesel.segment(rgb, method=method)
    view = layouts(rgb)[layout]
    if isinstance(view, list):  # a list reads as int64: refused, and says how to convert
        with pytest.raises(TypeError, match="uint8"):
            tesel.segment(view, method=method)
        view = np.asarray(view, dtype=np.uint8)
    np.testing.assert_array_equal(tesel.segment(view, method=method), expected)
    np.testing.assert_array_equal(
        tesel.regions(view, method=method), tesel.regions(rgb, method=method))


def test_a_broadcast_array_is_read_as_the_pixels_it_shows():
    row = picture(1, 50)
    view = np.broadcast_to(row, (40, 50, 3))
    np.testing.assert_array_equal(tesel.segment(view), tesel.segment(np.ascontiguousarray(view)))


BAD_IMAGES = [
    (np.zeros((20, 20, 3, 1), np.uint8), ValueError, "forma"),
    (np.zeros((20, 20, 2), np.uint8), ValueError, "forma"),
    (np.zeros((20, 20, 3), np.uint16), TypeError, "uint8"),
    (np.zeros((20, 20, 3), bool), TypeError, "uint8"),
    (np.zeros((0, 20, 3), np.uint8), ValueError, "ancho y un alto"),
    (np.zeros((20, 0, 3), np.uint8), ValueError, "ancho y un alto"),
    ("not an image", TypeError, "array"),
    (None, TypeError, "array"),
]


@pytest.mark.parametrize(
    "image,error,words", BAD_IMAGES, ids=lambda c: repr(getattr(c, "shape", c))
)
def test_arrays_of_another_shape_or_type_are_refused(image, error, words):
    with pytest.raises(error, match=words):
        tesel.segment(image)
    with pytest.raises(error, match=words):
        tesel.write("never-written.bmp", image)


def test_an_image_the_engine_cannot_take_is_refused_with_its_reason():
    # A side of 2^24 pixels or more: the grid's single-precision quotients would stop being
    # integer divisions.
    with pytest.raises(ValueError, match="demasiado grande"):
        tesel.segment(np.broadcast_to(np.uint8(9), (1, 1 << 24, 3)))


BAD_ARGUMENTS = [
    ({"grow_iterations": 2.5}, TypeError, "grow_iterations"),
    ({"grow_iterations": "50"}, TypeError, "grow_iterations"),
    ({"join_iterations": True}, TypeError, "join_iterations"),
    ({"join_iterations": 2**31}, ValueError, "join_iterations"),
    ({"grow_threshold": "0.2"}, TypeError, "grow_threshold"),
    ({"grow_threshold": float("nan")}, ValueError, "grow_threshold"),
    ({"join_threshold": float("inf")}, ValueError, "join_threshold"),
    ({"join_threshold": 1e300}, ValueError, "join_threshold"),
    ({"device": -1}, ValueError, "device"),
    ({"device": 1.0}, TypeError, "device"),
    ({"device": 99}, ValueError, "99 no es un dispositivo utilizable"),
]


@pytest.mark.parametrize("kwargs,error,words", BAD_ARGUMENTS, ids=lambda c: str(c))
def test_bad_arguments_are_errors_that_name_the_argument(kwargs, error, words):
    with pytest.raises(error, match=words):
        tesel.segment(picture(30, 30), **kwargs)


def test_numpy_scalars_are_taken_as_numbers():
    rgb = picture(50, 50)
    numbers = (np.int64(50), np.int32(50), np.float32(0.2), np.float64(0.2), np.int8(0))
    np.testing.assert_array_equal(tesel.segment(rgb, *numbers), tesel.segment(rgb))


def test_a_result_in_the_block_of_one_let_go_holds_only_its_own_pixels():
    # Large enough for the block of a result that Python lets go to be kept for the next one.
    first, other = picture(1210, 1190, seed=5), picture(1210, 1190, seed=6)
    alone = tesel.segment(first)  # a block never used before
    let_go = tesel.segment(other)
    block = let_go.ctypes.data
    del let_go  # its block is kept
    again = tesel.segment(first)
    assert again.ctypes.data == block  # in that block
    assert again.flags["C_CONTIGUOUS"]
    assert np.array_equal(again, alone)
