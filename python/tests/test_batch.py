"""python -m tesel.batch on a two-worker local cluster: every photograph of a folder tree into a
mirror of it, the console program's bytes, either method with its own defaults, a broken file
listed with its reason while the others are written; files told by their content; files refused
from their headers with their reasons; and a scheduler that cannot be reached or has no worker,
one line and status 3."""

import contextlib
import errno
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

import tesel
from conftest import bmp_bytes, environment, picture, run_batch
from tesel.batch import is_photograph


def batch(*args, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "tesel.batch", *map(str, args)],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=environment(),
        timeout=300,
    )


@pytest.fixture
def photographs(tmp_path):
    """Twenty-one small photographs in three folders (one a PNG), one broken file, and files
    that are none."""
    root = tmp_path / "in"
    names = []
    for i in range(20):
        folder = root / ["", "a", "a/b"][i % 3]
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / (f"foto {i}.bmp" if i % 4 else f"FOTO_{i}.BMP")
        path.write_bytes(bmp_bytes(picture(30 + 3 * i, 70 - 2 * i, seed=i)))
        names.append(path)
    png = root / "a" / "b" / "otra.png"  # another format: read through the image module
    tesel.write(png, picture(50, 41, seed=99))
    names.append(png)
    broken = root / "a" / "rota.bmp"
    broken.write_bytes(bmp_bytes(picture(40, 40))[:-100])
    (root / "notas.txt").write_text("no es una foto")
    (root / "a" / "b" / "bmp").write_bytes(b"sin sufijo")
    return root, names, broken


def test_a_folder_on_a_two_worker_local_cluster(tmp_path, photographs):
    root, names, broken = photographs
    out = tmp_path / "out"
    r = batch(root, out, "--workers", "2")
    assert r.returncode == 1, r.stderr
    # The broken file, with the programs' reason, and nothing else failed.
    failures = [line for line in r.stderr.splitlines() if "rota.bmp" in line]
    assert len(failures) == 1 and "faltan filas" in failures[0]
    assert "21 de 22 escritas" in r.stderr

    written = sorted(p.relative_to(out) for p in out.rglob("*") if p.is_file())
    expected = sorted(p.relative_to(root).with_suffix(".bmp") for p in names)
    assert written == expected  # a mirror of the tree, every name with the format's suffix
    for source in names:
        target = out / source.relative_to(root).with_suffix(".bmp")
        reference = tmp_path / "reference.bmp"
        if source.suffix == ".png":
            tesel.write(reference, tesel.segment(tesel.read(source)))
        else:
            assert run_batch(source, reference).returncode == 0
        assert target.read_bytes() == reference.read_bytes(), source


def test_a_port_the_users_own_dashboard_holds_is_left_alone(tmp_path):
    import socket

    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "foto.bmp").write_bytes(bmp_bytes(picture(30, 20)))
    with socket.socket() as held:
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            held.bind(("127.0.0.1", 8787))
        except OSError:
            pass  # someone else's already: the run must leave it alone all the same
        held.listen()
        r = batch(tmp_path / "in", tmp_path / "out", "--workers", "1")
    assert r.returncode == 0, r.stderr
    assert "8787" not in r.stderr and "Warning" not in r.stderr, r.stderr
    assert (tmp_path / "out" / "foto.bmp").exists()


