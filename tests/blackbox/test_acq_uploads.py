"""Calibration uploads, log relay, disk memory and burst mode of an
acquisition module, seen from a client: files written with astropy reach
the simulated process with the bytes expected ("uploads" answers size,
sync state and FNV-1a hash); a frame too large for the process's buffer is
tolerated, BITPIX 8 refused with the name kept, "none" clears; the log relay
puts the process's lines into the server's output; diskcreat/diskdel make
and remove the extension file; DET.ACQ.BURST.NUM switches to the burst
program and back.

Calibration frames at work on the demo system: the stored DIT frames are
the process's pattern with the dark frame subtracted, divided by the flat
field and the mask's pixels set to 0, rounded and clipped to the pixel type
(computed here with numpy from the files written), for each frame alone,
all three, the three on float, int16 and int32 frames; cleared frames, a
frame of another size and one too large for the process leave the pattern
as it is, and the process says which it applies.
Values the process keeps without acting on them reach it: a sequencer
program's payload through the relaunch it causes, the configured join
delay, DET.ACQ1.BURST.SKIP."""

import os
import re
import shutil

import numpy
import pytest

import zyndcsclient as zc
from conftest import demo_online

fits = pytest.importorskip("astropy.io.fits")

ONE_MODULE = "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config")


def start(launch, workdir, verbose="1", extra=""):
    path = workdir / "acq.cfg"
    path.write_text(ONE_MODULE + extra)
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
    assert server.wait_output("not enough space reserved (size = 524288 bytes)")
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
    assert server.wait_output("ACQ1:zynpp: hello")
    assert server.wait_output("ACQ1:other")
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


# ---- calibration frames applied to the stored frames ----

SIDE = 16  # the demo process's frame: 16 x 16 pixels, stored whole
PIXEL_RANGES = {7: (0, 65535), 3: (-32768, 32767), 4: (-2**31, 2**31 - 1)}


def calib_demo(launch, workdir):
    """The demo system online with a data directory of its own, logged in
    (the calibration files are named by path); returns (server, data dir)."""
    dataroot = workdir / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    server = demo_online(launch, workdir, "zyndcsDemo", env={"DATAROOT": str(dataroot)})
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server, dataroot / "data"


def calib_arrays():
    """Dark (int32: the server sends it as floats), flat (float32, with a 0
    and negative values) and mask (int16) of the frame's size."""
    y, x = numpy.mgrid[0:SIDE, 0:SIDE]
    dark = (300 + (7 * x + 3 * y) % 50 * 250).astype(numpy.int32)
    flat = (0.5 + ((x + 2 * y) % 7) * 0.25).astype(numpy.float32)
    flat[2, 3] = 0.0
    flat[5, 1:4] = -1.5
    mask = numpy.zeros((SIDE, SIDE), dtype=numpy.int16)
    mask[0, 0] = 1
    mask[4, 9] = -1
    mask[15, 15] = 7
    return {"DARK": dark, "FLAT": flat, "BPIXMASK": mask}


def pattern_of(counter, dtype):
    """The process's pixel values of frame `counter` as its pixel type holds them."""
    y, x = numpy.mgrid[0:SIDE, 0:SIDE].astype(numpy.int64)
    values = (((x + y * SIDE + counter * 7919) % 65521) * 40503) % 65521
    if dtype == 3:
        return values.astype(numpy.uint16).view(numpy.int16).astype(numpy.float64)
    return values.astype(numpy.float64)


def calibrated(values, dtype, frames):
    """The pixels the process must send: (value - dark) / flat in double,
    0 where that is no finite number and where the mask is set; integers
    rounded to the nearest (halves to even) and clipped, floats as float32."""
    dark = frames["DARK"].astype(numpy.float32).astype(numpy.float64) if "DARK" in frames else 0.0
    flat = frames["FLAT"].astype(numpy.float32).astype(numpy.float64) if "FLAT" in frames else 1.0
    with numpy.errstate(divide="ignore", invalid="ignore"):
        result = (values - dark) / flat
    result[~numpy.isfinite(result)] = 0.0
    if "BPIXMASK" in frames:
        result[frames["BPIXMASK"] != 0] = 0.0
    if dtype == 1:
        return result.astype(numpy.float32)
    low, high = PIXEL_RANGES[dtype]
    return numpy.clip(numpy.rint(result), low, high)


def stored_frames(server, data, frames=2):
    """Stores `frames` DIT frames; returns (counter, pixels) of each file."""
    assert server.command("frame DIT store 1") == (True, "OK")
    assert server.command(f"frame DIT break {frames}") == (True, "OK")
    assert server.command("start") == (True, "OK")
    assert server.command("wait", 60) == (True, "success")
    found = []
    for path in sorted(data.glob("*.fits")):
        with fits.open(path) as hdul:
            header = hdul[0].header
            assert (header["HIERARCH DET FRAM STRX"], header["HIERARCH DET FRAM STRY"]) == (1, 1), path
            found.append((header["HIERARCH DET FRAM NO"] - 1, numpy.asarray(hdul[0].data)))
        path.unlink()
    assert len(found) == frames, found
    return found


