#!/usr/bin/env python3
"""How well Tesel's two methods find the regions of a picture, beside scikit-image's.

Synthetic pictures whose regions are known (made here, the same for a given seed: curved
boundaries, colour ramps inside the regions, light that changes across the picture, blurred
edges, noise, and textured regions), each scored against its ground truth for:

  tiles     Tesel's tiles method with its defaults;
  regions   Tesel's regions method with its defaults;
  felzenszwalb, slic
            scikit-image's, each tuned on the same set: a small grid over its main parameters,
            the values with the best mean adjusted Rand index kept.

Scores (all written here with NumPy and SciPy): the adjusted Rand index (ARI, 1 = the regions
exactly), the variation of information (VI, in bits, 0 = exactly), and boundary precision,
recall and F with a tolerance of 2 pixels. Times: Tesel's whole call (tesel.regions or
tesel.segment_regions) on all cores and on one thread (TESEL_CPU_THREADS=1 in a process of its
own), the peers' single-threaded call.

The photographs of data/ have no ground truth: for them the region counts and times, and a
picture of each segmented by both methods (docs/segmentations.png).

--tune grid-searches the regions method's thresholds instead, on the pictures of three seeds,
with the mean ARI and F on the plain pictures and on the textured ones apart. docs/quality.md
tells the rest.

    PYTHONPATH=build/release/python build/venv-quality/bin/python bench/quality.py
        [--quick] [--tune] [--markdown FILE] [--montage FILE] [--jobs N] [--seed N] [-h]
"""

import argparse
import hashlib
import importlib.util
import inspect
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

# The peers and the scores run on one core each; NumPy's BLAS would otherwise start a thread a
# core when it loads. Tesel's run and the peers' calls do not use it for anything that counts.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy import ndimage  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parent.parent
GENERATOR_VERSION = 5  # bump when the pictures change, so cached ones are made again

PLAIN_KINDS = ("blobs", "circles", "waves", "levels")
TEXTURED_KINDS = ("grain", "stripes", "mosaic")

# (kind, width, height, noise sigma, least colour difference between neighbours)
FULL_SET = [
    ("blobs", 640, 480, 3, 50),
    ("circles", 641, 479, 5, 45),
    ("waves", 800, 600, 2, 40),
    ("levels", 1001, 799, 6, 45),
    ("blobs", 1024, 768, 8, 30),
    ("circles", 1280, 960, 4, 35),
    ("waves", 1600, 1200, 6, 50),
    ("levels", 1999, 1501, 3, 35),
    ("blobs", 2048, 1536, 5, 40),
    ("circles", 3000, 2000, 4, 40),
    ("waves", 3001, 1999, 7, 35),
    ("blobs", 4000, 3000, 5, 45),
    ("grain", 640, 480, 4, 50),
    ("stripes", 641, 479, 3, 50),
    ("mosaic", 800, 600, 4, 25),
    ("grain", 1001, 799, 6, 45),
    ("stripes", 1024, 768, 4, 40),
    ("mosaic", 1280, 960, 5, 30),
    ("grain", 1600, 1200, 3, 40),
    ("stripes", 1999, 1501, 5, 45),
    ("mosaic", 2048, 1536, 3, 25),
    ("grain", 3000, 2000, 5, 45),
    ("stripes", 3001, 1999, 4, 50),
    ("mosaic", 4000, 3000, 4, 30),
]

QUICK_SET = [
    ("blobs", 640, 480, 3, 50),
    ("circles", 641, 479, 5, 45),
    ("waves", 800, 600, 4, 40),
    ("grain", 640, 480, 4, 50),
    ("stripes", 641, 479, 3, 50),
    ("mosaic", 800, 600, 4, 25),
]

# The peers' grids. felzenszwalb's min_size is given as a share of the picture's area, so that one
# value serves 0.3 MP and 12 MP alike (a fixed count of pixels would not).
FELZENSZWALB_GRID = {
    "scale": [100, 300, 1000, 3000],
    "sigma": [0.8, 2.0],
    "min_size_share": [0.0005, 0.002, 0.01],
}
SLIC_GRID = {
    "n_segments": [10, 25, 50, 100],
    "compactness": [1.0, 10.0, 30.0],
    "sigma": [1.0],
}
QUICK_FELZENSZWALB_GRID = {"scale": [300, 1000], "sigma": [0.8], "min_size_share": [0.002]}
QUICK_SLIC_GRID = {"n_segments": [25, 50], "compactness": [10.0], "sigma": [1.0]}

# The regions method's thresholds that --tune tries (growth iterations: --tune-iterations).
TUNE_GROW = [0.05, 0.06, 0.07, 0.08, 0.09, 0.1, 0.12, 0.15]
TUNE_JOIN = [0.06, 0.07, 0.08, 0.09, 0.1, 0.11, 0.12, 0.14]
QUICK_TUNE_GROW = [0.05, 0.1, 0.2]
QUICK_TUNE_JOIN = [0.03, 0.05, 0.1]

TOLERANCE = 2  # pixels, for the boundary scores


# ---------------------------------------------------------------------------------------------
# Synthetic pictures


def _coords(h, w, y0=0, y1=None):
    y1 = h if y1 is None else y1
    ys = (np.arange(y0, y1, dtype=np.float32) + 0.5)[:, None]
    xs = (np.arange(w, dtype=np.float32) + 0.5)[None, :]
    return ys, xs


class SmoothField:
    """A sum of a few plane waves of low frequency: smooth, evaluated by rows without storing
    the whole field."""

    def __init__(self, rng, h, w, waves=5, cycles=(0.5, 3.0)):
        self.h, self.w = h, w
        self.terms = []
        for _ in range(waves):
            c = rng.uniform(*cycles)
            a = rng.uniform(0, 2 * np.pi)
            self.terms.append(
                (
                    np.float32(2 * np.pi * c * np.cos(a) / w),
                    np.float32(2 * np.pi * c * np.sin(a) / h),
                    np.float32(rng.uniform(0, 2 * np.pi)),
                    np.float32(rng.uniform(0.5, 1.0) / np.sqrt(waves)),
                )
            )

    def rows(self, y0, y1):
        ys, xs = _coords(self.h, self.w, y0, y1)
        out = np.zeros((y1 - y0, self.w), np.float32)
        for fx, fy, phase, amp in self.terms:
            # sin(u + v) = sin u cos v + cos u sin v: two outer products instead of a 2-D sin.
            u = fx * xs + phase
            v = fy * ys
            out += amp * (np.cos(v) * np.sin(u) + np.sin(v) * np.cos(u))
        return out


def _by_rows(h, w, fn, dtype, rows=256):
    out = np.empty((h, w), dtype)
    for y0 in range(0, h, rows):
        y1 = min(h, y0 + rows)
        out[y0:y1] = fn(y0, y1)
    return out


