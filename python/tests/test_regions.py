"""tesel.segment_regions: the same picture as segment, and a label map and region table that
agree with each other, with the input's colours and with the tile grid."""

import numpy as np
import pytest

import tesel
from conftest import PHOTOS, bmp_bytes, picture, run_batch

REGION_DTYPE_COLUMNS = tesel.REGION_DTYPE.names

SIZES = [(21, 21), (45, 33), (101, 141), (330, 400)]


@pytest.mark.parametrize("size", SIZES, ids=str)
def test_regions_agree_with_the_picture_and_the_map(size):
    rgb = picture(*size, seed=size[1])
    segmented, labels, table = tesel.segment_regions(rgb, join_threshold=0.3)
    np.testing.assert_array_equal(segmented, tesel.segment(rgb, join_threshold=0.3))
    assert labels.shape == rgb.shape[:2] and labels.dtype == np.uint8
    assert table.dtype == tesel.REGION_DTYPE

    h, w = size
    tiles_x, tiles_y = (w - 1) // 20, (h - 1) // 20
    inside = np.zeros((h, w), bool)
    inside[1 : 1 + 20 * tiles_y, 1 : 1 + 20 * tiles_x] = True
    assert (labels[~inside] == tesel.NO_REGION).all()
    # Every pixel of one label is painted the one colour that stands for it (where the picture
    # is converted back from YCbCr, whole 20 x 20 blocks from the top-left corner).
    converted = np.zeros((h, w), bool)
    converted[: 20 * (h // 20), : 20 * (w // 20)] = True
    for label in np.unique(labels[converted & (labels != tesel.NO_REGION)]):
        colours = segmented[converted & (labels == label)]
        assert (colours == colours[0]).all()

    present = np.unique(labels[labels != tesel.NO_REGION])
    np.testing.assert_array_equal(table["label"], present)
    assert table["tiles"].sum() == tiles_x * tiles_y
    for row in table:
        ys, xs = np.nonzero(labels == row["label"])
        assert row["pixels"] == len(xs)
        assert (row["x0"], row["y0"], row["x1"], row["y1"]) == (
            xs.min(), ys.min(), xs.max(), ys.max())
        means = rgb[ys, xs].mean(axis=0)
        np.testing.assert_allclose([row["mean_r"], row["mean_g"], row["mean_b"]], means)


def test_a_picture_without_tiles_has_no_regions():
    segmented, labels, table = tesel.segment_regions(picture(21, 5))
    assert (labels == tesel.NO_REGION).all() and len(table) == 0


def test_labels_repeat_every_255_tiles_on_a_large_photograph():
    photo = tesel.read(PHOTOS[0])
    _, labels, table = tesel.segment_regions(photo, join_iterations=0)
    # Without joining every tile keeps its own label, (tile index + 1) mod 255.
    tiles = ((photo.shape[0] - 1) // 20) * ((photo.shape[1] - 1) // 20)
    assert tiles > 255 and len(table) == 255
    assert table["tiles"].sum() == tiles
    for index in range(300):
        by, bx = divmod(index, (photo.shape[1] - 1) // 20)
        tile = labels[1 + 20 * by : 21 + 20 * by, 1 + 20 * bx : 21 + 20 * bx]
        assert set(np.unique(tile)) <= {(index + 1) % 255, tesel.NO_REGION}


@pytest.mark.parametrize(
    "source", [*PHOTOS, (45, 33), (101, 141)], ids=lambda s: getattr(s, "name", str(s))
)
def test_the_map_and_table_are_the_console_programs_files(tmp_path, source):
    if isinstance(source, tuple):
        photo = tmp_path / "made.bmp"
        photo.write_bytes(bmp_bytes(picture(*source, seed=source[0])))
    else:
        photo = source
    options = ["--join-threshold", "0.3"]
    r = run_batch(*options, "--labels", tmp_path / "l.png", "--regions", tmp_path / "r.csv",
                  photo, tmp_path / "out.bmp")
    assert r.returncode == 0, r.stderr

    _, labels, table = tesel.segment_regions(tesel.read(photo), join_threshold=0.3)
    written = tesel.read(tmp_path / "l.png")  # grey, read as R = G = B
    np.testing.assert_array_equal(written[..., 0], labels)
    np.testing.assert_array_equal(written[..., 2], labels)

    # The table printed as the console program prints it (two decimals, a point).
    lines = [",".join(REGION_DTYPE_COLUMNS)]
    for row in table:
        lines.append(",".join(
            f"{row[c]:.2f}" if c.startswith("mean_") else str(row[c])
            for c in REGION_DTYPE_COLUMNS))
    assert (tmp_path / "r.csv").read_text().splitlines() == lines
