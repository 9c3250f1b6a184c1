"""Calls from several Python threads run at once, each on an engine of its own, with its own
current device: results are those of one thread alone, and one thread's device choice never
reaches another's work."""

import os
import subprocess
import sys
import textwrap
import threading

import numpy as np

import tesel
from conftest import environment, picture


def run_in_threads(work, count):
    """Runs work(i) on `count` threads started together; returns their results or raises the
    first failure."""
    start = threading.Barrier(count)
    results, errors = [None] * count, []

    def body(i):
        try:
            start.wait()
            results[i] = work(i)
        except BaseException as e:  # reported by the caller
            errors.append(e)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def test_two_threads_at_once_get_what_one_thread_gets():
    images = [picture(240, 320, seed=1), picture(333, 211, seed=2)]
    params = [{}, {"grow_threshold": 0.1, "join_iterations": 9}]
    expected = [tesel.segment(img, **p) for img, p in zip(images, params)]

    def work(i):
        return [tesel.segment(images[i], **params[i]) for _ in range(6)]

    for i, runs in enumerate(run_in_threads(work, 2)):
        for r in runs:
            np.testing.assert_array_equal(r, expected[i])


def test_threads_that_take_maps_of_one_size_get_what_one_thread_gets():
    # Maps of one size let go by one thread are taken up by the next call of any thread.
    images = [picture(150, 170, seed=s) for s in (3, 4)]
    calls = [
        lambda img: tesel.regions(img),
        lambda img: tesel.segment_regions(img)[1],
        lambda img: tesel.regions(img, method="tiles"),
        lambda img: tesel.segment_regions(img, method="regions")[1],
    ]
    expected = [[call(img) for img in images] for call in calls]

    def work(i):
        return [calls[i](images[k % 2]) for k in range(8)]

    for i, runs in enumerate(run_in_threads(work, len(calls))):
        for k, r in enumerate(runs):
            np.testing.assert_array_equal(r, expected[i][k % 2])


def test_the_engine_releases_the_gil():
    # While one thread segments a large picture, another keeps running Python code.
    big = picture(1500, 2000)
    ticks = []
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks.append(1)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = len(ticks)
        tesel.segment(big)
        during = len(ticks) - before
    finally:
        done.set()
        counter.join()
    assert during > 1000


def test_each_thread_keeps_its_own_device(tmp_path):
    # Two devices: the second grants too little shared memory to merge this picture's tiles, so
    # a run that landed on it by another thread's choice would fail.
    platform = tmp_path / "platform.txt"
    platform.write_text(
        'driver 4000\n'
        'device name="Grande" major=2 minor=0 multiprocessors=4 sharedmem=65536\n'
        'device name="Chico" major=2 minor=0 multiprocessors=2 sharedmem=4096\n'
    )
    code = textwrap.dedent(
        """
        import sys, threading
        import numpy, tesel
        sys.path.insert(0, sys.argv[1])
        from test_threads import run_in_threads
        image = numpy.full((400, 400, 3), 90, numpy.uint8)

        def work(i):
            outcomes = []
            for _ in range(8):
                try:
                    tesel.segment(image, device=i)
                    outcomes.append("ok")
                except RuntimeError:
                    outcomes.append("failed")
            return outcomes

        big, small = run_in_threads(work, 2)
        print(big.count("ok"), small.count("failed"))
        tesel.segment(image)  # device=None: the best one again
        """
    )
    r = subprocess.run(
        [sys.executable, "-c", code, os.path.dirname(os.path.abspath(__file__))],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        env=environment(TESEL_GPU_PLATFORM=platform),
        timeout=120,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["8", "8"]


def test_a_thread_setting_that_gives_no_threads_is_a_value_error(tmp_path):
    # The module loads; the first call that needs the device refuses it, and so does every call
    # after it, naming the variable and what it holds.
    code = textwrap.dedent(
        """
        import numpy, tesel
        image = numpy.full((40, 40, 3), 90, numpy.uint8)
        for call in (lambda: tesel.segment(image), tesel.devices, tesel.report,
                     lambda: tesel.regions(image)):
            try:
                call()
                print("taken")
            except ValueError as e:
                print(str(e).replace(" ", "_"))
        """
    )
    for value in ("abc", "0", "-3", "2x", "", "99999999999999999999"):
        r = subprocess.run(
            [sys.executable, "-c", code],
            capture_output=True,
            text=True,
            cwd=tmp_path,
            env=environment(TESEL_CPU_THREADS=value),
            timeout=60,
        )
        assert r.returncode == 0, (value, r.stderr)
        lines = r.stdout.split()
        assert len(lines) == 4, (value, r.stdout)
        for line in lines:
            assert line.startswith(f'TESEL_CPU_THREADS="{value}"_no_es_un_número_de_hilos'), line
    # A positive integer is taken as it always was.
    r = subprocess.run(
        [sys.executable, "-c", "import tesel; print(tesel._tesel.cpu_threads())"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        env=environment(TESEL_CPU_THREADS="3"),
        timeout=60,
    )
    assert (r.returncode, r.stdout) == (0, "3\n"), r.stderr
