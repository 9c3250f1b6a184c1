"""tesel.segment_regions and tesel.regions with either method: the same picture as segment, and
an int32 map of region ids (1 to R, 0 for none) and a region table that agree with each other,
with the input's colours, with the tile grid and with the console program's files."""

from collections import deque

import numpy as np
import pytest

import tesel
from conftest import (
    bmp_bytes,
    method_options,
    photo_file,
    photo_params,
    picture,
    read_grey_png,
    run_batch,
)

REGION_DTYPE_COLUMNS = tesel.REGION_DTYPE.names

SIZES = [(21, 21), (45, 33), (101, 141), (330, 400)]


def pieces(labels: np.ndarray) -> dict:
    """How many 4-connected pieces each id other than 0 has, found by a search of its own."""
    h, w = labels.shape
    flat = labels.ravel().tolist()
    seen = bytearray(h * w)
    count: dict = {}
    for start, label in enumerate(flat):
        if seen[start] or label == tesel.NO_REGION:
            continue
        count[label] = count.get(label, 0) + 1
        seen[start] = 1
        queue = deque([start])
        while queue:
            i = queue.popleft()
            y, x = divmod(i, w)
            for j, inside in ((i - w, y > 0), (i + w, y < h - 1), (i - 1, x > 0),
                              (i + 1, x < w - 1)):
                if inside and not seen[j] and flat[j] == label:
                    seen[j] = 1
                    queue.append(j)
    return count


def halves() -> np.ndarray:
    """801 x 401: the left half (200, 30, 30), the right half (30, 30, 200)."""
    rgb = np.empty((401, 801, 3), np.uint8)
    rgb[:, :400] = (200, 30, 30)
    rgb[:, 400:] = (30, 30, 200)
    return rgb


