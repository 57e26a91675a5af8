"""Calibration uploads, log relay, disk memory and burst mode of an
acquisition module, seen from a client: files written with astropy reach
the simulated process with the bytes expected ("uploads" answers size,
sync state and FNV-1a hash); a frame too large for the process's buffer is
tolerated, BITPIX 8 refused with the name kept, "none" clears; the log relay
puts the process's lines into the server's output; diskcreat/diskdel make
and remove the extension file; DET.ACQ.BURST.NUM switches to the burst
program and back."""

import os
import re
import shutil
import time

import numpy
import pytest

fits = pytest.importorskip("astropy.io.fits")

ONE_MODULE = "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config")


def start(launch, workdir, verbose="1"):
    path = workdir / "acq.cfg"
    path.write_text(ONE_MODULE)
    shutil.copy(os.path.join(CONFIG, "jnrkdd.uus"), workdir)
    server = launch("-v", verbose, "-sim", "-cfg", path)
    assert server.command("online") == (True, "OK")
    # The files and directories below are named by path: a logged-in
    # client's to name.
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def acqcmd(server, command):
    """The process's answer without the module prefix acqcmd puts in front."""
    ok, text = server.command(f"acqcmd 1 {command}")
    return ok, re.sub(r"^ 1: ", "", text)


def uploads(server):
    ok, text = acqcmd(server, "uploads")
    assert ok, text
    return text


def write(workdir, name, array):
    path = str(workdir / name)
    fits.PrimaryHDU(array).writeto(path, overwrite=True)
    return path


def pid_of(server):
    ok, text = server.command("acqinfo 1")
    assert ok, text
    return int(re.search(r"PID:\s+(\d+)", text).group(1))


def child_cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().replace(b"\0", b" ").decode()


