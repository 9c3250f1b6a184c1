"""Segment every photograph of a folder on a Dask distributed cluster.

    python -m tesel.batch IN_DIR OUT_DIR [--scheduler ADDRESS] [--timeout SECONDS] [--format bmp]
                          [--workers N] [--method tiles|regions] [--grow-iterations N]
                          [--join-iterations N] [--grow-threshold X] [--join-threshold X]
                          [--quiet]

Every file under IN_DIR (recursively) that the programs read becomes one task, told by its
content as the programs tell it (a file named with a photograph's suffix is taken too, so that
a damaged one is listed with its reason); its result is written into the same sub-folder of
OUT_DIR, named after the input with the suffix of ``--format``, through a temporary file renamed
at the end. Without ``--scheduler`` the work runs on a local cluster of worker processes started
by spawn (a process forked from one with threads keeps only the thread that forked, and whatever
locks the others held); with it, on the cluster of that scheduler, whose workers must see IN_DIR
and OUT_DIR under the same paths. Every task runs ``--method`` (tiles, the default, or regions)
with the thresholds and iterations given, the method's defaults for those not given. Each file
is checked from its header, before a pixel is decoded, against the engine's limits and the
memory its worker may still take. A scheduler that cannot be reached within ``--timeout``
seconds, or a cluster left without a worker for that long, ends the run with one line that says
so. Exit status: 0 done, 1 some files failed (listed at the end with their reasons), 2 bad
arguments, 3 nowhere to run (no usable device on the workers, no scheduler, no worker).
"""

from __future__ import annotations

import argparse
import math
import os
import re
import stat
import sys
import threading
import time
import uuid
from typing import Any, Dict, List, Optional, Sequence, Tuple

import tesel
from tesel import _tesel

PROGRAM = "tesel.batch"

# What --timeout is when not given: as long as Dask waits for a connection by default.
DEFAULT_TIMEOUT = 30.0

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


class NoDevice(str):
    """The reason of a task that found no usable device on its worker (a str, as every reason)."""


def _resident_limit() -> Optional[int]:
    """The resident memory past which this worker's nanny restarts it, when it runs under one
    with a memory limit: a task must not take the worker there."""
    try:
        import dask
        from distributed import get_worker

        limit = get_worker().memory_manager.memory_limit
        fraction = dask.config.get("distributed.worker.memory.terminate")
    except (ImportError, ValueError, AttributeError, KeyError):
        return None
    if not limit or fraction is False or fraction is None:
        return None
    return max(1, int(limit * float(fraction)))


def segment_file(
    source: str,
    target: str,
    params: Params,
    threads_on_host: Optional[Dict[str, int]] = None,
    method: str = "tiles",
) -> Optional[str]:
    """One task: segment the file `source` into `target`. None when done, else why it failed (a
    NoDevice when the worker has no usable device)."""
    _take_share_of_cores(threads_on_host or {})
    try:
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        # The file goes from record to record, as tesel-batch does it, with no array between;
        # its header is checked against the run's limits and this worker's memory first.
        args = tesel._run_args(*params, None, method)
        _tesel.segment_file(
            os.fsencode(source), source, os.fsencode(target), target, *args, _resident_limit()
        )
    except OSError as e:
        where = e.filename if e.filename is not None else source
        reason = e.strerror or str(e)
        return reason if os.fsdecode(where) == source else f"{os.fsdecode(where)}: {reason}"
    except ValueError as e:
        return str(e)
    except RuntimeError as e:
        text = str(e)
        return NoDevice(text) if text.startswith("no hay ningún dispositivo") else text
    except MemoryError:
        return "No hay memoria suficiente para segmentar la imagen."
    return None


# --- on the client --------------------------------------------------------------------------


# The first bytes of every kind of file the programs read, as their readers tell a kind by its
# content whatever the name says: BMP of every kind, PNG, MNG, JPEG, GIF, TIFF and BigTIFF, ICO
# and CUR, ICNS, WebP, the PBM/PGM/PPM family, XPM and XBM.
_SIGNATURES = (
    b"BM",
    b"\x89PNG\r\n\x1a\n",
    b"\x8aMNG\r\n\x1a\n",
    b"\xff\xd8\xff",
    b"GIF87a",
    b"GIF89a",
    b"II*\x00",
    b"MM\x00*",
    b"II+\x00",
    b"MM\x00+",
    b"\x00\x00\x01\x00",
    b"\x00\x00\x02\x00",
    b"icns",
    b"/* XPM */",
)
_NETPBM = re.compile(rb"P[1-7]\s")
_XBM = re.compile(rb"#define\s+\S*_width\s")
_HEAD = 64


