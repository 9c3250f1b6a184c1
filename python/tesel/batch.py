"""Segment every photograph of a folder on a Dask distributed cluster.

    python -m tesel.batch IN_DIR OUT_DIR [--scheduler ADDRESS] [--format bmp] [--workers N]
                          [--method tiles|regions] [--grow-iterations N] [--join-iterations N]
                          [--grow-threshold X] [--join-threshold X] [--quiet]

Every file under IN_DIR (recursively) that the programs read becomes one task; its result is
written into the same sub-folder of OUT_DIR, named after the input with the suffix of
``--format``, through a temporary file renamed at the end. Without ``--scheduler`` the work runs
on a local cluster of worker processes started by spawn (a process forked from one with threads
keeps only the thread that forked, and whatever locks the others held); with it, on the cluster
of that scheduler, whose workers must see IN_DIR and OUT_DIR under the same paths. Every task runs
``--method`` (tiles, the default, or regions) with the thresholds and iterations given, the
method's defaults for those not given. Exit status: 0 done, 1 some files failed (listed at the end
with their reasons), 2 bad arguments.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
import uuid
from typing import Dict, List, Optional, Sequence, Tuple

import tesel
from tesel import _tesel

PROGRAM = "tesel.batch"

# The grow and join iterations and thresholds; None: the method's default.
Params = Tuple[Optional[int], Optional[int], Optional[float], Optional[float]]


def _cores() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


# --- on the workers -------------------------------------------------------------------------

_threads_set = False


def _take_share_of_cores(threads_on_host: Dict[str, int]) -> None:
    """Once per worker process: its engines share the machine's cores with every task that runs
    beside them on the same host, unless TESEL_CPU_THREADS says otherwise."""
    global _threads_set
    if _threads_set:
        return
    _threads_set = True
    if os.environ.get("TESEL_CPU_THREADS"):
        return
    try:
        from distributed import get_worker

        worker = get_worker()
        own = worker.state.nthreads
        host = worker.address.rsplit(":", 1)[0].split("://")[-1]
    except (ImportError, ValueError, AttributeError):
        return
    tasks_beside = max(own, threads_on_host.get(host, own))
    _tesel.set_cpu_threads(max(1, _cores() // tasks_beside))


def segment_file(
    source: str,
    target: str,
    params: Params,
    threads_on_host: Optional[Dict[str, int]] = None,
    method: str = "tiles",
) -> Optional[str]:
    """One task: segment the file `source` into `target`. None when done, else why it failed."""
    _take_share_of_cores(threads_on_host or {})
    try:
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        # The file goes from record to record, as tesel-batch does it, with no array between.
        args = tesel._run_args(*params, None, method)
        _tesel.segment_file(os.fsencode(source), source, os.fsencode(target), target, *args)
    except OSError as e:
        where = e.filename if e.filename is not None else source
        reason = e.strerror or str(e)
        return reason if os.fsdecode(where) == source else f"{os.fsdecode(where)}: {reason}"
    except (ValueError, RuntimeError) as e:
        return str(e)
    return None


# --- on the client --------------------------------------------------------------------------


def find_photographs(in_dir: str, out_dir: str, suffix: str) -> List[Tuple[str, str]]:
    """Every file under in_dir of a kind the programs read, sorted, with the name of its result
    under out_dir (its own name with `suffix`). A result folder inside in_dir is not searched,
    so a second run does not take the first's results for photographs."""
    readable = {"." + s for s in _tesel.image_suffixes()}
    in_dir = os.path.abspath(in_dir)
    out_dir = os.path.abspath(out_dir)
    pairs = []
    for folder, subfolders, files in os.walk(in_dir):
        subfolders[:] = sorted(
            d for d in subfolders if os.path.abspath(os.path.join(folder, d)) != out_dir
        )
        for name in sorted(files):
            stem, kind = os.path.splitext(name)
            if kind.lower() not in readable:
                continue
            source = os.path.join(folder, name)
            relative = os.path.relpath(folder, in_dir)
            target = os.path.normpath(os.path.join(out_dir, relative, stem + suffix))
            pairs.append((source, target))
    return pairs