@pytest.mark.parametrize("method", tesel.METHODS)
@pytest.mark.parametrize("size", SIZES, ids=str)
def test_regions_agree_with_the_picture_and_the_map(size, method):
    rgb = picture(*size, seed=size[1])
    segmented, labels, table = tesel.segment_regions(rgb, join_threshold=0.3, method=method)
    np.testing.assert_array_equal(
        segmented, tesel.segment(rgb, join_threshold=0.3, method=method))
    assert labels.shape == rgb.shape[:2] and labels.dtype == np.int32
    assert table.dtype == tesel.REGION_DTYPE

    # Ids 1 to R, numbered in the order of each region's first pixel, each one piece.
    ids, first = np.unique(labels, return_index=True)
    some = ids != tesel.NO_REGION
    np.testing.assert_array_equal(ids[some], np.arange(1, len(table) + 1))
    assert (np.diff(first[some]) > 0).all()
    np.testing.assert_array_equal(table["label"], np.arange(1, len(table) + 1))
    assert set(pieces(labels).values()) == {1}

    h, w = size
    tiles_x, tiles_y = (w - 1) // 20, (h - 1) // 20
    inside = np.zeros((h, w), bool)
    inside[1 : 1 + 20 * tiles_y, 1 : 1 + 20 * tiles_x] = True
    if method == "tiles":
        assert (labels[~inside] == tesel.NO_REGION).all()
        # Every pixel of one id is painted the one colour that stands for its label (where the
        # picture is converted back from YCbCr, whole 20 x 20 blocks from the top-left corner).
        converted = np.zeros((h, w), bool)
        converted[: 20 * (h // 20), : 20 * (w // 20)] = True
        for label in np.unique(labels[converted & (labels != tesel.NO_REGION)]):
            colours = segmented[converted & (labels == label)]
            assert (colours == colours[0]).all()
    else:
        # Every pixel in a region, painted with its region's mean rounded (halves up).
        assert (labels != tesel.NO_REGION).all()
        means = np.stack([table["mean_r"], table["mean_g"], table["mean_b"]], axis=1)
        np.testing.assert_array_equal(
            segmented, np.floor(means + 0.5).astype(np.uint8)[labels - 1])

    assert table["tiles"].sum() == tiles_x * tiles_y
    for row in table:
        ys, xs = np.nonzero(labels == row["label"])
        assert row["pixels"] == len(xs)
        assert (row["x0"], row["y0"], row["x1"], row["y1"]) == (
            xs.min(), ys.min(), xs.max(), ys.max())
        means = rgb[ys, xs].mean(axis=0)
        np.testing.assert_allclose([row["mean_r"], row["mean_g"], row["mean_b"]], means)


@pytest.mark.parametrize("size", SIZES, ids=str)
def test_no_region_is_only_where_the_tiles_method_grew_nothing(size):
    rgb = picture(*size, seed=size[0])
    segmented, labels, _ = tesel.segment_regions(rgb)
    # A run that grows nothing beyond each tile's seed shows every other pixel as it was,
    # through the same conversion: a pixel of no region looks so in the full run too, and every
    # pixel the full run painted otherwise has an id.
    seeds_only = tesel.segment(rgb, grow_iterations=0)
    none = labels == tesel.NO_REGION
    np.testing.assert_array_equal(segmented[none], seeds_only[none])
    assert not none[(segmented != seeds_only).any(axis=2)].any()
    assert none.any() and (~none).any()


# What each function returns with each method (None: the function's own default), against the
# whole of segment_regions with that method.
FUNCTIONS = [
    ("segment", None, "tiles"),
    ("segment", "tiles", "tiles"),
    ("segment", "regions", "regions"),
    ("segment_regions", None, "tiles"),
    ("segment_regions", "tiles", "tiles"),
    ("segment_regions", "regions", "regions"),
    ("regions", None, "regions"),
    ("regions", "tiles", "tiles"),
    ("regions", "regions", "regions"),
]


@pytest.mark.parametrize("function,method,runs", FUNCTIONS, ids=str)
def test_each_function_with_each_method(function, method, runs):
    rgb = picture(90, 110, seed=3)
    segmented, labels, table = tesel.segment_regions(rgb, method=runs)
    # Only the tiles method leaves pixels out: the map tells which method ran.
    assert (labels == tesel.NO_REGION).any() == (runs == "tiles")
    result = getattr(tesel, function)(rgb, **({} if method is None else {"method": method}))
    if function == "segment":
        assert result.dtype == np.uint8 and result.flags.c_contiguous
        np.testing.assert_array_equal(result, segmented)
    elif function == "segment_regions":
        np.testing.assert_array_equal(result[0], segmented)
        np.testing.assert_array_equal(result[1], labels)
        np.testing.assert_array_equal(result[2], table)
    else:
        assert result.dtype == np.int32 and result.shape == rgb.shape[:2]
        assert result.flags.c_contiguous
        np.testing.assert_array_equal(result, labels)


def test_a_method_takes_its_own_defaults_for_the_values_not_given():
    tiles = {"grow_iterations": 50, "join_iterations": 50, "grow_threshold": 0.2,
             "join_threshold": 0.2}
    assert tesel.defaults() == tesel.defaults("tiles") == tiles
    assert tesel.defaults("regions") != tiles
    rgb = picture(120, 150, seed=4)
    for method in tesel.METHODS:
        own = tesel.defaults(method)
        alone = tesel.segment(rgb, method=method)
        np.testing.assert_array_equal(alone, tesel.segment(rgb, method=method, **own))
        # One value given, the others the method's.
        np.testing.assert_array_equal(
            tesel.segment(rgb, method=method, grow_threshold=0.15),
            tesel.segment(rgb, method=method, **{**own, "grow_threshold": 0.15}))
    # The regions method joins to the end: its join iterations play no part.
    np.testing.assert_array_equal(
        tesel.regions(rgb), tesel.regions(rgb, join_iterations=0))
    assert not np.array_equal(
        tesel.segment(rgb, method="regions"), tesel.segment(rgb, method="regions", **tiles))


@pytest.mark.parametrize("function", ["segment", "segment_regions", "regions", "defaults"])
@pytest.mark.parametrize(
    "method,error",
    [("Regions", ValueError), ("region", ValueError), ("", ValueError), (None, TypeError),
     (1, TypeError)],
)
def test_an_unknown_method_is_an_error_that_names_the_methods(function, method, error):
    args = () if function == "defaults" else (picture(30, 30),)
    with pytest.raises(error, match='method debe ser "tiles" o "regions"'):
        getattr(tesel, function)(*args, method=method)


def test_two_halves_are_two_regions_of_their_own_colours():
    rgb = halves()
    segmented, labels, table = tesel.segment_regions(rgb, method="regions")
    np.testing.assert_array_equal(segmented, rgb)  # each half painted its own colour, exactly
    assert labels.dtype == np.int32
    assert (labels[:, :400] == 1).all() and (labels[:, 400:] == 2).all()
    np.testing.assert_array_equal(tesel.regions(rgb), labels)
    assert table[["label", "pixels", "x0", "y0", "x1", "y1"]].tolist() == [
        (1, 400 * 401, 0, 0, 399, 400), (2, 401 * 401, 400, 0, 800, 400)]
    assert table[["mean_r", "mean_g", "mean_b"]].tolist() == [(200, 30, 30), (30, 30, 200)]


def test_a_picture_without_tiles_has_no_regions_by_the_tiles_method():
    segmented, labels, table = tesel.segment_regions(picture(21, 5))
    assert (labels == tesel.NO_REGION).all() and len(table) == 0


def test_ids_go_on_past_255_on_a_large_photograph(tmp_path):
    photo = tesel.read(photo_file(tmp_path))
    _, labels, table = tesel.segment_regions(photo, join_iterations=0)
    tiles_x = (photo.shape[1] - 1) // 20
    tiles = ((photo.shape[0] - 1) // 20) * tiles_x
    assert len(table) >= tiles > 255 and labels.max() == len(table)
    assert table["tiles"].sum() == tiles and (table["tiles"] <= 1).all()
    # Without joining no region reaches past its tile.
    tile = lambda v: (v - 1) // 20  # noqa: E731
    assert (tile(table["x0"]) == tile(table["x1"])).all()
    assert (tile(table["y0"]) == tile(table["y1"])).all()


@pytest.mark.parametrize("method", tesel.METHODS)
@pytest.mark.parametrize(
    "source", [*photo_params(), (45, 33), (101, 141)], ids=lambda s: getattr(s, "name", str(s))
)
def test_the_map_and_table_are_the_console_programs_files(tmp_path, source, method):
    if isinstance(source, tuple):
        photo = tmp_path / "made.bmp"
        photo.write_bytes(bmp_bytes(picture(*source, seed=source[0])))
    else:
        photo = source
    options = [*method_options(method), "--join-threshold", "0.3"]
    r = run_batch(*options, "--labels", tmp_path / "l.png", "--regions", tmp_path / "r.csv",
                  photo, tmp_path / "out.bmp")
    assert r.returncode == 0, r.stderr

    image = tesel.read(photo)
    segmented, labels, table = tesel.segment_regions(image, join_threshold=0.3, method=method)
    np.testing.assert_array_equal(tesel.read(tmp_path / "out.bmp"), segmented)
    written = read_grey_png((tmp_path / "l.png").read_bytes())
    assert written.dtype == np.uint16
    np.testing.assert_array_equal(written, labels)
    np.testing.assert_array_equal(
        tesel.regions(image, join_threshold=0.3, method=method), labels)

    # The table printed as the console program prints it (two decimals, a point).
    lines = [",".join(REGION_DTYPE_COLUMNS)]
    for row in table:
        lines.append(",".join(
            f"{row[c]:.2f}" if c.startswith("mean_") else str(row[c])
            for c in REGION_DTYPE_COLUMNS))
    assert (tmp_path / "r.csv").read_text().splitlines() == lines


@pytest.mark.parametrize("method", tesel.METHODS)
def test_a_map_in_the_block_of_one_let_go_holds_only_its_own_ids(method):
    first, other = picture(230, 190, seed=7), picture(230, 190, seed=8)
    alone = tesel.regions(first, method=method)
    let_go = tesel.regions(other, method=method)
    assert not np.array_equal(alone, let_go)
    block = let_go.ctypes.data
    del let_go  # its block is kept
    again = tesel.regions(first, method=method)
    assert again.ctypes.data == block  # in that block
    np.testing.assert_array_equal(again, alone)
    # And the full result's map likewise.
    _, labels, _ = tesel.segment_regions(other, method=method)
    block = labels.ctypes.data
    del labels
    _, labels, _ = tesel.segment_regions(first, method=method)
    assert labels.ctypes.data == block
    np.testing.assert_array_equal(labels, alone)