# (id, frames set, then set to "none", pixel type, what "acqcmd 1 calib" answers)
CALIB_CASES = [
    ("dark", ["DARK"], [], 7, ["dark frame (buffer 4) applied, 32-bit floats"]),
    ("flat", ["FLAT"], [], 7, ["flat field (buffer 1) applied, 32-bit floats"]),
    ("mask", ["BPIXMASK"], [], 7, ["bad-pixel mask (buffer 2) applied, 16-bit integers, 3 bad pixels"]),
    ("all-three", ["DARK", "FLAT", "BPIXMASK"], [], 7, None),
    ("all-three-float", ["DARK", "FLAT", "BPIXMASK"], [], 1, None),
    ("all-three-int16", ["DARK", "FLAT", "BPIXMASK"], [], 3, None),
    ("all-three-int32", ["DARK", "FLAT", "BPIXMASK"], [], 4, None),
    ("cleared", ["DARK", "FLAT", "BPIXMASK"], ["DARK", "FLAT", "BPIXMASK"], 7, ["no calibration"]),
    ("dark-cleared", ["DARK", "FLAT"], ["DARK"], 7, ["flat field (buffer 1) applied, 32-bit floats"]),
]


@pytest.mark.parametrize("case_id,keys,cleared,dtype,states", CALIB_CASES, ids=[c[0] for c in CALIB_CASES])
def test_calibration_frames_change_the_stored_frames(launch, workdir, case_id, keys, cleared, dtype, states):
    server, data = calib_demo(launch, workdir)
    arrays = calib_arrays()
    if dtype != 7:
        assert server.command(f"setup DET.SIM.DTYPE {dtype}") == (True, "OK")
    for key in keys:
        assert server.command(f"setup DET.ACQ1.{key} {write(workdir, key + '.fits', arrays[key])}") == (True, "OK")
    for key in cleared:
        assert server.command(f"setup DET.ACQ1.{key} none") == (True, "OK")
    if states is not None:
        assert acqcmd(server, "calib") == (True, "\n".join(states))
    in_use = {key: arrays[key] for key in keys if key not in cleared}
    for counter, pixels in stored_frames(server, data):
        expected = calibrated(pattern_of(counter, dtype), dtype, in_use)
        numpy.testing.assert_array_equal(pixels, expected, err_msg=f"{case_id}, frame {counter}")


# (id, what the file holds, the upload's fate, what "acqcmd 1 calib" answers)
MISFIT_CASES = [
    ("other-size", numpy.full((8, 8), 5000, dtype=numpy.int32), True,
     "dark frame (buffer 4) not applied - 256 bytes fit no frame of 256 pixels (512 or 1024 bytes)"),
    ("doubles-too-large", numpy.full((SIDE, SIDE), 5000.0), False, "no calibration"),
]


@pytest.mark.parametrize("case_id,array,kept,state", MISFIT_CASES, ids=[c[0] for c in MISFIT_CASES])
def test_a_dark_frame_that_does_not_fit_leaves_the_pattern(launch, workdir, case_id, array, kept, state):
    server, data = calib_demo(launch, workdir)
    assert server.command(f"setup DET.ACQ1.DARK {write(workdir, 'dark.fits', array)}") == (True, "OK")
    assert ("id=4 " in uploads(server)) == kept, uploads(server)
    assert acqcmd(server, "calib") == (True, state)
    for counter, pixels in stored_frames(server, data):
        numpy.testing.assert_array_equal(pixels, pattern_of(counter, 7), err_msg=f"{case_id}, frame {counter}")


# ---- values the process keeps: payload, join delay, burst skip ----

def process_status(server):
    ok, text = acqcmd(server, "status")
    assert ok, text
    return text


def test_a_program_payload_reaches_the_relaunched_process(launch, workdir):
    server, _ = calib_demo(launch, workdir)
    assert process_status(server).endswith(", payload 0, jd none, burst skip 0")
    before = pid_of(server)
    program = workdir / "payload.seq"
    with open(os.path.join(CONFIG, "zyndcsDemoScript.seq")) as f:
        text = f.read()
    program.write_text(text.replace("\nSCRIPT_END\n", "\nresult DET.ACQ1.PAYLOAD 4096\nSCRIPT_END\n"))
    assert server.command(f"setup DET.SEQ1.PRGFILE {program}", 60) == (True, "OK")
    assert pid_of(server) != before
    assert " -pl 4096 " in child_cmdline(pid_of(server))
    assert process_status(server).endswith(", payload 4096, jd none, burst skip 0")
    # The burst skip is a parameter: in force with the next exposure.
    assert server.command("setup DET.ACQ1.BURST.SKIP 5") == (True, "OK")
    assert server.command("start") == (True, "OK")
    assert server.command("wait", 60) == (True, "success")
    assert process_status(server).endswith(", payload 4096, jd none, burst skip 5")


def test_the_configured_join_delay_reaches_the_process(launch, workdir):
    server = start(launch, workdir, extra="DET.ACQ1.JDELAY 7\n")
    assert " -jd 7" in child_cmdline(pid_of(server))
    assert process_status(server).endswith(", payload 0, jd 7, burst skip 0")