class Progress:
    """A one-line bar on the standard error stream, drawn only when that is a terminal, and at
    most every tenth of a second: a cluster finishes hundreds of files a second."""

    INTERVAL = 0.1

    def __init__(self, total: int, quiet: bool, root: str) -> None:
        self.total = total
        self.done = 0
        self.failed = 0
        self.root = root
        self.shown = not quiet and sys.stderr.isatty()
        self.started = time.monotonic()
        self.drawn = -self.INTERVAL

    def advance(self, ok: bool, source: str) -> None:
        self.done += 1
        self.failed += 0 if ok else 1
        if not self.shown:
            return
        now = time.monotonic()
        if now - self.drawn < self.INTERVAL and self.done < self.total:
            return
        self.drawn = now
        width = 30
        filled = width * self.done // max(1, self.total)
        rate = self.done / max(1e-9, now - self.started)
        line = (
            f"[{'#' * filled}{'.' * (width - filled)}] {self.done}/{self.total}"
            f" {rate:.1f}/s"
            + (f" {self.failed} fallidas" if self.failed else "")
            + f" {os.path.relpath(source, self.root)}"
        )
        columns = 80
        try:
            columns = os.get_terminal_size(sys.stderr.fileno()).columns
        except OSError:
            pass
        sys.stderr.write("\r" + line[: max(10, columns - 1)].ljust(columns - 1))
        sys.stderr.flush()

    def close(self) -> None:
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


# Scheduler and worker settings of the local cluster, set before it starts (the spawned workers
# take the parent's configuration). Each file is one short task, so what costs is per task:
# - no work stealing: the tasks are alike and go to each worker as it frees its thread, so
#   stealing could only add messages;
# - no statistical profiler in the workers: it samples every thread every 10 ms for a dashboard
#   that the local cluster does not show;
# - spawned workers start afresh: a forked one would keep only the forking thread of a process
#   that runs Dask's threads and the engine's, and any lock another of them held;
#   set for the whole run, so that a worker the nanny restarts is spawned too.
LOCAL_CLUSTER_CONFIG = {
    "distributed.worker.multiprocessing-method": "spawn",
    "distributed.scheduler.work-stealing": False,
    "distributed.worker.profile.enabled": False,
}


def _local_cluster(workers: int):
    import dask
    from distributed import LocalCluster

    threads = max(1, _cores() // workers)
    dask.config.set(LOCAL_CLUSTER_CONFIG)
    return LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        worker_dashboard_address=None,
        # Without a dashboard the scheduler still serves its health checks over HTTP, by default
        # on port 8787, where a user's own Dask dashboard may be; a port of its own needs no
        # warning when that one is taken.
        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
        env={"TESEL_CPU_THREADS": os.environ.get("TESEL_CPU_THREADS", str(threads))},
    )


def _threads_on_hosts(client) -> Dict[str, int]:
    """How many tasks each host runs at once, over all its workers."""
    totals: Dict[str, int] = {}
    for address, info in client.scheduler_info().get("workers", {}).items():
        host = address.rsplit(":", 1)[0].split("://")[-1]
        totals[host] = totals.get(host, 0) + int(info.get("nthreads", 1))
    return totals