def test_results_in_another_format(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    r = batch(tmp_path / "in", tmp_path / "out", "--workers", "1", "--format", "PNG")
    assert r.returncode == 0, r.stderr
    assert os.listdir(tmp_path / "out") == ["x.png"]
    np.testing.assert_array_equal(
        tesel.read(tmp_path / "out" / "x.png"), tesel.segment(picture(25, 25))
    )


def test_a_second_run_into_a_folder_inside_the_input_takes_no_results_for_photographs(tmp_path):
    root = tmp_path / "in"
    root.mkdir()
    (root / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    for _ in range(2):
        r = batch(root, root / "out", "--workers", "1", "--grow-iterations", "3")
        assert r.returncode == 0, r.stderr
    assert sorted(os.listdir(root / "out")) == ["x.bmp"]
    np.testing.assert_array_equal(
        tesel.read(root / "out" / "x.bmp"), tesel.segment(picture(25, 25), grow_iterations=3)
    )


@pytest.mark.parametrize(
    "options,kwargs",
    [
        (["--method", "regions"], {"method": "regions"}),
        (["--method", "regions", "--grow-threshold", "0.3", "--join-threshold", "0.1"],
         {"method": "regions", "grow_threshold": 0.3, "join_threshold": 0.1}),
        (["--method", "tiles", "--join-iterations", "4"], {"join_iterations": 4}),
    ],
    ids=str,
)
def test_the_method_and_its_defaults_go_to_every_task(tmp_path, options, kwargs):
    root = tmp_path / "in"
    pictures = {f"{'a/' * (i % 2)}f{i}": picture(40 + 9 * i, 50, seed=i) for i in range(4)}
    for name, image in pictures.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / f"{name}.bmp").write_bytes(bmp_bytes(image))
    r = batch(root, tmp_path / "out", "--workers", "2", *options)
    assert r.returncode == 0, r.stderr
    for name, image in pictures.items():
        result = tesel.read(tmp_path / "out" / f"{name}.bmp")
        np.testing.assert_array_equal(result, tesel.segment(image, **kwargs), err_msg=name)
        if kwargs.get("method") == "regions":  # else the tiles method could pass for it
            assert not np.array_equal(result, tesel.segment(image, **{**kwargs, "method": "tiles"}))


@pytest.mark.parametrize(
    "args,words",
    [
        (["--method", "region"], '"tiles" o "regions"'),
        (["--format", "gif"], "gif"),
        (["--grow-threshold", "nan"], "grow_threshold"),
        (["--workers", "0"], "--workers"),
    ],
)
def test_bad_arguments_exit_2_before_any_work(tmp_path, args, words):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    r = batch(tmp_path / "in", tmp_path / "out", *args)
    assert r.returncode == 2 and words in r.stderr
    assert not (tmp_path / "out").exists()


def test_two_inputs_that_would_write_one_result_are_refused(tmp_path):
    (tmp_path / "in").mkdir()
    for name in ("x.bmp", "x.BMP"):
        (tmp_path / "in" / name).write_bytes(bmp_bytes(picture(25, 25)))
    r = batch(tmp_path / "in", tmp_path / "out")
    assert r.returncode == 2 and "mismo resultado" in r.stderr


def test_a_missing_input_folder_exits_2(tmp_path):
    r = batch(tmp_path / "nowhere", tmp_path / "out")
    assert r.returncode == 2 and "no es una carpeta" in r.stderr


@pytest.fixture(scope="module")
def running_cluster():
    """A scheduler with two spawned workers that is up before the command starts and stays up
    after it ends, as a cluster started with dask scheduler and dask worker."""
    import dask
    from distributed import LocalCluster

    with dask.config.set({"distributed.worker.multiprocessing-method": "spawn"}):
        cluster = LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=None,
            worker_dashboard_address=None,
        )
    yield cluster.scheduler_address
    cluster.close()