def is_photograph(head: bytes) -> bool:
    """Whether a file whose first bytes are `head` is of a kind the programs read."""
    return (
        head.startswith(_SIGNATURES)
        or (head[:4] == b"RIFF" and head[8:12] == b"WEBP")
        or _NETPBM.match(head) is not None
        or _XBM.match(head) is not None
    )


def _head(path: str) -> Optional[bytes]:
    """The first bytes of the regular file `path`; None when it is none or cannot be read."""
    try:
        # Without blocking: a pipe's open would wait for a writer.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        return os.read(fd, _HEAD)
    except OSError:
        return None
    finally:
        os.close(fd)


def find_photographs(in_dir: str, out_dir: str, suffix: str) -> List[Tuple[str, str]]:
    """Every file under in_dir of a kind the programs read (told by its first bytes, or named
    with the suffix of one), sorted, with the name of its result under out_dir (its own name
    with `suffix`). A result folder inside in_dir is not searched, so a second run does not take
    the first's results for photographs."""
    named = {"." + s for s in _tesel.image_suffixes()}
    in_dir = os.path.abspath(in_dir)
    out_dir = os.path.abspath(out_dir)
    pairs = []
    for folder, subfolders, files in os.walk(in_dir):
        subfolders[:] = sorted(
            d for d in subfolders if os.path.abspath(os.path.join(folder, d)) != out_dir
        )
        for name in sorted(files):
            stem, kind = os.path.splitext(name)
            source = os.path.join(folder, name)
            if kind.lower() not in named:
                head = _head(source)
                if head is None or not is_photograph(head):
                    continue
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
            self.shown = False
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
# - a task whose worker dies is tried once more, not three times: a worker runs one task at a
#   time, so a second death is the file's, and each death loses a worker for seconds.
LOCAL_CLUSTER_CONFIG = {
    "distributed.worker.multiprocessing-method": "spawn",
    "distributed.scheduler.work-stealing": False,
    "distributed.worker.profile.enabled": False,
    "distributed.scheduler.allowed-failures": 1,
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


class NowhereToRun(Exception):
    """The run cannot go on: no scheduler, or no worker for the time given. Its text is the one
    line that says so."""


def _megabytes(n: int) -> str:
    """Megabytes (10^6 bytes) with the thousands grouped as Spanish writes them: 2.747 MB."""
    return f"{n // 1_000_000:,} MB".replace(",", ".")


def _unreachable(address: str, timeout: float) -> Optional[str]:
    """Why no connection can be made to the scheduler at `address` within `timeout` seconds, in
    the system's words where it has them; None when one can, or when the kind of address is not
    one a socket tells."""
    import socket

    from distributed.comm.addressing import parse_address, parse_host_port

    scheme, location = parse_address(address)
    if scheme not in ("tcp", "tls", "ws", "wss"):
        return None
    host, port = parse_host_port(location, default_port=8786)
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return None
    except socket.timeout:
        return f"no contesta en {timeout:g} s"
    except OSError as e:  # socket.gaierror too: "Name or service not known"
        return e.strerror or str(e)


def connect(address: str, timeout: float):
    """A client of the scheduler at `address`, connected within `timeout` seconds, with at least
    one worker within `timeout` seconds more; else NowhereToRun. ValueError for an address Dask
    cannot read."""
    from distributed import Client

    reason = _unreachable(address, timeout)
    if reason is not None:
        raise NowhereToRun(f"no se puede conectar con el planificador {address}: {reason}")
    # A peer that takes the connection but never answers as a scheduler would hold Dask's own
    # handshake past its timeout: the client is made on a thread of its own, waited for as long.
    made: Dict[str, Any] = {}

    def make() -> None:
        try:
            made["client"] = Client(address, timeout=timeout)
        except BaseException as e:  # whatever the peer's answer made of Dask's reading
            made["error"] = e

    maker = threading.Thread(target=make, name="tesel-batch-connect", daemon=True)
    maker.start()
    maker.join(timeout + 1)
    if "client" not in made:
        error = made.get("error")
        # Dask's own timeout is an OSError; any other error is what the peer's answer made of
        # Dask's reading (a frame length of no sense, say).
        waited = error is None or isinstance(error, OSError)
        why = "no responde como un planificador de Dask" + (f" en {timeout:g} s" if waited else "")
        raise NowhereToRun(f"no se puede conectar con el planificador {address}: {why}")
    client = made["client"]
    wait_for_a_worker(client, timeout, f"el planificador {address}")
    return client


def wait_for_a_worker(client, timeout: float, where: str) -> None:
    try:
        client.wait_for_workers(1, timeout=timeout)
    except Exception:  # Dask's TimeoutError, or the scheduler gone meanwhile
        raise NowhereToRun(
            f"{where} no tiene ningún trabajador (se ha esperado {timeout:g} s)"
        ) from None


class _WorkerWatch:
    """Looks, while no file completes, whether the cluster still has a worker; raises
    NowhereToRun once it has had none for `timeout` seconds."""

    def __init__(self, client, timeout: float, where: str) -> None:
        self.client = client
        self.timeout = timeout
        self.where = where
        self.seen = time.monotonic()
        self.next_look = 0.0

    def saw_work(self) -> None:
        self.seen = time.monotonic()

    def look(self) -> None:
        now = time.monotonic()
        if now < self.next_look:
            return
        self.next_look = now + min(0.5, self.timeout / 4)
        try:
            workers = self.client.nthreads(callback_timeout=self.timeout)
        except Exception:
            raise NowhereToRun(f"se ha perdido la conexión con {self.where}") from None
        if workers:
            self.seen = now
        elif now - self.seen >= self.timeout:
            raise NowhereToRun(
                f"{self.where} se ha quedado sin trabajadores (se ha esperado {self.timeout:g} s)"
            )


# How the local cluster's worker processes ended, by process id, as their nannies (in this
# process) log it: what a task whose workers died is told with.
_DEATHS: Dict[int, str] = {}
_DEATH = re.compile(r"Worker process (\d+) (?:was killed by signal (\d+)|exited with status (\d+))")


class _DeathsHeard:
    """A logging handler for the local nannies' lines on their workers' ends."""

    def __init__(self) -> None:
        import logging

        class Handler(logging.Handler):
            def emit(self, record: logging.LogRecord) -> None:
                match = _DEATH.search(record.getMessage())
                if not match:
                    return
                pid, signal_number, status = match.groups()
                if signal_number is not None:
                    import signal

                    number = int(signal_number)
                    try:
                        name = signal.Signals(number).name
                    except ValueError:
                        name = str(number)
                    _DEATHS[int(pid)] = f"murió por la señal {number} ({name})"
                else:
                    _DEATHS[int(pid)] = f"terminó con el estado {status}"

        self.handler = Handler()
        self.logger = logging.getLogger("distributed.nanny")
        self.logger.addHandler(self.handler)

    def close(self) -> None:
        self.logger.removeHandler(self.handler)


def _death_reason(client, error) -> str:
    """What is known of why every worker that ran a task died (a KilledWorker)."""
    worker = getattr(error, "last_worker", None)
    address = getattr(worker, "address", None)
    pid = getattr(worker, "pid", None)
    tries = getattr(error, "allowed_failures", 0) + 1
    said = None
    try:
        events = client.get_events("worker-restart-memory")
    except Exception:
        events = ()
    for _, event in events:
        if isinstance(event, dict) and address is not None and event.get("worker") == address:
            said = (
                "superó el límite de memoria de su trabajador (usaba "
                f"{_megabytes(int(event.get('rss', 0)))}), que se reinició"
            )
    if said is None and pid is not None and pid in _DEATHS:
        said = f"el proceso de su trabajador {_DEATHS[pid]}"
    if said is None:
        said = "el proceso de su trabajador murió sin decir por qué"
    times = f" ({tries} intentos, en trabajadores distintos)" if tries > 1 else ""
    return f"la tarea no terminó: {said}{times}"


def run_on(
    client,
    pairs: List[Tuple[str, str]],
    params: Params,
    progress: Progress,
    method: str = "tiles",
    timeout: float = DEFAULT_TIMEOUT,
    where: str = "el clúster",
) -> List[Tuple[str, str]]:
    """The tasks of `pairs` (source, target) on the cluster of `client`, one per file, each a
    run of `method`; the (source, reason) of those that failed. NowhereToRun when the cluster
    has had no worker for `timeout` seconds."""
    from distributed import as_completed

    # Keys of this run alone: two runs over the same files on one cluster (other folders of
    # results, other thresholds) must not take each other's tasks for their own.
    run = uuid.uuid4().hex
    sources = [source for source, _ in pairs]
    keys = [f"tesel-{run}-{source}" for source in sources]
    source_of = dict(zip(keys, sources))
    # Only the iterator holds the futures, and each is let go as soon as its file is counted:
    # a result no client holds is released, so a worker lost later takes nothing of this run
    # with it that the scheduler would compute again.
    pending = as_completed(
        client.map(
            segment_file,
            sources,
            [target for _, target in pairs],
            params=params,
            threads_on_host=_threads_on_hosts(client),
            method=method,
            key=keys,
            pure=False,
        )
    )
    del sources, keys
    done = type(None)
    failures: List[Tuple[str, str]] = []
    watch = _WorkerWatch(client, timeout, where)
    while not pending.is_empty():
        batch = pending.next_batch(block=False)
        if not batch:
            watch.look()
            time.sleep(0.01)
            continue
        watch.saw_work()
        while batch:
            future = batch.pop()
            source = source_of.pop(future.key)
            reason: Optional[str] = None
            if future.status == "error":
                error = future.exception()
                if type(error).__name__ == "KilledWorker":
                    reason = _death_reason(client, error)
                else:
                    reason = f"la tarea falló: {error!r}"
            elif future.status == "cancelled":
                if client.status != "running":  # the client cancels every task when it is
                    raise NowhereToRun(f"se ha perdido la conexión con {where}")
                reason = "la tarea se canceló"
            elif future.type is not done:
                # A task that wrote its file returned None, which the scheduler's report already
                # says; only the others' reasons are fetched, one round trip each.
                reason = future.result()
            del future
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
    p.add_argument(
        "--timeout",
        type=float,
        default=DEFAULT_TIMEOUT,
        metavar="SECONDS",
        help="cuánto esperar al planificador, y a algún trabajador cuando no hay ninguno "
        f"(por omisión, {DEFAULT_TIMEOUT:g})",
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
    if not (math.isfinite(args.timeout) and args.timeout > 0):
        return refuse("--timeout necesita un número de segundos mayor que 0")
    if args.scheduler:
        from distributed.comm.addressing import parse_address
        from distributed.comm.registry import get_backend

        try:
            get_backend(parse_address(args.scheduler)[0])
        except ValueError as e:
            return refuse(f"--scheduler: {args.scheduler}: {e}")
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

    # The client's own log of a scheduler it lost is a traceback; the run says it in one line.
    import logging

    logging.getLogger("distributed.client").setLevel(logging.CRITICAL)
    cluster = None
    heard = None
    try:
        if args.scheduler:
            client = connect(args.scheduler, args.timeout)
            where = f"el planificador {args.scheduler}"
        else:
            from distributed import Client

            heard = _DeathsHeard()
            cluster = _local_cluster(args.workers or min(_cores(), len(pairs)))
            client = Client(cluster)
            where = "el clúster local"
            wait_for_a_worker(client, args.timeout, where)
        try:
            progress = Progress(len(pairs), args.quiet, args.in_dir)
            try:
                failures = run_on(
                    client, pairs, params, progress, args.method, args.timeout, where
                )
            finally:
                progress.close()
        finally:
            client.close()
    except NowhereToRun as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 3
    finally:
        if cluster is not None:
            cluster.close()
        if heard is not None:
            heard.close()

    written = len(pairs) - len(failures)
    if not written and failures and all(isinstance(r, NoDevice) for _, r in failures):
        # The same reason for every file: once, as the programs say it.
        print(f"{PROGRAM}: {failures[0][1]}", file=sys.stderr)
        return 3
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