def run_on(
    client,
    pairs: List[Tuple[str, str]],
    params: Params,
    progress: Progress,
    method: str = "tiles",
) -> List[Tuple[str, str]]:
    """The tasks of `pairs` (source, target) on the cluster of `client`, one per file, each a
    run of `method`; the (source, reason) of those that failed."""
    from distributed import as_completed

    # Keys of this run alone: two runs over the same files on one cluster (other folders of
    # results, other thresholds) must not take each other's tasks for their own.
    run = uuid.uuid4().hex
    sources = [source for source, _ in pairs]
    futures = client.map(
        segment_file,
        sources,
        [target for _, target in pairs],
        params=params,
        threads_on_host=_threads_on_hosts(client),
        method=method,
        key=[f"tesel-{run}-{source}" for source in sources],
        pure=False,
    )
    source_of = {future.key: source for future, source in zip(futures, sources)}
    done = type(None)
    failures: List[Tuple[str, str]] = []
    for future in as_completed(futures):
        source = source_of[future.key]
        reason: Optional[str] = None
        if future.status == "error":
            reason = f"la tarea falló: {future.exception()!r}"
        elif future.type is not done:
            # A task that wrote its file returned None, which the scheduler's report already
            # says; only the others' reasons are fetched, one round trip each.
            reason = future.result()
        if reason is not None:
            failures.append((source, reason))
        progress.advance(reason is None, source)
    progress.close()
    return failures


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog=f"python -m {PROGRAM}",
        description="Segmenta todas las fotografías de una carpeta en un clúster de Dask.",
    )
    p.add_argument("in_dir", metavar="IN_DIR", help="carpeta de entrada (se recorre entera)")
    p.add_argument("out_dir", metavar="OUT_DIR", help="carpeta de resultados (espejo de IN_DIR)")
    p.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="dirección del planificador de Dask (p. ej. tcp://host:8786); sin ella, un clúster "
        "local",
    )
    p.add_argument("--format", default="bmp", metavar="NAME", help="formato de los resultados")
    p.add_argument(
        "--workers",
        type=int,
        metavar="N",
        help="procesos del clúster local (por omisión, uno por núcleo)",
    )
    p.add_argument(
        "--method",
        default="tiles",
        metavar="tiles|regions",
        help="método de segmentación: tiles (por omisión) o regions",
    )
    # Not given: the method's own default (50, 50, 0.2 and 0.2 for tiles).
    p.add_argument("--grow-iterations", type=int, metavar="N")
    p.add_argument("--join-iterations", type=int, metavar="N")
    p.add_argument("--grow-threshold", type=float, metavar="X")
    p.add_argument("--join-threshold", type=float, metavar="X")
    p.add_argument("--quiet", action="store_true", help="sin barra de progreso")
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = _parser().parse_args(argv)

    def refuse(message: str) -> int:
        print(f"{PROGRAM}: {message}", file=sys.stderr)
        return 2

    suffix = _tesel.format_suffix(args.format.lstrip("."))
    if suffix is None:
        return refuse(
            f"no se sabe escribir el formato {args.format!r} (se admiten: "
            + ", ".join(_tesel.image_suffixes())
            + ")"
        )
    if not os.path.isdir(args.in_dir):
        return refuse(f"{args.in_dir}: no es una carpeta")
    if args.workers is not None and args.workers < 1:
        return refuse("--workers necesita un número mayor que 0")
    params: Params = (
        args.grow_iterations,
        args.join_iterations,
        args.grow_threshold,
        args.join_threshold,
    )
    try:  # the same checks as a call of tesel.segment, before any worker starts
        tesel._run_args(*params, None, args.method)
    except (TypeError, ValueError) as e:
        return refuse(str(e))

    pairs = find_photographs(args.in_dir, args.out_dir, suffix)
    seen: Dict[str, str] = {}
    for source, target in pairs:
        if target in seen:
            return refuse(f"{seen[target]} y {source} escribirían el mismo resultado {target}")
        seen[target] = source
    if not pairs:
        print(f"{PROGRAM}: {args.in_dir}: no hay fotografías que segmentar", file=sys.stderr)
        return 0

    from distributed import Client

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = _local_cluster(args.workers or min(_cores(), len(pairs)))
        client = Client(cluster)
    try:
        progress = Progress(len(pairs), args.quiet, args.in_dir)
        failures = run_on(client, pairs, params, progress, args.method)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    written = len(pairs) - len(failures)
    for source, reason in sorted(failures):
        print(f"{PROGRAM}: {source}: {reason}", file=sys.stderr)
    if failures:
        print(
            f"{PROGRAM}: {written} de {len(pairs)} escritas; {len(failures)} fallidas",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    # Run as the imported module, so that the tasks pickle as tesel.batch.segment_file, a name
    # the workers can import, rather than as __main__'s.
    from tesel.batch import main as _main

    status = _main()
    # Everything is written and the cluster closed: the interpreter's own teardown of Dask's
    # modules and threads would add a tenth to a fifth of a second to every run, for nothing.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
