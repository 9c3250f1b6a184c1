"""tesel.read and tesel.write are the programs' reader and writer, with their reasons as Python
exceptions; devices() and report() say what tesel-batch says; nothing here loads Qt."""

import errno
import os
import socket
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import tesel
import tesel.batch as tesel_batch
from conftest import bmp_bytes, environment, photo_file, picture, run_batch


def test_read_gives_rgb_rows_top_down(tmp_path):
    rgb = picture(13, 7)
    (tmp_path / "a.bmp").write_bytes(bmp_bytes(rgb))
    image = tesel.read(tmp_path / "a.bmp")
    assert image.dtype == np.uint8 and image.flags.c_contiguous
    np.testing.assert_array_equal(image, rgb)


@pytest.mark.parametrize("width", [1, 2, 3, 4, 5])
def test_write_then_read_keeps_every_pixel_and_writes_the_programs_file(tmp_path, width):
    rgb = picture(3, width, seed=width)
    tesel.write(tmp_path / "a.bmp", rgb)
    assert (tmp_path / "a.bmp").read_bytes() == bmp_bytes(rgb)  # padding zero, 96 dpi
    np.testing.assert_array_equal(tesel.read(tmp_path / "a.bmp"), rgb)
    tesel.write(str(tmp_path / "no-suffix"), rgb)  # no suffix: BMP, as the programs do
    assert (tmp_path / "no-suffix").read_bytes() == bmp_bytes(rgb)


def test_paths_may_be_str_bytes_or_path_like(tmp_path):
    rgb = picture(5, 6)
    for name in (str(tmp_path / "s.bmp"), os.fsencode(tmp_path / "b.bmp"), tmp_path / "p.bmp"):
        tesel.write(name, rgb)
        np.testing.assert_array_equal(tesel.read(name), rgb)


def test_a_write_replaces_the_file_whole(tmp_path):
    target = tmp_path / "out.bmp"
    target.write_bytes(b"old")
    tesel.write(target, picture(4, 4))
    assert target.read_bytes() == bmp_bytes(picture(4, 4))
    assert sorted(os.listdir(tmp_path)) == ["out.bmp"]  # no temporary file left


def broken_files(tmp_path):
    whole = bmp_bytes(picture(10, 10))
    png = b"\x89PNG\r\n\x1a\n" + bytes(100)
    cases = {  # the record's own reason where the record refuses it as broken
        "cut short": (whole[:-31], "faltan filas"),
        "a broken PNG": (png, None),
        "an 8-bit BMP without its palette": (whole[:28] + b"\x08" + whole[29:], None),
        "a compressed BMP of nonsense": (whole[:30] + b"\x01" + whole[31:], None),
        "empty": (b"", "formato admitido"),
    }
    for name, (data, _) in cases.items():
        (tmp_path / f"{name}.bmp").write_bytes(data)
    return {name: (tmp_path / f"{name}.bmp", words) for name, (_, words) in cases.items()}


BROKEN = [
    "cut short",
    "a broken PNG",
    "an 8-bit BMP without its palette",
    "a compressed BMP of nonsense",
    "empty",
]


@pytest.mark.parametrize("case", BROKEN)
def test_a_file_the_programs_refuse_is_a_value_error_with_their_reason(tmp_path, case):
    path, words = broken_files(tmp_path)[case]
    with pytest.raises(ValueError, match=words or "") as refused:
        tesel.read(path)
    assert str(refused.value)
    if case == "cut short":  # the record's refusal: the console program gives the same reason
        r = run_batch(path, tmp_path / "out.bmp")
        assert r.returncode == 1
        assert str(refused.value) in r.stderr.decode()


@pytest.mark.parametrize("suffix", [".png", ".tif", ".tiff", ".webp", ".jpg", ".jpeg"])
def test_other_formats_are_written_by_suffix_and_read_back(tmp_path, suffix):
    rgb = picture(37, 53)
    tesel.write(tmp_path / f"a{suffix}", rgb)
    back = tesel.read(tmp_path / f"a{suffix}")
    assert back.shape == rgb.shape and back.dtype == np.uint8
    if suffix in (".png", ".tif", ".tiff"):  # lossless
        np.testing.assert_array_equal(back, rgb)
    else:
        assert np.abs(back.astype(int) - rgb).mean() < 8


def test_a_png_of_a_photograph_segments_to_the_bmps_result(tmp_path):
    photo = tesel.read(photo_file(tmp_path))
    tesel.write(tmp_path / "photo.png", photo)
    from_png = tesel.read(tmp_path / "photo.png")
    np.testing.assert_array_equal(tesel.segment(from_png), tesel.segment(photo))


SYSTEM_FAILURES = [
    ("read", "missing.bmp", FileNotFoundError, errno.ENOENT),
    ("read", ".", IsADirectoryError, errno.EISDIR),
    ("write", "no-such-folder/out.bmp", FileNotFoundError, errno.ENOENT),
    ("write", ".", IsADirectoryError, errno.EISDIR),
]


@pytest.mark.parametrize("call,name,kind,number", SYSTEM_FAILURES, ids=lambda c: str(c))
def test_files_the_system_refuses_are_os_errors_with_its_reason(tmp_path, call, name, kind, number):
    path = tmp_path / name
    with pytest.raises(kind) as failed:
        if call == "read":
            tesel.read(path)
        else:
            tesel.write(path, picture(4, 4))
    assert failed.value.errno == number
    assert failed.value.filename == str(path)
    assert os.strerror(number) in failed.value.strerror


