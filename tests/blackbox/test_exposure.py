"""Exposures end to end over the command and event ports: the server in
simulation on the bundled configuration (config/zyndcsDemo.cfg, -sim) with
DATAROOT set to an empty directory goes online, "start" and "wait" store
FITS files under $DATAROOT/data, and the event port reports the exposure's
progress. Also: end, abort, pause and continue, exposure ids, the limit of
waiting clients, the frame check, a killed acquisition process, two modules,
the stepped test mode, the header dump, process parameters the process or
single precision cannot hold, the last sequence number, the id of a
running exposure after a refused start, and the simulated frame interval
that follows the settings at every exposure and every launch, also after
an exposure of a DIT beyond an hour."""

import os
import re
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

import zyndcsclient as zc

astropy_fits = pytest.importorskip("astropy.io.fits")

FITSVERIFY = "/usr/bin/fitsverify"
PID = re.compile(r"PID:\s+(\d+)")
ISO_NO_ZONE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?")


def config_dir():
    source = os.environ.get("ZYN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
    return os.path.abspath(os.path.join(source, "config"))


class Exposures:
    """A server on the demo system, online, with an event listener and its data directory."""

    def __init__(self, launch, tmp_path, *extra, cfg=None):
        self.dataroot = tmp_path / "dataroot"
        self.dataroot.mkdir()
        self.data = self.dataroot / "data"
        self.data.mkdir()
        cfg_path = cfg or os.path.join(config_dir(), "zyndcsDemo.cfg")
        self.server = launch("-v", "1", "-sim", "-cfg", cfg_path, *extra, cwd=config_dir(),
                             env={"DATAROOT": str(self.dataroot), "INS_ROOT": None})
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def statuses(self):
        return self.events.values("EXP1_status")

    def new_files(self):
        return self.events.values("EXP1_newFile")

    def wait_status(self, status, timeout=30):
        return self.events.wait_for(lambda lines: status in self.statuses(), timeout)

    def wait_files(self, count, timeout=30):
        return self.events.wait_for(lambda lines: len(self.new_files()) >= count, timeout)

    def acq_pid(self, module=1):
        text = self.ok(f"acqinfo {module}")
        match = PID.search(text)
        assert match, text
        return int(match.group(1))

    def store_frames(self, frames=3):
        """DIT frames stored, `frames` of them per exposure (all modules)."""
        self.ok("frame DIT store 1")
        self.ok(f"frame DIT break {frames}")

    def slow_frames(self, seconds=0.15, frames=1000):
        """A frame every `seconds` (the simulated integration time) and an
        exposure of `frames` of them, so that it is still running when the
        test acts on it."""
        self.ok(f"setup DET.SEQ.DIT {seconds}")
        self.store_frames(frames)

    def close(self):
        self.events.close()


@pytest.fixture
def exposures(launch, tmp_path):
    made = []

    def _make(*extra, cfg=None):
        made.append(Exposures(launch, tmp_path, *extra, cfg=cfg))
        return made[-1]

    yield _make
    for e in made:
        e.close()


def fitsverify(path):
    run = subprocess.run([FITSVERIFY, "-q", path], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and "verification OK" in run.stdout, f"{path}:\n{run.stdout}{run.stderr}"


def pattern(counter, xs, ys, width):
    x = np.asarray(xs, dtype=np.int64)[np.newaxis, :]
    y = np.asarray(ys, dtype=np.int64)[:, np.newaxis]
    i = (x - 1) + (y - 1) * width + counter * 7919
    return ((i % 65521) * 40503) % 65521


def check_file(path):
    """A stored frame: valid FITS, the exposure's header, the simulator's pattern."""
    fitsverify(path)
    with astropy_fits.open(path) as hdul:
        header = hdul[0].header.copy()
        data = np.asarray(hdul[0].data, dtype=np.int64)
    assert ISO_NO_ZONE.fullmatch(header["DATE-OBS"]), header["DATE-OBS"]
    assert "EXPTIME" in header
    assert header["HIERARCH DET FRAM TYPE"] == "DIT"
    assert "HIERARCH DET CHIP NAME" in header or "HIERARCH DET CHIP1 NAME" in header
    startx, starty = header["HIERARCH DET FRAM STRX"], header["HIERARCH DET FRAM STRY"]
    ny, nx = data.shape
    counter = header["HIERARCH DET FRAM NO"] - 1
    width = startx - 1 + nx
    np.testing.assert_array_equal(data, pattern(counter, range(startx, startx + nx), range(starty, starty + ny), width))
    return header


def in_order(seen, wanted):
    """True when `wanted` occur in `seen` in this order (others may lie between)."""
    it = iter(seen)
    return all(any(s == w for s in it) for w in wanted)


def test_start_and_wait_store_fits_files(exposures):
    e = exposures()
    e.store_frames(3)
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    e.wait_status("success")
    files = sorted(str(p) for p in e.data.glob("*.fits"))
    assert len(files) == 3, list(e.data.iterdir())
    # integrating, transferring, one new file each, success: in this order.
    e.events.poll(0.2)
    lines = [line for line in e.events.lines if line.startswith(("EXP1_status", "EXP1_newFile"))]
    kinds = ["file" if line.startswith("EXP1_newFile") else line.split()[1] for line in lines]
    assert in_order(kinds, ["integrating", "transferring", "file", "file", "file", "success"]), lines
    assert kinds.index("success") > max(i for i, k in enumerate(kinds) if k == "file")
    assert sorted(e.new_files()) == files
    counters = {check_file(path)["HIERARCH DET FRAM NO"] for path in files}
    assert len(counters) == 3
    # Not active any more: wait answers the last status at once.
    assert e.ok("wait") == "success"
    assert e.ok("status DET.EXP.NFILE") == "DET.EXP.NFILE 3"


def test_start_and_wait_store_fits_files_without_further_setup(exposures):
    e = exposures()
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    assert list(e.data.glob("*.fits"))


# Settings between exposures, and the simulated frame interval that the
# exposure after them runs with (ms, from DIT / DET.NDSAMPLES).
INTERVAL_STEPS = [
    ("setup DET.SEQ.DIT 0", 0),  # from the demo's 1 ms: free-running
    ("setup DET.SEQ.DIT 0.001", 1),
    ("setup DET.SEQ.DIT 0", 0),
    ("setup DET.SEQ.DIT 0.004", 4),
    ("define DET.NDSAMPLES 2", 2),  # a run-time parameter: no program reload
]


def test_each_exposure_runs_at_the_interval_of_the_settings_in_force(exposures):
    e = exposures()
    e.store_frames(3)
    previous = None
    for command, ms in INTERVAL_STEPS:
        e.ok(command)
        assert e.ok("start") == "OK"
        assert e.ok("wait", timeout=60) == "success"
        simtime, rate = (pair.split()[1] for pair in e.ok("status DET.ACQ1.SIMTIME DET.ACQ1.FRATE").split(", "))
        assert simtime == str(ms), command
        # The process's own frame period: the interval it was told, or (free
        # running) what it measures, which is not the interval before.
        if ms > 0:
            assert rate == f"{1000 / ms:f}", command
        elif previous:
            assert rate != f"{1000 / previous:f}", command
        previous = ms


# DITs beyond the hour, up to the longest a setup takes, and the interval
# (ms) each gives the simulated process.
LONG_DITS = [("3601", 3601000), ("2147483.647", 2147483647)]


@pytest.mark.parametrize("dit, ms", LONG_DITS, ids=[d for d, _ in LONG_DITS])
def test_a_long_dit_never_keeps_the_system_from_going_online(exposures, dit, ms):
    """An exposure of a long DIT, aborted at once: the process is launched
    again with that DIT's interval, and a short DIT set afterwards reaches
    the next launch (not the interval of the last start) and stores frames."""
    e = exposures()
    assert e.ok("login engineer zyn-demo") == "OK"
    e.store_frames(3)
    e.ok(f"setup DET.SEQ1.DIT {dit}")
    assert e.ok("start") == "OK"
    assert e.ok("abort") == "OK"
    e.ok("off")
    e.ok("online", timeout=60)
    assert e.ok("status DET.ACQ1.SIMTIME") == f"DET.ACQ1.SIMTIME {ms}"
    e.ok("setup DET.SEQ1.DIT 0.004")
    e.ok("off")
    e.ok("online", timeout=60)
    # The process's own frame period, before any start.
    assert e.ok("status DET.ACQ1.SIMTIME DET.ACQ1.FRATE") == "DET.ACQ1.SIMTIME 4, DET.ACQ1.FRATE 250.000000"
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    files = sorted(e.data.glob("*.fits"))
    assert len(files) == 3, files
    for path in files:
        check_file(str(path))


@pytest.mark.parametrize("keywords, files", [
    ("DET.FRAM1.BREAK 2", 2),
    ("DET.FRAM1.BREAK 1 DET.FRAM1.WIN.NX 8", 1),
])
def test_frame_type_keywords_select_what_an_exposure_stores(exposures, keywords, files):
    e = exposures()
    assert e.ok("setup " + keywords) == "OK"
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    stored = sorted(str(p) for p in e.data.glob("*.fits"))
    assert len(stored) == files, stored
    if "WIN.NX 8" in keywords:
        fitsverify(stored[0])
        with astropy_fits.open(stored[0]) as hdul:
            assert hdul[0].header["NAXIS1"] == 8


def test_a_frame_type_keyword_with_a_bad_value_is_refused(exposures):
    e = exposures()
    ok, text = e.server.command("setup DET.FRAM1.BREAK often")
    assert not ok and text == "invalid value often for DET.FRAM1.BREAK", text
    # Nothing changed: the configured three frames are still taken.
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    assert len(list(e.data.glob("*.fits"))) == 3


def test_end_finishes_the_current_frame_and_completes(exposures):
    e = exposures()
    e.slow_frames()
    e.ok("start")
    e.wait_files(1)
    assert e.ok("end") == "OK"
    assert e.ok("wait", timeout=30) == "success"
    files = sorted(e.data.glob("*.fits"))
    assert 1 <= len(files) < 1000
    for path in files:
        check_file(str(path))


def test_abort_answers_waiting_clients_with_aborted(exposures):
    e = exposures()
    e.slow_frames()
    e.ok("start")
    e.wait_status("integrating")
    with e.server.client() as waiter:
        waiter.send("wait")
        time.sleep(0.3)
        assert e.ok("abort") == "OK"
        ok, text = waiter.reply(timeout=30)
        assert (ok, text) == (True, "aborted")
    e.wait_status("aborted")
    for path in e.data.glob("*.fits"):
        check_file(str(path))


def test_abort_while_the_event_channel_is_full_ends_aborted_and_announces_every_file(exposures):
    """A frame a millisecond, and the main loop busy with header dumps long
    enough for the module's events to fill the channel: the abort stops the
    receiver while it waits for room. The exposure still ends aborted, with
    no error, and every file on disk was announced."""
    e = exposures()
    e.slow_frames(seconds=0.001, frames=1000000)
    e.ok("start")
    e.wait_status("transferring")
    with e.server.client() as busy:
        assert busy.request("login engineer zyn-demo") == (True, "OK")
        for _ in range(300):
            busy.send("dump")
        for _ in range(300):
            assert busy.reply(timeout=60) == (True, "OK")
    assert e.ok("abort") == "OK"
    # The process keeps a frame a millisecond only so long: while the
    # receiver waits for room it may lose some, which the answer counts.
    assert re.fullmatch(r"aborted( - \d+ frames lost)?", e.ok("wait", timeout=60))
    e.wait_status("aborted")
    assert e.statuses()[-1] == "aborted", e.statuses()
    alarms = [line for line in e.events.lines if line.startswith("SYS_alarm")]
    assert not alarms, alarms
    stored = sorted(str(p) for p in e.data.glob("*.fits"))
    assert stored and sorted(e.new_files()) == stored
    for path in stored[-3:]:
        check_file(path)


def test_pause_and_cont(exposures):
    e = exposures()
    e.slow_frames()
    e.ok("start")
    e.wait_status("integrating")
    assert e.ok("pause") == "OK"
    e.wait_status("paused")
    assert e.ok("pause") == "OK"  # already paused: nothing more
    assert e.ok("cont") == "OK"
    e.events.wait_for(lambda lines: e.statuses()[-1] in ("integrating", "transferring"), 10)
    ok, text = e.server.command("cont")
    assert not ok and text == "exposure has not been paused"
    e.ok("abort")
    assert e.ok("wait", timeout=30) == "aborted"


def test_a_wrong_exposure_id_is_refused(exposures):
    e = exposures()
    e.slow_frames()
    assert e.ok("start -id 7") == "OK"
    for command in ("end -id 8", "abort -id 8", "pause -id 8", "wait -id 8"):
        assert e.server.command(command) == (False, "exposure not active"), command
    assert e.ok("abort -id 7") == "OK"
    assert e.ok("wait", timeout=30) == "aborted"


def test_the_seventeenth_waiter_is_refused(exposures):
    e = exposures()
    e.slow_frames()
    e.ok("start")
    waiters = [e.server.client() for _ in range(17)]
    try:
        for w in waiters[:16]:
            w.send("wait")
        time.sleep(0.5)
        ok, text = waiters[16].request("wait")
        assert not ok, text
        e.ok("abort")
        for w in waiters[:16]:
            assert w.reply(timeout=30) == (True, "aborted")
    finally:
        for w in waiters:
            w.close()


@pytest.mark.parametrize("store,frames,refusal", [
    (0, 2, "empty exposure rejected - no frame selected for storage"),
    (1, 0, "infinite exposure rejected - no break condition found"),
])
def test_the_frame_check_refuses_exposures_that_store_nothing_or_never_end(exposures, store, frames, refusal):
    e = exposures()
    e.ok("setup DET.EXP.CKFRAM T")
    e.ok(f"frame DIT store {store}")
    e.ok(f"frame DIT break {frames}")
    assert e.server.command("start") == (False, refusal)
    assert e.ok("wait") != "success"
    assert not list(e.data.glob("*.fits"))


def kill_mid_exposure(e, module=1):
    """Kills the module's zynppSim once files are coming, with a client
    waiting; returns the waiting client's answer."""
    e.slow_frames()
    e.ok("start")
    e.wait_files(2)
    with e.server.client() as waiter:
        waiter.send("wait")
        time.sleep(0.3)
        os.kill(e.acq_pid(module), signal.SIGKILL)
        return waiter.reply(timeout=30)


def killed_process_alarm(module):
    """A predicate on event lines: the alarm of a killed acquisition process.
    The process's command and data links close at once, and the server
    tells whichever it notices first: the receiver's "acq.-module <n>
    error" or the proxy's closed command link."""
    causes = (f"SYS_alarm acq.-module {module} error",
              "SYS_alarm error state <zynppSim> - acquisition process on <localhost> has closed connection")
    return lambda lines: any(line.startswith(causes) for line in lines)


def test_a_killed_acquisition_process_fails_the_exposure(exposures):
    e = exposures()
    assert kill_mid_exposure(e) == (True, "failure")
    files = sorted(e.data.glob("*.fits"))
    assert len(files) >= 2
    for path in files:
        check_file(str(path))
    # The server keeps serving and remembers how the exposure ended.
    assert e.server.command("ping")[0]
    assert e.ok("wait") == "failure"
    e.events.wait_for(killed_process_alarm(1), 10)


def test_a_killed_acquisition_process_is_broadcast_as_failure(exposures):
    e = exposures()
    assert kill_mid_exposure(e) == (True, "failure")
    e.wait_status("failure", timeout=10)


def two_module_cfg(tmp_path, chips=2):
    """The demo system with a second acquisition module, in a copy of config/
    (the configuration names its other files relative to itself); with
    chips=2 the detector has a second chip, so that each module reads one."""
    copy = tmp_path / "config"
    shutil.copytree(config_dir(), copy)
    if chips == 2:
        det = copy / "zyndcsDemo.det"
        text = re.sub(r"(?m)^DET\.CHIPS\s+1\s*$", "DET.CHIPS           2", det.read_text())
        det.write_text(text + "\nDET.CHIP2.X         2\n")
    text = (copy / "zyndcsDemo.cfg").read_text()
    text += (
        "\nDET.ACQ2.HOST       localhost\n"
        'DET.ACQ2.NAME       "Acquisition 2"\n'
        "DET.ACQ2.SEQIDX     1\n"
        'DET.ACQ2.DEV1       "/dev/zyn0_dma"\n'
        # With the ring of the demo's module: at its frame rate a receiver
        # held up for a moment would otherwise lose frames.
        'DET.ACQ2.PROC       "zynppSim -q 1000"\n'
    )
    path = copy / "two.cfg"
    path.write_text(text)
    return str(path)


def test_two_modules_transfer_together_and_fail_at_once(exposures, tmp_path):
    e = exposures(cfg=two_module_cfg(tmp_path))
    # One module failing fails the exposure at once, while the other still runs.
    assert kill_mid_exposure(e, module=2) == (True, "failure")
    assert in_order(e.statuses(), ["integrating", "transferring"]), e.statuses()
    e.events.wait_for(killed_process_alarm(2), 10)


def test_two_modules_complete_with_files_of_both(exposures, tmp_path):
    e = exposures(cfg=two_module_cfg(tmp_path))
    e.store_frames(2)
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    e.wait_status("success")
    files = sorted(p.name for p in e.data.glob("*.fits"))
    assert files == ["zyn_DET001_DIT_1.fits", "zyn_DET001_DIT_2.fits", "zyn_DET002_DIT_1.fits",
                     "zyn_DET002_DIT_2.fits"], files
    assert sorted(os.path.basename(f) for f in e.new_files()) == files
    for name in files:
        check_file(str(e.data / name))


def test_two_modules_on_one_chip_never_share_a_file_name(exposures, tmp_path):
    e = exposures(cfg=two_module_cfg(tmp_path, chips=1))
    e.store_frames(2)
    e.ok("start")
    assert e.ok("wait", timeout=60) == "success"
    e.wait_status("success")
    announced = e.new_files()
    assert len(announced) == 4 and len(set(announced)) == 4, announced


def test_stepped_test_mode_walks_its_states_on_the_timer(exposures):
    """With -test the exposure starts as "starting" and the status query's
    timer (polling on) moves it to "wiping"; the next step waits for the
    sequencers to report that they wait."""
    e = exposures("-test")
    e.store_frames(2)
    e.ok("setup DET.CON.POLLINT 100")
    e.ok("setup DET.CON.POLL T")
    e.ok("start")
    e.wait_status("wiping", timeout=30)
    assert in_order(e.statuses(), ["starting", "wiping"]), e.statuses()
    assert "integrating" not in e.statuses()[: e.statuses().index("wiping")]
    e.ok("abort")
    assert e.ok("wait", timeout=30) in ("aborted", "success")


def test_dump_writes_the_header_dump_file(exposures):
    e = exposures()
    e.ok("login engineer zyn-demo")
    assert e.ok("dump") == "OK"
    dumps = list(e.data.glob("*.hdr"))
    assert len(dumps) == 1, list(e.data.iterdir())
    raw = dumps[0].read_bytes()
    lines = raw.split(b"\n")
    assert raw.endswith(b"\n") and all(len(line) == 80 for line in lines[:-1])
    assert any(line.startswith(b"DATE-OBS") or line.startswith(b"HIERARCH DET") for line in lines)


# Process parameters changed while ONLINE reach the next exposure without a
# standby: (command, header card, expected value, "updating parameters"
# lines). DET.SIM.DTYPE chooses the pixel type of the simulated frames,
# DET.SIM.EXPFACT scales EXPTIME. A setup pushes the whole list (one logged
# update per process); "define" sets the one parameter, which logs nothing.
PUSHED = [
    ("setup DET.SIM.DTYPE 1", "BITPIX", -32, 1),
    ("setup DET.SIM.DTYPE 4", "BITPIX", 32, 1),
    ("define DET.SIM.DTYPE 1", "BITPIX", -32, 0),
    ("setup DET.SIM.EXPFACT 0.05", "EXPTIME", 0.05, 1),  # times the EXPTIME before
]
UPDATING = "zyndcsACQ1: updating parameters"


def one_exposure_header(e):
    for old in e.data.glob("*.fits"):
        old.unlink()
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    files = list(e.data.glob("*.fits"))
    assert len(files) == 1, files
    with astropy_fits.open(files[0]) as hdul:
        return hdul[0].header.copy()


def test_process_parameters_reach_the_next_exposure_while_online(exposures):
    e = exposures("-v", "2")  # the proxies log one level below the server
    e.store_frames(1)
    first = one_exposure_header(e)
    assert first["BITPIX"] == 16
    for command, card, expected, updates in PUSHED:
        pushed = e.server.stdout_text().count(UPDATING)
        e.ok(command)
        assert e.server.stdout_text().count(UPDATING) == pushed + updates, command
        header = one_exposure_header(e)
        if card == "EXPTIME":
            assert header[card] == pytest.approx(first[card] * expected, rel=1e-4), command
        else:
            assert header[card] == expected, command
    # Setting the value the process holds already sends nothing.
    pushed = e.server.stdout_text().count(UPDATING)
    e.ok("setup DET.SIM.DTYPE 1")
    assert e.server.stdout_text().count(UPDATING) == pushed
    assert e.ok("state") == "ONLINE"


# Values the process refuses (its range of DET.SIM.DTYPE is 1 to 7): the
# command fails with the process's text and the server keeps its value.
@pytest.mark.parametrize("command", ["setup DET.SIM.DTYPE 9", "define DET.SIM.DTYPE 9"])
def test_a_value_the_process_refuses_fails_and_changes_nothing(exposures, command):
    e = exposures()
    e.store_frames(1)
    e.ok("setup DET.SIM.DTYPE 1")
    ok, text = e.server.command(command)
    assert not ok
    assert text.startswith("acquisition module 1 - "), text
    assert "DET.SIM.DTYPE" in text, text
    assert e.ok("status DET.SIM.DTYPE") == "DET.SIM.DTYPE 1"
    assert one_exposure_header(e)["BITPIX"] == -32


# Numbers a single-precision process parameter cannot hold are refused by
# the server, naming the value; the process is never handed an infinity, and
# server and process keep the value they had.
@pytest.mark.parametrize("command, value", [
    ("setup DET.SIM.EXPFACT", "1e39"),
    ("define DET.SIM.EXPFACT", "1e39"),
    ("define DET.SIM.EXPFACT", "-3.5e38"),
])
def test_a_float_parameter_beyond_single_precision_is_refused(exposures, command, value):
    e = exposures()
    e.ok("setup DET.SIM.EXPFACT 2.5")
    assert e.server.command(f"{command} {value}") == (
        False, f"acquisition module 1 - invalid parameter value (DET.SIM.EXPFACT=<{value}>)")
    assert e.ok("status DET.SIM.EXPFACT") == "DET.SIM.EXPFACT 2.5"


# The naming scheme "sequence" names the next exposure with DET.FRAM.SEQNO
# plus one; the last number an int holds has no successor: the start is
# refused naming it, nothing is stored and the server runs on.
@pytest.mark.parametrize("seqno, reply, stored", [
    (2147483647, (False, "cannot start exposure - sequence number 2147483647 cannot be increased"), []),
    (2147483646, (True, "OK"), ["zyn2147483647_DIT.fits"]),
])
def test_the_sequence_number_of_the_next_exposure(exposures, seqno, reply, stored):
    e = exposures()
    e.store_frames(1)
    e.ok(f"setup DET.FRAM.SEQNO {seqno} DET.FRAM.NAMING sequence")
    assert e.server.command("start") == reply
    if stored:
        assert e.ok("wait", timeout=60) == "success"
    assert sorted(p.name for p in e.data.glob("*.fits")) == stored
    assert e.ok("status DET.FRAM.SEQNO") == f"DET.FRAM.SEQNO {seqno + len(stored)}"
    assert e.ok("state") == "ONLINE"


# A start refused while an exposure runs leaves the running exposure its id:
# clients still reach it by that id.
@pytest.mark.parametrize("refused", ["start id=abc", "start -id 7", "start"])
def test_a_refused_start_keeps_the_id_of_the_running_exposure(exposures, refused):
    e = exposures()
    e.slow_frames()
    e.ok("start -id 42")
    assert e.server.command(refused) == (False, "an exposure is still active")
    assert e.ok("status DET.EXP.ID") == "DET.EXP.ID 42"
    assert e.ok("abort -id 42") == "OK"
    assert e.ok("wait", timeout=60) == "aborted"


def test_expected_exposure_time_follows_the_frame_settings_while_online(exposures):
    """2.4 s rounded to 2, times the STDEV break count 10, plus 1: 21."""
    e = exposures()
    e.ok("setup DET.CON.POLL T")
    for command in ("setup DET.SEQ1.EXPTIME 2.4", "frame STDEV gen 1", "frame STDEV store 1",
                    "frame STDEV break 10"):
        e.ok(command)
    assert e.ok("status DET.EXP.TIME") == "DET.EXP.TIME 21"
    assert e.events.wait_for(lambda lines: "EXP1_expTime 21" in lines, 10)
    assert e.ok("state") == "ONLINE"