def test_two_runs_at_once_on_one_cluster_keep_their_own_results(tmp_path, running_cluster):
    # The same files at the same time with other settings into other folders: each run's tasks
    # are its own, however the scheduler names and shares what it is given.
    root = tmp_path / "in"
    root.mkdir()
    pictures = {f"f{i}": picture(40, 30 + i, seed=i) for i in range(12)}
    for name, image in pictures.items():
        (root / f"{name}.bmp").write_bytes(bmp_bytes(image))
    (root / "rota.bmp").write_bytes(bmp_bytes(picture(40, 40))[:-100])
    outputs = {grow: tmp_path / f"out{grow}" for grow in (2, 9)}
    runs = {
        grow: subprocess.Popen(
            [sys.executable, "-m", "tesel.batch", str(root), str(out), "--quiet",
             "--scheduler", running_cluster, "--grow-iterations", str(grow)],
            stderr=subprocess.PIPE,
            text=True,
            env=environment(),
        )
        for grow, out in outputs.items()
    }
    for grow, run in runs.items():
        _, stderr = run.communicate(timeout=300)
        assert run.returncode == 1, stderr
        assert "rota.bmp" in stderr and "faltan filas" in stderr
        assert "12 de 13 escritas" in stderr
    for grow, out in outputs.items():
        assert sorted(os.listdir(out)) == sorted(f"{name}.bmp" for name in pictures)
        for name, image in pictures.items():
            np.testing.assert_array_equal(
                tesel.read(out / f"{name}.bmp"), tesel.segment(image, grow_iterations=grow)
            )
    assert any(  # else the two runs could not tell one's results from the other's
        (outputs[2] / f"{n}.bmp").read_bytes() != (outputs[9] / f"{n}.bmp").read_bytes()
        for n in pictures
    )


def ppm_bytes(rgb: np.ndarray) -> bytes:
    h, w, _ = rgb.shape
    return b"P6\n%d %d\n255\n" % (w, h) + rgb.tobytes()


def gif_bytes(rgb: np.ndarray) -> bytes:
    """A GIF of the red channel over a grey palette, its LZW codes 9 bits wide with a clear code
    before the table would widen them."""
    h, w, _ = rgb.shape
    pixels = rgb[..., 0].reshape(-1).tolist()
    codes = []
    for start in range(0, len(pixels), 250):
        codes += [256] + pixels[start : start + 250]
    codes.append(257)
    bits = nbits = 0
    data = bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 9
        while nbits >= 8:
            data.append(bits & 255)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits)
    blocks = b"".join(bytes([len(data[i : i + 255])]) + data[i : i + 255]
                      for i in range(0, len(data), 255))
    palette = b"".join(bytes((i, i, i)) for i in range(256))
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0) + palette + b","
            + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x08" + blocks + b"\x00;")


def ico_bytes(png: bytes) -> bytes:
    """An icon file holding one PNG picture."""
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + png


def test_files_are_told_by_their_content_as_the_console_program_tells_them(tmp_path):
    root = tmp_path / "in"
    root.mkdir()
    png = tmp_path / "x.png"
    tesel.write(png, picture(30, 36, seed=5))
    photographs = {
        "animada.gif": gif_bytes(picture(33, 41, seed=1)),
        "retrato.ppm": ppm_bytes(picture(35, 29, seed=2)),
        "icono.ico": ico_bytes(png.read_bytes()),
        "sin-sufijo": bmp_bytes(picture(26, 31, seed=3)),  # no suffix, a BMP within
        "copia.dat": png.read_bytes(),
    }
    for name, data in photographs.items():
        (root / name).write_bytes(data)
    (root / "notas.txt").write_text("no es una foto")
    (root / "vacio").write_bytes(b"")
    os.mkfifo(root / "tuberia")  # no photograph's name: not opened, not waited for
    r = batch(root, tmp_path / "out", "--workers", "2")
    assert r.returncode == 0, r.stderr
    written = sorted(os.listdir(tmp_path / "out"))
    assert written == sorted(os.path.splitext(n)[0] + ".bmp" for n in photographs)
    for name in photographs:
        reference = tmp_path / "reference.bmp"
        assert run_batch(root / name, reference).returncode == 0, name
        result = tmp_path / "out" / (os.path.splitext(name)[0] + ".bmp")
        assert result.read_bytes() == reference.read_bytes(), name