def test_a_device_or_a_pipe_is_written_as_a_stream_with_the_systems_reason(tmp_path):
    image = picture(9, 7)
    with pytest.raises(OSError) as failed:
        tesel.write("/dev/full", image)
    assert failed.value.errno == errno.ENOSPC and failed.value.filename == "/dev/full"
    assert os.strerror(errno.ENOSPC) in failed.value.strerror
    tesel.write("/dev/null", image)

    # A pipe's reader gets the bytes the file would hold, in the format of the name's suffix.
    tesel.write(tmp_path / "file.png", image)
    pipe = tmp_path / "pipe.png"
    os.mkfifo(pipe)
    got = []
    reader = threading.Thread(target=lambda: got.append(pipe.read_bytes()))
    reader.start()
    tesel.write(pipe, image)
    reader.join(30)
    assert got == [(tmp_path / "file.png").read_bytes()]

    # A socket has no file to write and no error of the system's to tell.
    with socket.socket(socket.AF_UNIX) as held:
        held.bind(str(tmp_path / "socket.bmp"))
        with pytest.raises(tesel.ImageFileError, match="no es un archivo normal"):
            tesel.write(tmp_path / "socket.bmp", image)


def test_an_unwritable_folder_is_a_permission_error(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root writes anywhere")
    os.chmod(tmp_path, 0o500)
    try:
        with pytest.raises(PermissionError):
            tesel.write(tmp_path / "out.bmp", picture(4, 4))
    finally:
        os.chmod(tmp_path, 0o700)


def test_a_format_that_cannot_be_written_is_refused_before_anything_is_written(tmp_path):
    with pytest.raises(ValueError):
        tesel.write(tmp_path / "out.gif", picture(4, 4))
    assert not os.listdir(tmp_path)


def test_a_name_that_is_no_file_name_is_a_type_error():
    with pytest.raises(TypeError, match="nombre de archivo"):
        tesel.read(42)


def test_devices_and_report_say_what_the_console_program_says():
    listed = run_batch("--devices").stdout.decode()
    assert [f"{d.number}\t{d.name}" for d in tesel.devices()] == listed.splitlines()
    assert tesel.report() == run_batch("--report").stdout.decode()


def python(code, cwd, **env):
    """Runs `code` in a fresh interpreter with the module, in `cwd`, with `env` in its
    environment."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        cwd=cwd,
        env=environment(**env),
        timeout=120,
    )


def test_without_a_usable_device_segment_is_a_runtime_error(tmp_path):
    platform = tmp_path / "platform.txt"
    platform.write_text("driver 0\n")
    r = python(
        """
        import numpy, tesel
        assert tesel.devices() == []
        assert "FAIL" in tesel.report() or "no" in tesel.report()
        tesel.write("x.bmp", numpy.zeros((4, 4, 3), numpy.uint8))  # files need no device
        assert tesel.read("x.bmp").shape == (4, 4, 3)
        try:
            tesel.segment(numpy.zeros((30, 30, 3), numpy.uint8))
        except RuntimeError as e:
            print(e)
        """,
        cwd=tmp_path,
        TESEL_GPU_PLATFORM=platform,
    )
    assert r.returncode == 0, r.stderr
    assert "no hay ningún dispositivo utilizable" in r.stdout


def test_the_module_loads_no_qt(tmp_path):
    r = python(
        f"""
        import tesel
        image = tesel.read({str(photo_file(tmp_path))!r})
        tesel.write("qt-check.bmp", tesel.segment(image))
        tesel.report(); tesel.devices()
        maps = open("/proc/self/maps").read()
        print("Qt" in maps)
        """,
        cwd=tmp_path,
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "False"


def tiff_claiming(width, height):
    """A 122-byte TIFF whose one grey strip is said to hold width x height samples."""
    import struct

    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1),
               (273, 4, 122), (277, 3, 1), (278, 4, height), (279, 4, width * height)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        ifd += struct.pack("<HHI", tag, kind, 1)
        ifd += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
    ifd += struct.pack("<I", 0)
    return b"II*\x00" + struct.pack("<I", 8) + ifd + bytes(122 - 8 - len(ifd))


HOSTILE = {  # the console program's reasons, checked from the header before anything is decoded
    "a TIFF claiming 60000 x 60000": (tiff_claiming(60000, 60000), "demasiados píxeles"),
    "a TIFF claiming 30000 x 30000": (tiff_claiming(30000, 30000), "faltan filas"),
    "an 8-bit BMP cut short": (lambda whole: whole[:28] + b"\x08" + whole[29:200],
                               "El archivo está incompleto"),
}


@pytest.mark.parametrize("case", list(HOSTILE))
def test_read_and_segment_file_check_every_header_as_the_programs_do(tmp_path, case):
    data, words = HOSTILE[case]
    if callable(data):
        data = data(bmp_bytes(picture(40, 40)))
    path = tmp_path / "hostile.tif"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=words) as refused:
        tesel.read(path)
    reason = tesel_batch.segment_file(str(path), str(tmp_path / "out.bmp"), (None,) * 4)
    assert reason == str(refused.value)
    assert not (tmp_path / "out.bmp").exists()
    r = run_batch(path, tmp_path / "out.bmp")
    assert r.returncode == 1
    assert str(refused.value) in r.stderr.decode()