def wait_output(server, text, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if text in server.stdout_text():
            return True
        time.sleep(0.05)
    return False


# (keyword, buffer id, numpy type, what the process must receive)
CASES = [
    ("DARK", 4, numpy.int16, numpy.float32),
    ("DARK", 4, numpy.int32, numpy.float32),
    ("DARK", 4, numpy.float32, numpy.float32),
    ("FLAT", 1, numpy.int16, numpy.float32),
    ("FLAT", 1, numpy.float64, numpy.float64),
    ("BPIXMASK", 2, numpy.int16, numpy.int16),
    ("BPIXMASK", 2, numpy.int32, numpy.int32),
]


def test_uploads_send_the_expected_bytes(launch, workdir):
    server = start(launch, workdir)
    for key, ident, dtype, sent in CASES:
        array = (numpy.arange(64 * 32).reshape(32, 64) * 3 - 700).astype(dtype)
        path = write(workdir, f"{key}_{numpy.dtype(dtype).name}.fits", array)
        assert server.command(f"setup DET.ACQ1.{key} {path}") == (True, "OK"), key
        expected = array.astype(sent).astype(numpy.dtype(sent).newbyteorder("<")).tobytes()
        line = f"id={ident} bytes={len(expected)} synced=1 fnv={fnv(expected):016x}"
        assert line in uploads(server).splitlines(), (key, dtype, uploads(server))
        assert server.command(f"status DET.ACQ1.{key}") == (True, f'DET.ACQ1.{key} "{path}"')


def test_bad_files_none_no_room_and_relaunch(launch, workdir):
    server = start(launch, workdir, verbose="2")
    good = write(workdir, "flat.fits", numpy.ones((16, 16), dtype=numpy.float32))
    assert server.command(f"setup DET.ACQ1.FLAT {good}") == (True, "OK")
    bad = write(workdir, "b8.fits", numpy.ones((16, 16), dtype=numpy.uint8))
    ok, text = server.command(f"setup DET.ACQ1.FLAT {bad}")
    assert not ok and "format BITPIX=8 is not supported" in text, text
    assert server.command("status DET.ACQ1.FLAT") == (True, f'DET.ACQ1.FLAT "{good}"')
    # Larger than the 4 bytes per pixel the process reserves: tolerated.
    big = write(workdir, "big.fits", numpy.ones((256, 256), dtype=numpy.float64))
    assert server.command(f"setup DET.ACQ1.DARK {big}") == (True, "OK")
    assert wait_output(server, "not enough space reserved (size = 524288 bytes)")
    # A relaunch uploads the remembered flat field again.
    assert server.command("acqproc 1 relaunch") == (True, "OK")
    assert "id=1 bytes=1024 synced=1" in uploads(server)
    # An injected refusal is tolerated as well.
    assert server.command("acqcmd 1 fault answer UploadBuf 402")[0]
    assert server.command(f"setup DET.ACQ1.FLAT {good}") == (True, "OK")
    # "none" clears the name.
    assert server.command("setup DET.ACQ1.DARK none") == (True, "OK")
    assert server.command("status DET.ACQ1.DARK") == (True, 'DET.ACQ1.DARK ""')


def test_log_relay(launch, workdir):
    server = start(launch, workdir, verbose="3")
    assert server.command("setup DET.ACQ1.DEBUG T") == (True, "OK")
    assert server.command("status DET.ACQ1.DEBUG") == (True, "DET.ACQ1.DEBUG T")
    assert server.command("setup DET.ACQ1.DEBUG T") == (True, "OK")
    assert server.command("acqproc 1 relaunch") == (True, "OK")
    assert " -v" in child_cmdline(pid_of(server))
    assert server.command("acqcmd 1 log zynpp: hello")[0]
    assert server.command("acqcmd 1 log other")[0]
    assert wait_output(server, "ACQ1:zynpp: hello")
    assert wait_output(server, "ACQ1:other")
    ok, text = server.command("setup DET.ACQ1.DEBUG F")
    assert not ok and "acquisition module is not in idle state" in text, text
    assert server.command("status DET.ACQ1.DEBUG") == (True, "DET.ACQ1.DEBUG T")


def test_disk_memory(launch, workdir):
    server = start(launch, workdir)
    first, other = workdir / "dm1", workdir / "dm2"
    first.mkdir()
    other.mkdir()
    assert server.command(f"setup DET.ACQ1.DMPATH {first}") == (True, "OK")
    assert server.command("diskcreat 1 2") == (True, "OK")
    assert os.path.getsize(first / "zyndm1.dat") == 2 * 1048576
    assert server.command("status DET.ACQ1.DMSIZE") == (True, "DET.ACQ1.DMSIZE 2")
    assert server.command(f"setup DET.ACQ1.DMPATH {other}") == (True, "OK")
    assert not (first / "zyndm1.dat").exists()
    assert os.path.getsize(other / "zyndm1.dat") == 2 * 1048576
    for bad in (f"{other};touch", "relative/dir"):
        ok, text = server.command(f"setup DET.ACQ1.DMPATH {bad}")
        assert not ok and "invalid path name" in text, text
    assert server.command("setup DET.ACQ1.DISKMEM T") == (True, "OK")
    assert f" -di 1 -dp {other}" in child_cmdline(pid_of(server))
    assert acqcmd(server, "diskmem") == (True, f"disk memory {other}/zyndm1.dat 2 MB")
    assert server.command("diskdel") == (True, "OK")
    assert not (other / "zyndm1.dat").exists()
    assert server.command("status DET.ACQ1.DMSIZE") == (True, "DET.ACQ1.DMSIZE 0")
    assert server.command("diskcreat") == (False, "missing parameter")
    assert server.command("diskcreat 5 1") == (False, "acquisition module index out of range [0,1]")
    # Neither a typo nor a negative size may delete every module's extension.
    assert server.command("diskcreat 1 2") == (True, "OK")
    assert server.command("diskdel x1") == (False, "invalid index <x1>")
    assert server.command("diskcreat -3") == (False, "invalid size <-3>")
    assert os.path.getsize(other / "zyndm1.dat") == 2 * 1048576


def test_burst_mode(launch, workdir):
    server = start(launch, workdir)
    assert server.command("setup DET.ACQ.BURST.NUM 100") == (True, "OK")
    assert "zynppBurst" in child_cmdline(pid_of(server))
    assert server.command("status DET.ACQ1.BURST.NUM") == (True, "DET.ACQ1.BURST.NUM 100")
    pid = pid_of(server)
    assert server.command("setup DET.ACQ.BURST.NUM 20") == (True, "OK")
    assert pid_of(server) == pid
    assert server.command("setup DET.ACQ.BURST.NUM 0") == (True, "OK")
    assert "zynppBurst" not in child_cmdline(pid_of(server))
    assert server.command("setup DET.ACQ.BURST.NUM -50") == (True, "OK")
    assert " -burst 50" in child_cmdline(pid_of(server))
