#!/usr/bin/env python3
"""The Python module's two figures, each against the programs in the same run:

  segment   tesel.segment on an in-memory 12 MP array against segmentarImagen alone on the same
            record, in this process (target: at most 1.2x);
  batch     500 photographs of 1000 x 800 against one tesel-batch -o run over the same files
            (target: at least 80 % of its throughput), three ways:
            - the whole command, python -m tesel.batch, which starts and stops a local cluster;
            - the same command with --scheduler on a cluster already running (a dask scheduler
              and dask worker processes, one thread per core, as the README starts them);
            - the batch itself on that cluster: tesel.batch.run_on in this process, from the
              first submission to the last result, which is the batch's throughput.

Both sides alternate, several times, and the medians are compared; each figure is given at all
cores and at 1 and 2 threads (the batch on 2 cores: tesel-batch, the command, the cluster's
scheduler and workers and this process while it submits, all pinned to two with taskset).

    PYTHONPATH=build/release/python python bench/python_bench.py [--images DIR] [--files N]
        [--runs N] [--only segment|batch] [--tesel-batch PATH]
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# NumPy's BLAS starts a thread a core when it loads, and they spin for about a second and a half
# of processor time before they sleep: through the first figures at all cores, on both sides.
# Nothing here calls BLAS. The programs timed as a user starts them get the environment as it was.
OWN_BLAS_THREADS = "OPENBLAS_NUM_THREADS" not in os.environ
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import tesel  # noqa: E402
from tesel import _tesel  # noqa: E402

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


def sample_of(photos, out):
    """A sample of the results in `out` (25 files), kept in memory, and `out` removed.

    Each timed run starts with no one else's results waiting to be written back: 500 results
    are 1.2 GB, and two runs' worth pass the kernel's threshold for writing back in the
    background, which then takes processors and disk from the run being timed."""
    sample = {p.name: (out / p.name).read_bytes() for p in photos[:: max(1, len(photos) // 25)]}
    shutil.rmtree(out)
    return sample


def same_results(reference, out):
    for name, data in sample_of([pathlib.Path(n) for n in reference], out).items():
        if data != reference[name]:
            sys.exit(f"python_bench: the two results of {name} differ")


# The settings the README gives a cluster's operator: no work stealing, no worker profiler.
CLUSTER_ENV = {
    "DASK_DISTRIBUTED__SCHEDULER__WORK_STEALING": "False",
    "DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED": "False",
}


class RunningCluster:
    """dask scheduler and dask worker (one process per core, one thread each) on this machine,
    pinned like the programs they are compared with; stopped on leaving."""

    def __init__(self, work, cores, env):
        self.file = work / "scheduler.json"
        env = dict(env, **CLUSTER_ENV)
        pin = ["taskset", "-c", ",".join(map(str, cores))] if cores else []
        self.workers = len(cores) if cores else len(os.sched_getaffinity(0))
        dask = [sys.executable, "-m"]
        self.processes = [
            subprocess.Popen(
                pin + dask + ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                              "--port", "0", "--no-dashboard", "--scheduler-file",
                              str(self.file)],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            )
        ]
        while not self.file.exists() or not self.file.read_text().strip():
            time.sleep(0.05)
        self.address = json.loads(self.file.read_text())["address"]
        self.processes.append(
            subprocess.Popen(
                pin + dask + ["distributed.cli.dask_worker", self.address, "--nworkers",
                              str(self.workers), "--nthreads", "1", "--no-dashboard"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            )
        )

    def __enter__(self):
        from distributed import Client

        self.client = Client(self.address)
        self.client.wait_for_workers(self.workers, timeout=120)
        return self

    def __exit__(self, *exc):
        self.client.close()
        for p in reversed(self.processes):
            p.terminate()
            p.wait(timeout=60)


def pin_threads(cores):
    """Every thread of this process onto `cores` (the client's event loop runs in its own)."""
    for tid in os.listdir("/proc/self/task") if cores else ():
        try:
            os.sched_setaffinity(int(tid), cores)
        except OSError:  # a thread that has just ended
            pass


def batch_in_process(client, photos, out, cores):
    """Seconds from the first submission to the last result of tesel.batch.run_on."""
    import tesel.batch

    pairs = tesel.batch.find_photographs(str(photos[0].parent), str(out), ".bmp")
    own = os.sched_getaffinity(0)
    pin_threads(cores)
    try:
        t0 = time.perf_counter()
        failures = tesel.batch.run_on(
            client, pairs, (50, 50, 0.2, 0.2), tesel.batch.Progress(len(pairs), True, "")
        )
        seconds = time.perf_counter() - t0
    finally:
        pin_threads(own)
    if failures:
        sys.exit(f"python_bench: tesel.batch failed: {failures[:3]}")
    return seconds


def batch_figure(program, photos, work, runs, cores):
    """Seconds of tesel-batch -o and of tesel.batch over `photos` (its own local cluster; the
    command on a running cluster; run_on on it), each [median, fastest]."""
    env = dict(os.environ)
    env.pop("TESEL_CPU_THREADS", None)
    if OWN_BLAS_THREADS:
        env.pop("OPENBLAS_NUM_THREADS", None)
    pin = ["taskset", "-c", ",".join(map(str, cores))] if cores else []
    command = [sys.executable, "-m", "tesel.batch", str(photos[0].parent)]
    times = {"tesel-batch": [], "own cluster": [], "command": [], "run_on": []}

    def theirs():
        out = work / "c"
        out.mkdir()
        times["tesel-batch"].append(timed(pin + [program, "-o", str(out), *map(str, photos)], env))
        return sample_of(photos, out)

    for _ in range(runs):
        reference = theirs()
        times["own cluster"].append(timed(pin + command + [str(work / "p"), "--quiet"], env))
        same_results(reference, work / "p")
    with RunningCluster(work, cores, env) as cluster:
        batch_in_process(cluster.client, photos, work / "warm", cores)  # workers' imports
        shutil.rmtree(work / "warm")
        for _ in range(runs):
            reference = theirs()
            times["command"].append(
                timed(pin + command + [str(work / "p"), "--quiet", "--scheduler", cluster.address],
                      env)
            )
            same_results(reference, work / "p")
            times["run_on"].append(batch_in_process(cluster.client, photos, work / "r", cores))
            same_results(reference, work / "r")
    return {k: (statistics.median(v), min(v)) for k, v in times.items()}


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
                t = batch_figure(args.tesel_batch, photos, work, runs, cores)
                c, fc = t["tesel-batch"]
                print(f"  {label}: tesel-batch -o {c:6.2f} s ({len(photos) / c:6.1f}/s)")
                for key, what in (
                    ("own cluster", "python -m tesel.batch, starting its local cluster"),
                    ("command", "python -m tesel.batch --scheduler, running cluster"),
                    ("run_on", "the batch on the running cluster (submission to result)"),
                ):
                    p, fp = t[key]
                    print(f"    {what:57s} {p:6.2f} s ({len(photos) / p:6.1f}/s): "
                          f"{c / p * 100:3.0f} % of tesel-batch's throughput "
                          f"(fastest runs {fc / fp * 100:.0f} %)")


if __name__ == "__main__":
    main()