def _warped_voronoi(rng, h, w, k):
    cy = rng.uniform(0, h, k).astype(np.float32)[:, None, None]
    cx = rng.uniform(0, w, k).astype(np.float32)[:, None, None]
    fx, fy = SmoothField(rng, h, w), SmoothField(rng, h, w)
    amp = np.float32(0.12 * min(h, w))

    def rows(y0, y1):
        ys, xs = _coords(h, w, y0, y1)
        wx = xs + amp * fx.rows(y0, y1)
        wy = ys + amp * fy.rows(y0, y1)
        d = (wx[None] - cx) ** 2 + (wy[None] - cy) ** 2
        return np.argmin(d, axis=0).astype(np.int32)

    return _by_rows(h, w, rows, np.int32, rows=128)


def _circles(rng, h, w, n):
    shapes = []
    for _ in range(n):
        r = rng.uniform(0.08, 0.3) * min(h, w)
        shapes.append(
            (
                rng.uniform(0, w),
                rng.uniform(0, h),
                r,
                rng.uniform(0.7, 1.3),  # ellipse: x scale
                rng.integers(2, 7),  # lobes of the wavy rim
                rng.uniform(0.0, 0.15),
                rng.uniform(0, 2 * np.pi),
            )
        )

    def rows(y0, y1):
        ys, xs = _coords(h, w, y0, y1)
        lab = np.zeros((y1 - y0, w), np.int32)
        for i, (cx, cy, r, sx, lobes, wob, ph) in enumerate(shapes):
            dx, dy = (xs - cx) / sx, ys - cy
            rad = np.sqrt(dx * dx + dy * dy)
            ang = np.arctan2(dy, dx)
            lab[rad < r * (1 + wob * np.sin(lobes * ang + ph))] = i + 1
        return lab

    return _by_rows(h, w, rows, np.int32)


def _waves(rng, h, w, bands):
    edges = np.sort(rng.uniform(0.1, 0.9, bands - 1)) * h
    curves = [
        (
            e,
            rng.uniform(0.02, 0.08) * h,
            rng.uniform(0.5, 3.0),
            rng.uniform(0, 2 * np.pi),
            rng.uniform(0.0, 0.03) * h,
            rng.uniform(3.0, 8.0),
        )
        for e in edges
    ]
    split = rng.uniform(0.3, 0.7) * w  # a sinuous vertical boundary through the bands, too
    split_amp = rng.uniform(0.03, 0.08) * w
    split_cycles = rng.uniform(0.5, 2.0)

    def rows(y0, y1):
        ys, xs = _coords(h, w, y0, y1)
        lab = np.zeros((y1 - y0, w), np.int32)
        for e, a1, c1, p1, a2, c2 in curves:
            y = e + a1 * np.sin(2 * np.pi * c1 * xs / w + p1) + a2 * np.sin(2 * np.pi * c2 * xs / w)
            lab += (ys > y).astype(np.int32)
        right = xs > split + split_amp * np.sin(2 * np.pi * split_cycles * ys / h)
        return lab * 2 + right

    return _by_rows(h, w, rows, np.int32)


def _levels(rng, h, w, levels):
    f = SmoothField(rng, h, w, waves=7, cycles=(0.7, 3.5))
    cuts = np.linspace(-0.9, 0.9, levels - 1).astype(np.float32)
    return _by_rows(
        h, w, lambda y0, y1: np.digitize(f.rows(y0, y1), cuts).astype(np.int32), np.int32
    )


def _connected_truth(lab, min_area):
    """Each 4-connected piece of each label its own region, pieces below `min_area` given to the
    nearest larger one; ids 0..R-1."""
    out = np.zeros(lab.shape, np.int32)
    n = 0
    for v in np.unique(lab):
        pieces, k = ndimage.label(lab == v)
        m = pieces > 0
        out[m] = pieces[m] + n - 1
        n += k
    sizes = np.bincount(out.ravel(), minlength=n)
    small = sizes[out] < min_area
    if small.any() and not small.all():
        _, (iy, ix) = ndimage.distance_transform_edt(small, return_indices=True)
        out = out[iy, ix]
    _, out = np.unique(out, return_inverse=True)
    return out.reshape(lab.shape).astype(np.int32)


