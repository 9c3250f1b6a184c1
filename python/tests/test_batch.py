"""python -m tesel.batch on a two-worker local cluster: every photograph of a folder tree into a
mirror of it, the console program's bytes, either method with its own defaults, a broken file
listed with its reason while the others are written."""

import os
import subprocess
import sys

import numpy as np
import pytest

import tesel
from conftest import bmp_bytes, environment, picture, run_batch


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