@pytest.mark.parametrize(
    "head,taken",
    [
        (b"BM\x36\x00", True),
        (b"\xff\xd8\xff\xe0\x00\x10JFIF", True),
        (b"RIFF\x10\x00\x00\x00WEBPVP8 ", True),
        (b"II+\x00\x08\x00\x00\x00", True),  # BigTIFF: listed, with its reason if refused
        (b"P3\n2 2\n255\n", True),
        (b"/* XPM */\nstatic char", True),
        (b"#define a_width 8\n", True),
        (b"RIFF\x10\x00\x00\x00WAVEfmt ", False),
        (b"PK\x03\x04", False),
        (b"Photo", False),
        (b"#define VERSION 2\n", False),
        (b"", False),
    ],
    ids=repr,
)
def test_the_kinds_of_content_taken_for_photographs(head, taken):
    assert is_photograph(head) is taken


def tiff_claiming(width: int, height: int, packed: bool = False) -> bytes:
    """A grey TIFF whose header claims width × height pixels: a 122-byte one with no pixels, or
    (`packed`) one whose PackBits strip of 4 bytes is all there, as a bomb's would be."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 32773 if packed else 1),
               (262, 3, 1), (273, 4, 122 if packed else 8), (277, 3, 1), (278, 4, height),
               (279, 4, 4 if packed else width * height)]
    ifd = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHII", tag, kind, 1, value) if kind == 4
        else struct.pack("<HHIHH", tag, kind, 1, value, 0) for tag, kind, value in entries)
    head = b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0)
    return head + (b"\x81\x00\x81\x00" if packed else b"")


@contextlib.contextmanager
def scheduler(**config):
    """A scheduler alone, in this process, with the Dask settings given; its address and a
    client of it."""
    import dask
    from distributed import Client, LocalCluster

    with dask.config.set(config):
        cluster = LocalCluster(n_workers=0, processes=True, host="127.0.0.1",
                               dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
    try:
        with Client(cluster) as client:
            yield cluster.scheduler_address, client
    finally:
        cluster.close()


def start_worker(address: str, *options: str) -> subprocess.Popen:
    """A worker process of the scheduler at `address`, with no nanny to restart it, bounded to
    4 GB of address space so that a file decoded for want of a check cannot take the machine."""

    def bounded():
        limit = 4 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    return subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
         "--no-nanny", "--no-dashboard", *options],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        env=environment(TESEL_CPU_THREADS=1),
        preexec_fn=bounded,
    )


def run_on_scheduler(address, root, out, *options, timeout=300):
    return subprocess.Popen(
        [sys.executable, "-m", "tesel.batch", str(root), str(out), "--quiet",
         "--scheduler", address, *map(str, options)],
        stderr=subprocess.PIPE,
        text=True,
        env=environment(),
    )


def test_files_refused_from_their_headers_are_listed_with_the_reasons_no_lost_worker(tmp_path):
    # A worker that may hold 600 MB: files that would take more are refused from their headers
    # before a pixel is decoded, with the programs' reasons, and the worker lives on.
    root = tmp_path / "in"
    root.mkdir()
    refused = {
        "enorme.tif": (tiff_claiming(60000, 60000), "demasiados píxeles"),
        "grande.tif": (tiff_claiming(16000, 16000, packed=True),
                       "No hay memoria suficiente para segmentar"),
    }
    for name, (data, _) in refused.items():
        (root / name).write_bytes(data)
    (root / "foto.bmp").write_bytes(bmp_bytes(picture(40, 50)))
    with scheduler() as (address, client):
        worker = start_worker(address, "--memory-limit", "600MB")
        try:
            client.wait_for_workers(1, timeout=60)
            run = run_on_scheduler(address, root, tmp_path / "out")
            _, stderr = run.communicate(timeout=300)
            assert worker.poll() is None, "the worker died"
        finally:
            worker.kill()
            worker.wait()
    assert run.returncode == 1, stderr
    lines = stderr.splitlines()
    for name, (_, words) in refused.items():
        assert [line for line in lines if name in line and words in line], (name, stderr)
    assert "1 de 3 escritas" in stderr and "KilledWorker" not in stderr
    assert os.listdir(tmp_path / "out") == ["foto.bmp"]


def test_a_scheduler_that_cannot_be_reached_is_one_line_and_status_3(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        refusing = f"tcp://127.0.0.1:{closed.getsockname()[1]}"  # bound, never listening
        with socket.socket() as silent:
            silent.bind(("127.0.0.1", 0))
            silent.listen(0)  # takes connections and never answers
            quiet = f"tcp://127.0.0.1:{silent.getsockname()[1]}"
            cases = [
                (refusing, os.strerror(errno.ECONNREFUSED)),
                (quiet, "no responde como un planificador de Dask en 1 s"),
                ("tcp://nadie.invalid:8786", ""),
            ]
            for address, reason in cases:
                started = time.monotonic()
                r = batch(tmp_path / "in", tmp_path / "out", "--scheduler", address,
                          "--timeout", "1")
                assert r.returncode == 3, (address, r.stderr)
                assert r.stderr.startswith(
                    f"tesel.batch: no se puede conectar con el planificador {address}: {reason}"
                ), r.stderr
                assert r.stderr.count("\n") == 1, r.stderr
                assert time.monotonic() - started < 20, address
    assert not (tmp_path / "out").exists()


def test_a_scheduler_address_dask_cannot_read_is_a_bad_argument(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    r = batch(tmp_path / "in", tmp_path / "out", "--scheduler", "ftp://host:21")
    assert r.returncode == 2 and "--scheduler" in r.stderr and "ftp" in r.stderr


@pytest.mark.parametrize("value", ["0", "-1", "nan", "inf"])
def test_a_timeout_must_be_some_seconds(tmp_path, value):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    r = batch(tmp_path / "in", tmp_path / "out", "--timeout", value)
    assert r.returncode == 2 and "--timeout" in r.stderr


def test_workers_without_a_usable_device_are_one_line_and_status_3(tmp_path):
    root = tmp_path / "in"
    root.mkdir()
    for i in range(3):
        (root / f"x{i}.bmp").write_bytes(bmp_bytes(picture(25, 25, seed=i)))
    platform = tmp_path / "platform.txt"
    platform.write_text("driver 0\n")  # a machine with no driver: no device at all
    r = subprocess.run(
        [sys.executable, "-m", "tesel.batch", str(root), str(tmp_path / "out"), "--workers", "1"],
        capture_output=True, text=True, env=environment(TESEL_GPU_PLATFORM=platform), timeout=300,
    )
    assert r.returncode == 3, r.stderr
    assert r.stderr == (
        "tesel.batch: no hay ningún dispositivo utilizable (tesel.report() dice por qué)\n"
    )


def test_a_scheduler_with_no_worker_is_one_line_and_status_3(tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "x.bmp").write_bytes(bmp_bytes(picture(25, 25)))
    with scheduler() as (address, _):
        r = batch(tmp_path / "in", tmp_path / "out", "--scheduler", address, "--timeout", "1")
    assert r.returncode == 3, r.stderr
    assert r.stderr == (
        f"tesel.batch: el planificador {address} no tiene ningún trabajador (se ha esperado 1 s)\n"
    )


def processing_on(client, worker_address) -> int:
    return len(client.processing().get(worker_address, ()))


@pytest.mark.parametrize("allowed_failures", [3, 0])
def test_workers_gone_in_the_middle_of_a_run(tmp_path, allowed_failures):
    # The only worker is stopped with a task in hand, then killed. With retries left the task
    # waits for a worker that never comes: one line after --timeout, status 3. With none, the
    # task failed: its file is listed with what is known of why, status 1.
    root = tmp_path / "in"
    root.mkdir()
    (root / "foto.bmp").write_bytes(bmp_bytes(picture(40, 40)))
    with scheduler(**{"distributed.scheduler.allowed-failures": allowed_failures}) as (
        address, client):
        worker = start_worker(address)
        try:
            client.wait_for_workers(1, timeout=60)
            (worker_address,) = client.scheduler_info()["workers"]
            os.kill(worker.pid, signal.SIGSTOP)
            run = run_on_scheduler(address, root, tmp_path / "out", "--timeout", 1.5)
            deadline = time.monotonic() + 60
            while not processing_on(client, worker_address) and time.monotonic() < deadline:
                time.sleep(0.02)
        finally:
            worker.kill()
            worker.wait()
        _, stderr = run.communicate(timeout=120)
    if allowed_failures:
        assert run.returncode == 3, stderr
        assert stderr == (
            f"tesel.batch: el planificador {address} se ha quedado sin trabajadores (se ha "
            "esperado 1.5 s)\n"
        )
    else:
        assert run.returncode == 1, stderr
        line = f"tesel.batch: {root / 'foto.bmp'}: la tarea no terminó: el proceso de su trabajador"
        assert stderr.startswith(line) and "KilledWorker" not in stderr, stderr


def test_a_scheduler_lost_in_the_middle_of_a_run_is_one_line_and_status_3(tmp_path):
    import json

    from distributed import Client

    root = tmp_path / "in"
    root.mkdir()
    (root / "foto.bmp").write_bytes(bmp_bytes(picture(40, 40)))
    found = tmp_path / "scheduler.json"
    lone = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
         "--port", "0", "--no-dashboard", "--scheduler-file", str(found)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment(),
    )
    worker = None
    try:
        deadline = time.monotonic() + 60
        while not found.exists() or not found.read_text().strip():
            assert time.monotonic() < deadline and lone.poll() is None
            time.sleep(0.05)
        address = json.loads(found.read_text())["address"]
        with Client(address, timeout=60) as client:
            worker = start_worker(address)
            client.wait_for_workers(1, timeout=60)
            os.kill(worker.pid, signal.SIGSTOP)  # the task stays in its hands
            run = run_on_scheduler(address, root, tmp_path / "out", "--timeout", 1)
            while not client.processing().get(next(iter(client.scheduler_info()["workers"]))):
                assert time.monotonic() < deadline
                time.sleep(0.02)
            lone.kill()
            _, stderr = run.communicate(timeout=120)
    finally:
        lone.kill()
        lone.wait()
        if worker is not None:
            worker.kill()
            worker.wait()
    assert run.returncode == 3, stderr
    assert stderr == f"tesel.batch: se ha perdido la conexión con el planificador {address}\n"


def test_results_are_let_go_as_each_file_is_written(tmp_path):
    # A worker stopped half-way through, with a task in hand, then killed, takes the results it
    # held with it; those the client had counted must not be computed again (a file written
    # again gets a new inode).
    root = tmp_path / "in"
    root.mkdir()
    for i in range(60):
        (root / f"f{i:02}.bmp").write_bytes(bmp_bytes(picture(120, 160, seed=i)))
    out = tmp_path / "out"
    with scheduler() as (address, client):
        workers = [start_worker(address) for _ in range(2)]
        try:
            client.wait_for_workers(2, timeout=60)
            run = run_on_scheduler(address, root, out)
            deadline = time.monotonic() + 120
            while len(os.listdir(out) if out.exists() else ()) < 20 and run.poll() is None:
                assert time.monotonic() < deadline
                time.sleep(0.005)
            os.kill(workers[1].pid, signal.SIGSTOP)
            before = {p.name: p.stat().st_ino for p in out.iterdir() if p.suffix == ".bmp"}
            time.sleep(0.3)  # for the client to count them
            workers[1].kill()
            _, stderr = run.communicate(timeout=300)
        finally:
            for w in workers:
                w.kill()
                w.wait()
    assert run.returncode == 0, stderr
    assert len(os.listdir(out)) == 60
    again = [name for name, inode in before.items() if (out / name).stat().st_ino != inode]
    # The stopped worker may have written the files of the two tasks it is given at a time (its
    # thread's and the next) without having said so yet: those were not done, and are done again.
    assert len(again) <= 2, again
