#!/usr/bin/env python3
"""The Python module's two figures, each against the programs in the same run:

  segment   tesel.segment on an in-memory 12 MP array against segmentarImagen alone on the same
            record, in this process (target: at most 1.2x);
  batch     python -m tesel.batch over 500 photographs of 1000 x 800 on a local cluster against
            one tesel-batch -o run over the same files (target: at least 80 % of its throughput).

Both sides alternate, several times, and the medians are compared; each figure is given at all
cores and at 1 and 2 threads (the batch on 2 cores: both programs pinned to two with taskset).

    PYTHONPATH=build/release/python python bench/python_bench.py [--images DIR] [--files N]
        [--runs N] [--only segment|batch] [--tesel-batch PATH]
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import tesel
from tesel import _tesel

REPO = pathlib.Path(__file__).resolve().parent.parent


def find_images(named):
    for d in [named, REPO / "../shared/images", REPO / "data"]:
        if d and (pathlib.Path(d) / "astronaut_1000x800.bmp").exists():
            return pathlib.Path(d)
    sys.exit("python_bench: no folder holds astronaut_1000x800.bmp (use --images DIR)")


def mosaic_12mp(images):
    path = images / "mosaic_4000x3000.bmp"
    if path.exists():
        return tesel.read(path)
    # The same kind of picture from the 1000 x 800 photograph: tiled to 4000 x 3000.
    base = tesel.read(images / "astronaut_1000x800.bmp")
    return np.ascontiguousarray(np.tile(base, (4, 4, 1))[:3000, :4000])


def segment_figure(image, runs, threads):
    _tesel.set_cpu_threads(threads)
    tesel.segment(image)  # warm: the thread's record and engine exist, pages are mapped
    _tesel.time_segmentar_imagen(image, 1)
    ours, theirs = [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        tesel.segment(image)
        ours.append(time.perf_counter() - t0)
        theirs += _tesel.time_segmentar_imagen(image, 1)
    _tesel.set_cpu_threads(0)
    return statistics.median(ours), statistics.median(theirs), min(ours), min(theirs)


def make_photographs(images, count, folder):
    """`count` photographs of 1000 x 800: the bundled one and crops of the others, in turn."""
    sources = [tesel.read(images / "astronaut_1000x800.bmp")]
    for name in ("hubble_1000x872.bmp", "mosaic_4000x3000.bmp"):
        if (images / name).exists():
            big = tesel.read(images / name)
            for y in range(0, big.shape[0] - 799, 800):
                for x in range(0, big.shape[1] - 999, 1000):
                    sources.append(big[y : y + 800, x : x + 1000])
    paths = []
    for i in range(count):
        path = folder / f"foto{i:04d}.bmp"
        tesel.write(path, sources[i % len(sources)])
        paths.append(path)
    return paths


def timed(cmd, env):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit(f"python_bench: {cmd[0]} failed: {r.stderr.decode()[-500:]}")
    return time.perf_counter() - t0


def batch_figure(program, photos, work, runs, cores):
    """Seconds of tesel-batch -o and of tesel.batch over `photos`, medians and fastest."""
    env = dict(os.environ)
    env.pop("TESEL_CPU_THREADS", None)
    pin = ["taskset", "-c", ",".join(map(str, cores))] if cores else []
    ours, theirs = [], []
    for i in range(runs):
        out_c, out_p = work / f"c{i}", work / f"p{i}"
        out_c.mkdir()
        theirs.append(timed(pin + [program, "-o", str(out_c), *map(str, photos)], env))
        ours.append(
            timed(
                pin
                + [sys.executable, "-m", "tesel.batch", str(photos[0].parent), str(out_p),
                   "--quiet"],
                env,
            )
        )
        for p in photos[:: max(1, len(photos) // 25)]:
            if (out_c / p.name).read_bytes() != (out_p / p.name).read_bytes():
                sys.exit(f"python_bench: the two results of {p.name} differ")
        shutil.rmtree(out_c)
        shutil.rmtree(out_p)
    return statistics.median(theirs), statistics.median(ours), min(theirs), min(ours)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--images")
    ap.add_argument("--files", type=int, default=500)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["segment", "batch"])
    ap.add_argument("--tesel-batch", default=str(REPO / "build/release/cli/tesel-batch"))
    args = ap.parse_args()
    images = find_images(args.images)
    all_cores = len(os.sched_getaffinity(0))

    if args.only in (None, "segment"):
        image = mosaic_12mp(images)
        print(f"segment on an in-memory {image.shape[1]} x {image.shape[0]} array, "
              f"{args.runs} alternating runs each")
        for threads in (all_cores, 2, 1):
            o, t, fo, ft = segment_figure(image, args.runs, threads)
            print(f"  {threads:2d} threads: tesel.segment {o * 1e3:7.1f} ms, segmentarImagen "
                  f"{t * 1e3:7.1f} ms: {o / t:.3f}x (fastest runs {fo / ft:.3f}x)")

    if args.only in (None, "batch"):
        with tempfile.TemporaryDirectory(prefix="tesel-bench-") as tmp:
            work = pathlib.Path(tmp)
            (work / "in").mkdir()
            photos = make_photographs(images, args.files, work / "in")
            runs = max(1, min(args.runs, 3))
            print(f"{len(photos)} photographs of 1000 x 800, {runs} alternating runs each")
            for label, cores in (("all cores", None), ("2 cores", [0, 1])):
                c, p, fc, fp = batch_figure(args.tesel_batch, photos, work, runs, cores)
                print(f"  {label:9s}: tesel-batch -o {c:6.2f} s ({len(photos) / c:6.1f}/s), "
                      f"tesel.batch {p:6.2f} s ({len(photos) / p:6.1f}/s): "
                      f"{c / p * 100:.0f} % of its throughput (fastest runs {fc / fp * 100:.0f} %)")


if __name__ == "__main__":
    main()