def _neighbours(lab):
    """Each region's 4-adjacent regions."""
    k = int(lab.max()) + 1
    nb = {}
    for a, b in ((lab[:, :-1], lab[:, 1:]), (lab[:-1], lab[1:])):
        d = a != b
        for code in np.unique(a[d].astype(np.int64) * k + b[d]):
            p, q = int(code // k), int(code % k)
            nb.setdefault(p, set()).add(q)
            nb.setdefault(q, set()).add(p)
    return nb


def _colours(rng, n, nb, least):
    cols = np.zeros((n, 3), np.float32)
    for i in range(n):
        best, best_d = None, -1.0
        for _ in range(200):
            c = rng.uniform(35, 220, 3)
            near = [cols[j] for j in nb.get(i, ()) if j < i]
            d = min((np.linalg.norm(c - o) for o in near), default=1e9)
            if d >= least:
                best = c
                break
            if d > best_d:
                best, best_d = c, d
        cols[i] = best
    return cols


def make_picture(kind, w, h, noise, least, seed):
    """The picture (H x W x 3 uint8) and its ground truth (H x W int32, ids 0..R-1)."""
    rng = np.random.default_rng([seed, w, h, noise, least, sum(map(ord, kind))])
    # The textured kinds' regions: blobs, and for stripes circles or, where the picture has an odd
    # number of pixels, waves (so that the set has both).
    base_kind = {"grain": "blobs", "stripes": "circles", "mosaic": "blobs"}.get(kind, kind)
    if kind == "stripes" and w * h % 2:
        base_kind = "waves"
    if base_kind == "blobs":
        lab = _warped_voronoi(rng, h, w, int(rng.integers(6, 16)))
    elif base_kind == "circles":
        lab = _circles(rng, h, w, int(rng.integers(4, 9)))
    elif base_kind == "waves":
        lab = _waves(rng, h, w, int(rng.integers(3, 6)))
    else:
        lab = _levels(rng, h, w, int(rng.integers(4, 6)))
    truth = _connected_truth(lab, max(200, h * w // 1500))
    n = int(truth.max()) + 1
    nb = _neighbours(truth)
    cols = _colours(rng, n, nb, least)

    # A colour ramp inside each region, from its centre: up to 40 levels a channel over the
    # picture's width or height, so a few to 20 across a region.
    sums = np.bincount(truth.ravel(), minlength=n).astype(np.float64)
    yy = np.bincount(truth.ravel(), weights=np.repeat(np.arange(h), w), minlength=n) / sums
    xx = np.bincount(truth.ravel(), weights=np.tile(np.arange(w), h), minlength=n) / sums
    ramp_x = rng.uniform(-40, 40, (n, 3)).astype(np.float32)
    ramp_y = rng.uniform(-40, 40, (n, 3)).astype(np.float32)
    ramp_x *= rng.uniform(0, 1, (n, 1)).astype(np.float32)
    ramp_y *= rng.uniform(0, 1, (n, 1)).astype(np.float32)

    textured = kind in TEXTURED_KINDS
    # Texture of each region: 0 none, 1 grain, 2 stripes, 3 checks.
    if kind == "grain":
        tex = np.ones(n, np.int32)
    elif kind == "stripes":
        tex = np.full(n, 2, np.int32)
    elif kind == "mosaic":
        tex = rng.integers(0, 4, n).astype(np.int32)
    else:
        tex = np.zeros(n, np.int32)
    tex_amp = rng.uniform(15, 40, n).astype(np.float32)
    tint = rng.normal(0, 1, (n, 3)).astype(np.float32)
    tint = 0.6 + 0.4 * tint / np.linalg.norm(tint, axis=1, keepdims=True)  # mostly grey, tinted
    period = rng.uniform(6, 28, n).astype(np.float32)
    theta = rng.uniform(0, np.pi, n).astype(np.float32)
    phase = rng.uniform(0, 2 * np.pi, n).astype(np.float32)
    grains = {}
    if textured and (tex == 1).any():
        # A few grain sizes; each grain region takes one of them.
        grain_of = rng.choice([2, 3, 5, 8], n)
        for g in np.unique(grain_of[tex == 1]):
            small = rng.normal(0, 1, (h // g + 2, w // g + 2)).astype(np.float32)
            grains[int(g)] = ndimage.zoom(small, g, order=1)[:h, :w] / 0.8
    else:
        grain_of = np.zeros(n, np.int64)

    # Light across the picture: a slope and a vignette, from about 0.6 to 1.25 of the colours.
    slope = rng.uniform(0.1, 0.3)
    ang = rng.uniform(0, 2 * np.pi)
    vign = rng.uniform(0.0, 0.15)
    sigma = np.float32(noise)
    # Edges as a lens leaves them: the clean picture blurred a little, 0.6-2 pixels, before the
    # noise. Soft edges put colours between two regions' along every boundary.
    blur = rng.uniform(0.6, 2.0)

    clean = np.empty((h, w, 3), np.float32)
    for y0 in range(0, h, 256):
        y1 = min(h, y0 + 256)
        t = truth[y0:y1]
        ys, xs = _coords(h, w, y0, y1)
        xn = (xs - xx[t]) / w
        yn = (ys - yy[t]) / h
        c = cols[t] + ramp_x[t] * xn[..., None].astype(np.float32) + ramp_y[t] * yn[..., None]
        if textured:
            tt = tex[t]
            val = np.zeros(t.shape, np.float32)
            if grains:
                for g, field in grains.items():
                    m = (tt == 1) & (grain_of[t] == g)
                    val[m] = field[y0:y1][m]
            u = (xs * np.cos(theta[t]) + ys * np.sin(theta[t])) * (2 * np.pi / period[t]) + phase[t]
            m = tt == 2
            val[m] = np.tanh(2.0 * np.sin(u[m]))
            v = (xs * np.sin(theta[t]) - ys * np.cos(theta[t])) * (2 * np.pi / period[t])
            m = tt == 3
            val[m] = np.tanh(3.0 * np.sin(u[m]) * np.sin(v[m]))
            c += (val * tex_amp[t])[..., None] * tint[t]
        xr = (xs / w - 0.5) * np.cos(ang) + (ys / h - 0.5) * np.sin(ang)
        r2 = (xs / w - 0.5) ** 2 + (ys / h - 0.5) ** 2
        light = 1.0 + slope * xr - vign * 4 * r2 + 0.05
        clean[y0:y1] = c * light[..., None]
    for k in range(3):
        clean[..., k] = ndimage.gaussian_filter(clean[..., k], blur, mode="nearest")
    img = np.empty((h, w, 3), np.uint8)
    for y0 in range(0, h, 256):
        c = clean[y0 : y0 + 256]
        if noise:
            c += rng.normal(0, 1, c.shape).astype(np.float32) * sigma
        img[y0 : y0 + 256] = np.clip(np.rint(c), 0, 255).astype(np.uint8)
    return img, truth


class PictureSet:
    """The synthetic pictures of one or more seeds (every spec for each seed), made once and kept
    as .npy files, read back memory-mapped."""

    def __init__(self, specs, seeds, cache):
        self.seeds = list(seeds)
        self.base_specs = list(specs)
        self.specs = [spec for _ in self.seeds for spec in specs]
        self._seed_of = [seed for seed in self.seeds for _ in specs]
        self.cache = pathlib.Path(cache)

    def _folder(self, seed):
        key = hashlib.sha1(json.dumps([GENERATOR_VERSION, seed]).encode()).hexdigest()[:10]
        folder = self.cache / f"quality-{key}"
        folder.mkdir(parents=True, exist_ok=True)
        return folder

    def name(self, i):
        kind, w, h, noise, least = self.specs[i]
        first = f"s{self._seed_of[i]}-" if len(self.seeds) > 1 else ""
        return f"{first}{i % (len(self.specs) // len(self.seeds)) + 1:02d}-{kind}-{w}x{h}"

    def kind(self, i):
        return "textured" if self.specs[i][0] in TEXTURED_KINDS else "plain"

    def ensure(self, i):
        _, w, h, noise, least = self.specs[i]
        seed = self._seed_of[i]
        base = f"{self.specs[i][0]}-{w}x{h}-s{noise}-c{least}"
        img_p = self._folder(seed) / f"{base}.img.npy"
        gt_p = self._folder(seed) / f"{base}.gt.npy"
        if not (img_p.exists() and gt_p.exists()):
            img, gt = make_picture(*self.specs[i], seed=seed)
            for p, a in ((img_p, img), (gt_p, gt)):
                tmp = p.with_suffix(".tmp.npy")
                np.save(tmp, a)
                os.replace(tmp, p)
        return img_p, gt_p

    def load(self, i):
        img_p, gt_p = self.ensure(i)
        return np.load(img_p, mmap_mode="r"), np.load(gt_p, mmap_mode="r")

    def __len__(self):
        return len(self.specs)


# ---------------------------------------------------------------------------------------------
# Scores


def contingency(a, b):
    """The table of pixel counts n_ij of labels a_i and b_j (labels any non-negative ints), as
    the non-zero counts with their row and column sums."""
    a = np.asarray(a).ravel()
    b = np.asarray(b).ravel()
    _, a = np.unique(a, return_inverse=True) if a.max() > 4 * a.size else (None, a)
    _, b = np.unique(b, return_inverse=True) if b.max() > 4 * b.size else (None, b)
    na, nb = int(a.max()) + 1, int(b.max()) + 1
    if na * nb <= 1 << 26:
        n = np.bincount(a.astype(np.int64) * nb + b, minlength=na * nb)
        rows = n.reshape(na, nb).sum(1)
        cols = n.reshape(na, nb).sum(0)
        n = n[n > 0]
    else:
        _, n = np.unique(a.astype(np.int64) * nb + b, return_counts=True)
        rows = np.bincount(a, minlength=na)
        cols = np.bincount(b, minlength=nb)
    return (
        n.astype(np.float64),
        rows[rows > 0].astype(np.float64),
        cols[cols > 0].astype(np.float64),
    )


def adjusted_rand_index(n, rows, cols):
    def pairs(x):
        return (x * (x - 1) / 2).sum()

    total = pairs(np.array([rows.sum()]))
    index, ra, rb = pairs(n), pairs(rows), pairs(cols)
    expected = ra * rb / total
    top = 0.5 * (ra + rb)
    if top == expected:  # both one region, or both all singletons
        return 1.0
    return float((index - expected) / (top - expected))


def variation_of_information(n, rows, cols):
    N = rows.sum()
    p, pa, pb = n / N, rows / N, cols / N
    h_ab = -(p * np.log2(p)).sum()
    return float(2 * h_ab + (pa * np.log2(pa)).sum() + (pb * np.log2(pb)).sum())


def boundaries(lab):
    """Pixels whose right or lower neighbour has another label."""
    b = np.zeros(lab.shape, bool)
    b[:, :-1] |= lab[:, :-1] != lab[:, 1:]
    b[:-1] |= lab[:-1] != lab[1:]
    return b


def _within(b, r):
    """Pixels at most r (Euclidean) from a pixel of b."""
    out = b.copy()
    h, w = b.shape
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            if (dy or dx) and dy * dy + dx * dx <= r * r:
                ys, yd = (
                    (slice(0, h - dy), slice(dy, h))
                    if dy >= 0
                    else (slice(-dy, h), slice(0, h + dy))
                )
                xs, xd = (
                    (slice(0, w - dx), slice(dx, w))
                    if dx >= 0
                    else (slice(-dx, w), slice(0, w + dx))
                )
                out[yd, xd] |= b[ys, xs]
    return out


def boundary_scores(truth_b, seg):
    sb = boundaries(seg)
    ns, nt = sb.sum(), truth_b.sum()
    precision = float((sb & _within(truth_b, TOLERANCE)).sum() / ns) if ns else 1.0
    recall = float((truth_b & _within(sb, TOLERANCE)).sum() / nt) if nt else 1.0
    f = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return precision, recall, f


def score(truth, seg, truth_b=None):
    truth = np.asarray(truth)
    if truth_b is None:
        truth_b = boundaries(truth)
    n, rows, cols = contingency(truth, seg)
    p, r, f = boundary_scores(truth_b, seg)
    return {
        "ari": adjusted_rand_index(n, rows, cols),
        "vi": variation_of_information(n, rows, cols),
        "precision": p,
        "recall": r,
        "f": f,
        "regions": int(len(cols)),
    }


def largest_share(labels):
    """The largest region's share of the picture, as "largest 12 %" (id 0, no region, left out)."""
    counts = np.bincount(np.asarray(labels).ravel())
    return f"largest {100 * counts[1:].max() / counts.sum():.0f} %"


def whole_label_map(labels):
    """Tesel's label map with every piece of "no region" (id 0: the tiles method's pixels that
    did not grow, and those outside the tile grid) as a region of its own, as the picture shows
    them: unpainted, apart from the regions around them."""
    labels = np.asarray(labels)
    none = labels == 0
    if not none.any():
        return labels, 0.0
    pieces, _ = ndimage.label(none)
    out = labels.astype(np.int64)
    out[none] = pieces[none] + int(labels.max())
    return out, float(none.mean())


# ---------------------------------------------------------------------------------------------
# The methods


def tesel_module():
    import tesel

    return tesel


def tesel_call(method, params=None):
    """A function image -> label map that runs Tesel's `method` through the module's final API
    (tesel.regions(image, method=...)), or through segment_regions(..., method=...) where that is
    what the module has; None when the module cannot run that method."""
    tesel = tesel_module()
    params = dict(params or {})
    fn = getattr(tesel, "regions", None)
    if fn is not None and "method" in inspect.signature(fn).parameters:
        return lambda image: fn(image, method=method, **params)
    sig = inspect.signature(tesel.segment_regions).parameters
    if "method" in sig:
        return lambda image: tesel.segment_regions(image, method=method, **params)[1]
    if method == "tiles":
        # A module from before the methods: its table's labels are 8-bit and refuse the ids of
        # more than 255 regions, so the label map comes from the compiled call, which gives it.
        from tesel import _tesel

        p = dict(grow_iterations=50, join_iterations=50, grow_threshold=0.2, join_threshold=0.2)
        p.update(params)
        order = ("grow_iterations", "join_iterations", "grow_threshold", "join_threshold")
        return lambda image: _tesel.segment_regions(
            np.ascontiguousarray(image), *(p[k] for k in order), -1
        )[1]
    return None


def tesel_defaults(method):
    """The thresholds a run of `method` takes by default, as "grow 0.2, join 0.2", where the module
    tells them."""
    fn = getattr(tesel_module(), "defaults", None)
    if fn is None:
        return None
    d = fn(method)
    return f"grow {d['grow_threshold']:g}, join {d['join_threshold']:g}"


def tesel_picture(image, method, params=None):
    tesel = tesel_module()
    if "method" in inspect.signature(tesel.segment_regions).parameters:
        return tesel.segment_regions(image, method=method, **(params or {}))[0]
    return tesel.segment(image) if method == "tiles" else None


def grid(g):
    keys = list(g)
    out = [{}]
    for k in keys:
        out = [dict(o, **{k: v}) for o in out for v in g[k]]
    return out


def run_peer(name, image, params):
    from skimage.segmentation import felzenszwalb, slic

    image = np.asarray(image)
    if name == "felzenszwalb":
        ms = max(1, int(round(params["min_size_share"] * image.shape[0] * image.shape[1])))
        return felzenszwalb(image, scale=params["scale"], sigma=params["sigma"], min_size=ms)
    return slic(
        image,
        n_segments=params["n_segments"],
        compactness=params["compactness"],
        sigma=params["sigma"],
        start_label=1,
        channel_axis=-1,
    )


# ---------------------------------------------------------------------------------------------
# Work for the pool's processes (spawned: the parent's engine threads do not survive a fork)

_WORKER_SET = None


def _worker_init(specs, seeds, cache, threads):
    global _WORKER_SET
    _WORKER_SET = PictureSet(specs, seeds, cache)
    if threads:
        try:
            from tesel import _tesel

            _tesel.set_cpu_threads(threads)
        except Exception:
            pass


def _worker_score(job):
    """job: (picture index, method name, params, tag) -> (tag, index, scores, seconds)."""
    i, method, params, tag = job
    img, gt = _WORKER_SET.load(i)
    img = np.ascontiguousarray(img)
    t0 = time.perf_counter()
    if method in ("felzenszwalb", "slic"):
        seg = run_peer(method, img, params)
    else:
        seg, _ = whole_label_map(tesel_call(method, params)(img))
    seconds = time.perf_counter() - t0
    return tag, i, score(gt, seg), seconds


# What one process may need at most for a picture, in bytes a pixel: felzenszwalb's graph of a
# 12 MP picture took 3 GB; Tesel's run and the scores about a sixth of that.
PEERS_BYTES_PER_PIXEL = 260
TESEL_BYTES_PER_PIXEL = 60


def _available_memory():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


def _jobs(args, pics, bytes_per_pixel):
    """--jobs, fewer where the machine's free memory would not hold that many processes at their
    peak on the largest picture: the kernel would kill some of them."""
    available = _available_memory()
    if available is None:
        return args.jobs
    peak = bytes_per_pixel * max(w * h for _, w, h, _, _ in pics.specs)
    fit = max(1, int(0.7 * available // peak))
    if fit < args.jobs:
        print(
            f"quality: {fit} processes instead of {args.jobs}: {available / 2**30:.1f} GB free, "
            f"up to {peak / 2**30:.1f} GB a process",
            file=sys.stderr,
        )
    return min(args.jobs, fit)


def _pool(args, pics, threads, bytes_per_pixel):
    """A pool of spawned processes (the parent's engine threads would not survive a fork). One
    that dies (killed for memory) breaks the pool and ends the run with an error, rather than
    leaving the run waiting for its result for ever."""
    import multiprocessing as mp
    from concurrent.futures import ProcessPoolExecutor

    args.jobs = _jobs(args, pics, bytes_per_pixel)
    return ProcessPoolExecutor(
        args.jobs,
        mp_context=mp.get_context("spawn"),
        initializer=_worker_init,
        initargs=(pics.base_specs, pics.seeds, args.cache, threads),
    )


def _run_all(pool, jobs):
    """Each job's result as it comes; a process that died ends the run with what to do."""
    from concurrent.futures import as_completed
    from concurrent.futures.process import BrokenProcessPool

    futures = [pool.submit(_worker_score, job) for job in jobs]
    try:
        for future in as_completed(futures):
            yield future.result()
    except BrokenProcessPool:
        for future in futures:
            future.cancel()
        sys.exit(
            "quality: a process of the pool died (killed for memory?): run again with fewer "
            "--jobs"
        )


def mean_of(rows, key):
    return float(np.mean([r[key] for r in rows])) if rows else float("nan")


# ---------------------------------------------------------------------------------------------
# Timing Tesel. Its variants: (key, method, thresholds or None for the module's defaults). On one
# thread in a process of its own with TESEL_CPU_THREADS=1, which the module reads once, as a user
# would set it.


def tesel_variants(args):
    variants = [("tiles", "tiles", None)]
    if tesel_call("regions") is not None:
        variants.append(("regions", "regions", None))
        for text in args.regions_thresholds or []:
            g, j = (float(v) for v in text.split(","))
            variants.append(
                (f"regions {g:g}/{j:g}", "regions", {"grow_threshold": g, "join_threshold": j})
            )
    return variants


def time_tesel(image, method, params, runs):
    fn = tesel_call(method, params)
    labels = fn(image)  # warm: the thread's engine exists, its pages are mapped
    ts = []
    for _ in range(runs):
        t0 = time.perf_counter()
        labels = fn(image)
        ts.append(time.perf_counter() - t0)
    return statistics.median(ts), labels


def one_thread_times(args, variants, photos):
    cmd = [
        sys.executable,
        __file__,
        "--time-worker",
        "--seed",
        str(args.seed),
        "--cache",
        str(args.cache),
        "--runs",
        str(args.runs),
    ] + (["--quick"] if args.quick else [])
    payload = json.dumps({"variants": variants, "photos": [str(p) for p in photos]})
    env = dict(os.environ, TESEL_CPU_THREADS="1")
    out = subprocess.run(cmd, input=payload, env=env, capture_output=True, text=True, check=False)
    if out.returncode != 0:
        print(out.stderr, file=sys.stderr)
        return None
    return json.loads(out.stdout)


def time_worker(args):
    req = json.loads(sys.stdin.read())
    pics = PictureSet(QUICK_SET if args.quick else FULL_SET, [args.seed], args.cache)
    res = {}
    sources = [(str(i), lambda i=i: pics.load(i)[0]) for i in range(len(pics))]
    sources += [(p, lambda p=p: read_photo(p)) for p in req["photos"]]
    for name, load in sources:
        img = np.ascontiguousarray(load())
        for key, method, params in req["variants"]:
            res[f"{name}:{key}"] = time_tesel(img, method, params, args.runs)[0]
    print(json.dumps(res))


# ---------------------------------------------------------------------------------------------
# Photographs


def photographs(quick):
    names = sorted(
        p for p in (REPO / "data").iterdir() if p.suffix.lower() in (".bmp", ".jpg", ".png")
    )
    # The 512 x 512 astronaut is the 1000 x 800 one again; the mosaic is 12 MP (not in --quick).
    names = [p for p in names if "512x512" not in p.name]
    if quick:
        names = [p for p in names if "4000x3000" not in p.name]
    return names


def read_photo(path):
    from PIL import Image

    with Image.open(path) as im:
        return np.ascontiguousarray(np.asarray(im.convert("RGB")))


def montage(rows, path, height=300):
    """One row per photograph: its pictures side by side (original | tiles | regions), with a
    caption above each."""
    from PIL import Image, ImageDraw, ImageFont

    try:
        font = ImageFont.load_default(size=15 if height >= 300 else 13)
    except TypeError:
        font = ImageFont.load_default()
    cap = 22
    tiles = []
    for name, pictures, captions in rows:
        h, w = pictures[0].shape[:2]
        ww = max(1, round(w * height / h))
        tiles.append(
            (
                name,
                [
                    Image.fromarray(np.asarray(p)).resize((ww, height), Image.LANCZOS)
                    for p in pictures
                ],
                captions,
                ww,
            )
        )
    gap = 6
    width = max(len(ims) * (ww + gap) + gap for _, ims, _, ww in tiles)
    total = sum(height + cap + gap for _ in tiles) + gap
    sheet = Image.new("RGB", (width, total), (255, 255, 255))
    draw = ImageDraw.Draw(sheet)
    y = gap
    for name, ims, captions, ww in tiles:
        x = gap
        for im, c in zip(ims, captions):
            draw.text((x, y + 2), c, fill=(20, 20, 20), font=font)
            sheet.paste(im, (x, y + cap))
            x += ww + gap
        y += height + cap + gap
    path.parent.mkdir(parents=True, exist_ok=True)
    sheet.save(path, optimize=True)


# ---------------------------------------------------------------------------------------------
# Markdown


def fmt(x, digits=3):
    if x is None or (isinstance(x, float) and np.isnan(x)):
        return "–"
    return f"{x:.{digits}f}"


def ms(x):
    if x is None:
        return "–"
    return f"{x * 1000:,.0f} ms" if x >= 0.1 else f"{x * 1000:.1f} ms"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(map(str, r)) + " |" for r in rows]
    return "\n".join(out)


# ---------------------------------------------------------------------------------------------
# The runs


def peer_grids(quick):
    if quick:
        return {"felzenszwalb": QUICK_FELZENSZWALB_GRID, "slic": QUICK_SLIC_GRID}
    return {"felzenszwalb": FELZENSZWALB_GRID, "slic": SLIC_GRID}


def tune_peers(args, pics, pool):
    grids = {peer: grid(g) for peer, g in peer_grids(args.quick).items()}
    jobs = []
    for peer, g in grids.items():
        for k, params in enumerate(g):
            for i in range(len(pics)):
                jobs.append((i, peer, params, (peer, k)))
    # The largest pictures first, so that the pool's processes end together.
    jobs.sort(key=lambda j: -pics.specs[j[0]][1] * pics.specs[j[0]][2])
    results = {}
    for tag, i, s, _ in _run_all(pool, jobs):
        results.setdefault(tag, []).append(s)
    best, lines = {}, {}
    for peer, g in grids.items():
        scored = [
            (mean_of(results[(peer, k)], "ari"), mean_of(results[(peer, k)], "f"), g[k])
            for k in range(len(g))
        ]
        scored.sort(key=lambda t: -t[0])
        best[peer] = scored[0][2]
        lines[peer] = scored
    return best, lines


def params_text(p):
    return ", ".join(f"{k}={v}" for k, v in p.items())


def benchmark(args):
    pics = PictureSet(QUICK_SET if args.quick else FULL_SET, [args.seed], args.cache)
    t_start = time.perf_counter()
    for i in range(len(pics)):
        pics.ensure(i)
    t_made = time.perf_counter() - t_start
    variants = tesel_variants(args)
    tesel_keys = [k for k, _, _ in variants]
    # Without scikit-image the peers are left out, and said to be.
    peers = ["felzenszwalb", "slic"] if importlib.util.find_spec("skimage") else []
    names = {
        "tiles": "Tesel tiles",
        "regions": "Tesel regions",
        "felzenszwalb": "felzenszwalb (tuned)",
        "slic": "slic (tuned)",
    }
    names.update({k: "Tesel " + k for k in tesel_keys if k not in names})
    for key, method, params in variants:
        if params is None and tesel_defaults(method):
            names[key] += f" ({tesel_defaults(method)})"
    n_plain = sum(1 for i in range(len(pics)) if pics.kind(i) == "plain")
    sizes = [w * h / 1e6 for _, w, h, _, _ in pics.specs]
    md = [
        f"Synthetic set: {len(pics)} pictures (seed {args.seed}), {n_plain} plain and "
        f"{len(pics) - n_plain} textured, {min(sizes):.1f}–{max(sizes):.1f} MP "
        f"(made in {t_made:.1f} s, or read back from the cache)."
    ]
    if "regions" not in tesel_keys:
        md.append(
            "This build's module cannot run the regions method (its calls take no "
            "`method=`): only the tiles method is scored."
        )

    if not peers:
        md.append("scikit-image is not installed: the peers are left out.")

    # The peers' tuning, in the pool.
    best, tuning, t_tune = {}, {}, 0.0
    if peers:
        with _pool(args, pics, threads=2, bytes_per_pixel=PEERS_BYTES_PER_PIXEL) as pool:
            t0 = time.perf_counter()
            best, tuning = tune_peers(args, pics, pool)
            t_tune = time.perf_counter() - t0

    # Every method on every picture, each timed alone in this process. The machine's load beside
    # the figures: other work on the cores slows a run on all of them most.
    load_before = os.getloadavg()[0]
    per = {k: [] for k in tesel_keys + peers}
    times = {k: [] for k in per}
    truth_regions = []
    for i in range(len(pics)):
        img, gt = pics.load(i)
        img = np.ascontiguousarray(img)
        gt = np.asarray(gt)
        truth_regions.append(int(gt.max()) + 1)
        gt_b = boundaries(gt)
        for key, method, params in variants:
            t, labels = time_tesel(img, method, params, args.runs)
            whole, unassigned = whole_label_map(labels)
            per[key].append(dict(score(gt, whole, gt_b), unassigned=unassigned))
            times[key].append(t)
        for peer in peers:
            t0 = time.perf_counter()
            seg = run_peer(peer, img, best[peer])
            times[peer].append(time.perf_counter() - t0)
            per[peer].append(score(gt, seg, gt_b))
        print(
            f"  {pics.name(i)}: " + ", ".join(f"{k} {per[k][-1]['ari']:.3f}" for k in per),
            file=sys.stderr,
        )

    photos = photographs(args.quick)
    one = one_thread_times(args, variants, photos)
    load_after = os.getloadavg()[0]

    summary = []
    for kind in ("all", "plain", "textured"):
        idx = [i for i in range(len(pics)) if kind == "all" or pics.kind(i) == kind]
        for k in per:
            rows = [per[k][i] for i in idx]
            all_cores = np.mean([times[k][i] / sizes[i] for i in idx])
            if k in peers:
                single = "(single-threaded)"
            else:
                single = ms(np.mean([one[f"{i}:{k}"] / sizes[i] for i in idx])) if one else "–"
            summary.append(
                [
                    kind,
                    names[k],
                    fmt(mean_of(rows, "ari")),
                    fmt(mean_of(rows, "vi"), 2),
                    fmt(mean_of(rows, "precision")),
                    fmt(mean_of(rows, "recall")),
                    fmt(mean_of(rows, "f")),
                    f"{np.mean([r['regions'] for r in rows]):.0f}",
                    ms(all_cores),
                    single,
                ]
            )
    md += [
        "",
        "Means over the synthetic set (ARI and F: higher is better, 1 at best; VI: lower "
        "is better, 0 at best; regions: the mean count; time: per megapixel, Tesel's the "
        f"median of {args.runs} runs; load average {load_before:.1f} before the timed runs and "
        f"{load_after:.1f} after them, on {os.cpu_count()} cores):",
        "",
    ]
    md.append(
        table(
            [
                "pictures",
                "method",
                "ARI",
                "VI",
                "boundary P",
                "boundary R",
                "boundary F",
                "regions",
                "time / MP",
                "time / MP, 1 thread",
            ],
            summary,
        )
    )
    md += [
        "",
        "Regions in the ground truth: "
        + ", ".join(f"{pics.name(i)} {truth_regions[i]}" for i in range(len(pics)))
        + ".",
        "",
        f"The peers' grids, tuned in {t_tune:.0f} s on {args.jobs} processes (the values "
        "with the best mean ARI kept; felzenszwalb's min_size is share × the picture's "
        "pixels):",
        "",
    ]
    for peer in peers:
        g = peer_grids(args.quick)[peer]
        top = tuning[peer][:3]
        axes = " × ".join(f"{k} ∈ {{{', '.join(map(str, v))}}}" for k, v in g.items())
        nxt = "; ".join(f"{params_text(p)} ({a:.3f}, {f:.3f})" for a, f, p in top[1:])
        md.append(
            f"- `{peer}`: {axes}; kept {params_text(best[peer])} (mean ARI {top[0][0]:.3f}, "
            f"F {top[0][1]:.3f}); next best: {nxt}"
        )

    rows = []
    for i in range(len(pics)):
        _, w, h, noise, _ = pics.specs[i]
        r = [pics.name(i), pics.kind(i), f"{w} × {h}", str(noise), str(truth_regions[i])]
        for k in per:
            s = per[k][i]
            r.append(f"{s['ari']:.3f} / {s['f']:.3f} / {ms(times[k][i])}")
        if one:
            r.append(" / ".join(ms(one[f"{i}:{k}"]) for k in tesel_keys))
        rows.append(r)
    md += [
        "",
        "Per picture: ARI / boundary F / time (Tesel on all cores, the peers "
        "single-threaded), and Tesel on one thread:",
        "",
    ]
    md.append(
        table(
            ["picture", "kind", "size", "noise σ", "regions"]
            + [names[k] for k in per]
            + ([f"Tesel, 1 thread ({' / '.join(tesel_keys)})"] if one else []),
            rows,
        )
    )
    unassigned = [s["unassigned"] for s in per["tiles"]]
    md += [
        "",
        f"The tiles method leaves {100 * np.mean(unassigned):.1f} % of the pixels in no "
        f"region on average ({100 * min(unassigned):.1f}–{100 * max(unassigned):.1f} %); each "
        "4-connected piece of them counts as a region of its own in the scores.",
    ]

    # Photographs.
    prow, mrows, trows = [], [], []
    for p in photos:
        img = read_photo(p)
        r = [p.name, f"{img.shape[1]} × {img.shape[0]}"]
        pictures, captions = [img], ["original"]
        thresholds, t_captions = [img], ["original"]
        for key, method, params in variants:
            t, labels = time_tesel(img, method, params, args.runs)
            labels = np.asarray(labels)
            n = int(labels.max())
            none = f", {100 * float((labels == 0).mean()):.0f} % in none" if key == "tiles" else ""
            r.append(
                f"{n:,} ({largest_share(labels)}{none}), {ms(t)}"
                + (f" / {ms(one[f'{p}:{key}'])}" if one else "")
            )
            if params is None:
                pictures.append(tesel_picture(img, method))
                captions.append(f"{method}: {n:,} regions")
            if method == "regions":
                thresholds.append(tesel_picture(img, method, params))
                if params is None:
                    which = f"{tesel_defaults(method) or 'defaults'} (default)"
                else:
                    which = f"grow {params['grow_threshold']:g}, join {params['join_threshold']:g}"
                t_captions.append(f"{which}: {n:,} regions")
        for peer in peers:
            t0 = time.perf_counter()
            seg = run_peer(peer, img, best[peer])
            seconds = time.perf_counter() - t0
            r.append(f"{len(np.unique(seg)):,} ({largest_share(seg + 1)}), {ms(seconds)}")
        prow.append(r)
        mrows.append((p.name, pictures, captions))
        trows.append((p.name, thresholds, t_captions))
    md += [
        "",
        "The photographs of data/ (no ground truth): regions (the largest one's share of the "
        "picture: a region that runs across objects shows there) and time (Tesel: all cores / "
        "1 thread):",
        "",
    ]
    md.append(table(["photograph", "size"] + [names[k] for k in per], prow))
    text = "\n".join(md) + "\n"
    print(text)
    if args.markdown:
        pathlib.Path(args.markdown).write_text(text)
    target = args.montage or (None if args.quick else str(REPO / "docs" / "segmentations.png"))
    if target and all(len(m[1]) == 3 for m in mrows):
        montage(mrows, pathlib.Path(target))
        print(f"montage: {target}", file=sys.stderr)
    if args.thresholds_montage and len(trows[0][1]) > 2:
        montage(trows, pathlib.Path(args.thresholds_montage), height=240)
        print(f"thresholds' montage: {args.thresholds_montage}", file=sys.stderr)
    print(f"whole run: {time.perf_counter() - t_start:.0f} s", file=sys.stderr)


def sheet(args):
    """The synthetic pictures side by side, small, for a look at what is scored."""
    from PIL import Image

    pics = PictureSet(QUICK_SET if args.quick else FULL_SET, [args.seed], args.cache)
    side, gap, across = 160, 4, 6
    thumbs = []
    for i in range(len(pics)):
        im = Image.fromarray(np.asarray(pics.load(i)[0]))
        im.thumbnail((side, side), Image.LANCZOS)
        thumbs.append(im)
    rows = (len(thumbs) + across - 1) // across
    out = Image.new("RGB", (across * (side + gap) + gap, rows * (side + gap) + gap), "white")
    for k, im in enumerate(thumbs):
        out.paste(im, (gap + (k % across) * (side + gap), gap + (k // across) * (side + gap)))
    # A palette of 256 colours: a tenth of the bytes, and the noise and the ramps still show.
    out.quantize(256).save(args.sheet, optimize=True)


def balanced(ari, f):
    """One figure for a kind of picture: the mean of its ARI and its boundary F. ARI alone
    forgives a region strewn with small pieces (few pixel pairs change), F does not."""
    return (ari + f) / 2


def tune(args):
    # Three sets of pictures by default: one set's 24 are few enough that a single picture whose
    # regions merge or not moves a mean by a few hundredths.
    default_seeds = [args.seed] if args.quick else [args.seed, args.seed + 1, args.seed + 2]
    tune_seeds = [int(v) for v in args.tune_seeds.split(",")] if args.tune_seeds else default_seeds
    pics = PictureSet(QUICK_SET if args.quick else FULL_SET, tune_seeds, args.cache)
    for i in range(len(pics)):
        pics.ensure(i)
    if tesel_call("regions") is None:
        sys.exit("quality: this build's module cannot run the regions method (no method=)")

    def values(text, default):
        return [float(v) for v in text.split(",")] if text else default

    grow = values(args.tune_grow, QUICK_TUNE_GROW if args.quick else TUNE_GROW)
    join = values(args.tune_join, QUICK_TUNE_JOIN if args.quick else TUNE_JOIN)
    its = [int(v) for v in args.tune_iterations.split(",")]
    combos = [(g, j, it) for it in its for g in grow for j in join]
    jobs = [
        (
            i,
            "regions",
            {"grow_threshold": g, "join_threshold": j, "grow_iterations": it},
            (g, j, it),
        )
        for (g, j, it) in combos
        for i in range(len(pics))
    ]
    jobs.sort(key=lambda j: -pics.specs[j[0]][1] * pics.specs[j[0]][2])
    res = {}
    t0 = time.perf_counter()
    with _pool(args, pics, threads=2, bytes_per_pixel=TESEL_BYTES_PER_PIXEL) as pool:
        for tag, i, s, _ in _run_all(pool, jobs):
            res.setdefault(tag, {})[i] = s
    elapsed = time.perf_counter() - t0
    kinds = {k: [i for i in range(len(pics)) if pics.kind(i) == k] for k in ("plain", "textured")}
    truth = np.mean([int(np.asarray(pics.load(i)[1]).max()) + 1 for i in range(len(pics))])

    def m(tag, kind, key):
        return float(np.mean([res[tag][i][key] for i in kinds[kind]]))

    rows = []
    for tag in combos:
        pa, ta = m(tag, "plain", "ari"), m(tag, "textured", "ari")
        pf, tf = m(tag, "plain", "f"), m(tag, "textured", "f")
        vi = float(np.mean([res[tag][i]["vi"] for i in range(len(pics))]))
        reg = float(np.mean([res[tag][i]["regions"] for i in range(len(pics))]))
        worst = min(balanced(pa, pf), balanced(ta, tf))
        both = (pa + pf + ta + tf) / 4
        rows.append((tag, pa, pf, ta, tf, (pa + ta) / 2, (pf + tf) / 2, vi, worst, both, reg))
    rows.sort(key=lambda r: -r[8])
    md = [
        f"Regions method, a grid over its thresholds on {len(pics)} synthetic pictures "
        f"(seed{'s' if len(tune_seeds) > 1 else ''} {', '.join(map(str, tune_seeds))}; "
        f"{len(kinds['plain'])} plain, {len(kinds['textured'])} textured; "
        f"{truth:.1f} regions a picture in the ground truth), "
        f"{elapsed:.0f} s on {args.jobs} processes. Sorted by the worse kind's (ARI + F) / 2, so "
        "that the first row serves both kinds; (ARI + F) / 2 of both kinds together beside it:",
        "",
    ]
    md.append(
        table(
            [
                "grow threshold",
                "join threshold",
                "grow iterations",
                "plain ARI",
                "plain F",
                "textured ARI",
                "textured F",
                "mean ARI",
                "mean F",
                "mean VI",
                "worse kind (ARI + F) / 2",
                "both kinds (ARI + F) / 2",
                "regions",
            ],
            [
                [
                    g,
                    j,
                    it,
                    fmt(pa),
                    fmt(pf),
                    fmt(ta),
                    fmt(tf),
                    fmt(a),
                    fmt(f),
                    fmt(vi, 2),
                    fmt(w),
                    fmt(both),
                    f"{reg:.0f}",
                ]
                for (g, j, it), pa, pf, ta, tf, a, f, vi, w, both, reg in rows
            ],
        )
    )
    best = rows[0]
    by_ari = max(rows, key=lambda r: r[5])
    by_both = max(rows, key=lambda r: r[9])
    bp = max(rows, key=lambda r: balanced(r[1], r[2]))
    bt = max(rows, key=lambda r: balanced(r[3], r[4]))

    def name(r):
        return f"grow {r[0][0]}, join {r[0][1]}, {r[0][2]} iterations"

    md += [
        "",
        f"Serves both kinds best: {name(best)} (plain ARI {best[1]:.3f}, F {best[2]:.3f}; "
        f"textured ARI {best[3]:.3f}, F {best[4]:.3f}). Best of both kinds together: "
        f"{name(by_both)} (plain {by_both[1]:.3f} / {by_both[2]:.3f}, textured {by_both[3]:.3f} / "
        f"{by_both[4]:.3f}). Best mean ARI alone: {name(by_ari)} "
        f"({by_ari[5]:.3f}, mean F {by_ari[6]:.3f}). Best for plain pictures alone: {name(bp)} "
        f"(textured then {bp[3]:.3f} / {bp[4]:.3f}); for textured ones alone: {name(bt)} "
        f"(plain then {bt[1]:.3f} / {bt[2]:.3f}).",
    ]
    text = "\n".join(md) + "\n"
    print(text)
    if args.markdown:
        pathlib.Path(args.markdown).write_text(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="6 small pictures, small grids")
    ap.add_argument("--tune", action="store_true", help="grid-search the regions method")
    ap.add_argument("--tune-iterations", default="50", help="growth iterations for --tune: 25,50")
    ap.add_argument(
        "--tune-seeds", help="the pictures of these seeds together for --tune (SEED,SEED+1,SEED+2)"
    )
    ap.add_argument("--tune-grow", help="grow thresholds for --tune, instead of the built-in grid")
    ap.add_argument("--tune-join", help="join thresholds for --tune, instead of the built-in grid")
    ap.add_argument("--markdown", help="write the tables to this file as well")
    ap.add_argument(
        "--montage",
        help="the photographs' picture (default docs/segmentations.png; " "none with --quick)",
    )
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--runs", type=int, default=3, help="timed runs of Tesel per picture (median)")
    ap.add_argument(
        "--jobs",
        type=int,
        default=max(1, min(4, (os.cpu_count() or 2) // 3)),
        help="processes for the grids",
    )
    ap.add_argument(
        "--cache",
        default=str(REPO / "build" / "quality-cache"),
        help="where the synthetic pictures are kept",
    )
    ap.add_argument(
        "--regions-thresholds",
        action="append",
        metavar="GROW,JOIN",
        help="score the regions method with these thresholds too (repeatable)",
    )
    ap.add_argument(
        "--thresholds-montage",
        metavar="FILE",
        help="the photographs by the regions method at its defaults and at each "
        "--regions-thresholds, side by side",
    )
    ap.add_argument("--sheet", metavar="FILE", help="write the synthetic pictures, small, and stop")
    ap.add_argument("--time-worker", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.time_worker:
        time_worker(args)
    elif args.sheet:
        sheet(args)
    elif args.tune:
        tune(args)
    else:
        benchmark(args)


if __name__ == "__main__":
    main()
