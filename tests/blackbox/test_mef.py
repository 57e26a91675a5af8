"""Multi-extension FITS files end to end: the server in simulation on the
bundled configuration (config/zyndcsDemo.cfg, -sim) with DET.FRAM.FORMAT
"extension" writes one file per exposure under $DATAROOT/data, with a
data-less primary header and one IMAGE extension per stored frame, and
announces it once, before the exposure's final status. Also: a data
directory the server cannot write into, a full disk, an abort mid-exposure,
a killed acquisition process, and two modules sharing one file (in module
order with DET.FRAM.INSTLOCK, exposure after exposure) or writing one each;
three modules sharing one file in turn, the turn going round the modules
that take part and passing a module whose part ended."""

import os
import re
import resource
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest

import zyndcsclient as zc

astropy_fits = pytest.importorskip("astropy.io.fits")

FITSVERIFY = "/usr/bin/fitsverify"
ISO_NO_ZONE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?")
STATUS = re.compile(r"EXP1_status (\S+)")
NEW_FILE = re.compile(r"EXP1_newFile (\S+)")
PID = re.compile(r"PID:\s+(\d+)")


def config_dir():
    source = os.environ.get("ZYN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
    return os.path.abspath(os.path.join(source, "config"))


class Mef:
    """A server on the demo system, online, writing multi-extension files."""

    def __init__(self, launch, tmp_path, cfg=None, preexec_fn=None, verbose=1):
        self.dataroot = tmp_path / "dataroot"
        self.dataroot.mkdir()
        self.data = self.dataroot / "data"
        self.data.mkdir()
        cfg = cfg or os.path.join(config_dir(), "zyndcsDemo.cfg")
        self.server = launch("-v", str(verbose), "-sim", "-cfg", cfg, cwd=config_dir(), preexec_fn=preexec_fn,
                             env={"DATAROOT": str(self.dataroot), "INS_ROOT": None})
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        self.ok("setup DET.FRAM.FORMAT extension")

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def lines(self):
        """Status and new-file lines of module 1, in order."""
        self.events.poll(0.0)
        return [line for line in self.events.lines if STATUS.search(line) or NEW_FILE.search(line)]

    def new_files(self):
        return [m.group(1) for m in map(NEW_FILE.search, self.lines()) if m]

    def wait_status(self, status, timeout=30):
        return self.events.wait_for(
            lambda lines: status in [m.group(1) for m in map(STATUS.search, self.lines()) if m], timeout)

    def close(self):
        self.events.close()


@pytest.fixture
def mef(launch, tmp_path):
    made = Mef(launch, tmp_path)
    yield made
    made.close()


def fitsverify(path):
    run = subprocess.run([FITSVERIFY, "-q", path], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and "verification OK" in run.stdout, f"{path}:\n{run.stdout}{run.stderr}"


def pattern(counter, xs, ys, width):
    x = np.asarray(xs, dtype=np.int64)[np.newaxis, :]
    y = np.asarray(ys, dtype=np.int64)[:, np.newaxis]
    i = (x - 1) + (y - 1) * width + counter * 7919
    return ((i % 65521) * 40503) % 65521


def test_one_file_per_exposure_with_one_extension_per_frame(mef):
    mef.ok("frame DIT store 1")
    mef.ok("frame DIT break 3")
    assert mef.ok("start") == "OK"
    assert mef.ok("wait", timeout=60) == "success"
    mef.wait_status("success")
    mef.events.poll(0.2)

    files = mef.new_files()
    assert len(files) == 1, mef.lines()
    kinds = ["file" if NEW_FILE.search(line) else STATUS.search(line).group(1) for line in mef.lines()]
    assert kinds.index("file") < kinds.index("success"), kinds
    path = files[0]
    assert sorted(str(p) for p in mef.data.glob("*.fits")) == [path]
    fitsverify(path)

    with astropy_fits.open(path) as hdul:
        primary = hdul[0].header
        assert primary["NAXIS"] == 0 and primary["EXTEND"] is True
        assert hdul[0].data is None
        assert ISO_NO_ZONE.fullmatch(primary["DATE-OBS"]), primary["DATE-OBS"]
        assert "EXPTIME" in primary and "HIERARCH DET EXP ID" in primary
        assert primary["ORIGFILE"] == os.path.basename(path)
        assert len(hdul) == 4
        for no, hdu in enumerate(hdul[1:], start=1):
            h = hdu.header
            assert h["XTENSION"] == "IMAGE"
            assert h["EXTNAME"] == f"CHIP0.DIT{no}"
            assert h["INHERIT"] is True
            assert h["HIERARCH DET FRAM NO"] == no
            data = np.asarray(hdu.data, dtype=np.int64)
            ny, nx = data.shape
            startx, starty = h["HIERARCH DET FRAM STRX"], h["HIERARCH DET FRAM STRY"]
            width = startx - 1 + nx
            np.testing.assert_array_equal(
                data, pattern(no - 1, range(startx, startx + nx), range(starty, starty + ny), width))


def test_a_data_directory_that_cannot_be_written_fails_the_start_and_leaves_nothing(mef):
    mef.ok("frame DIT store 1")
    mef.ok("frame DIT break 1")
    # A file where the data directory should be: no file can be created
    # under it, whoever the server runs as.
    mef.data.rmdir()
    mef.data.write_text("")
    ok, text = mef.server.command("start")
    assert not ok
    assert text.startswith("acquisition module 1 error - failed to create file "), text
    mef.data.unlink()
    mef.data.mkdir()
    # The server goes on; the next exposure with a good directory works.
    assert mef.server.command("ping")[0]
    assert mef.ok("start") == "OK"
    assert mef.ok("wait", timeout=60) == "success"
    files = list(mef.data.glob("*.fits"))
    assert len(files) == 1
    fitsverify(str(files[0]))


def file_size_limit(nbytes):
    """A preexec function: files of the server (and of the processes it
    starts) cannot grow beyond `nbytes`, as `ulimit -f` or a service
    manager's LimitFSIZE sets it. Nothing else is changed: the programs
    themselves make a write past it fail with EFBIG, as on a full disk,
    instead of being killed by SIGXFSZ."""

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (nbytes, nbytes))

    return limit


# The demo's layout: a primary header of nine blocks (with the cards of
# the controller modules), and per 16 x 16 frame an extension header of two
# blocks and one data block.
PRIMARY_BYTES = 9 * 2880
EXTENSION_BYTES = 3 * 2880


def test_a_full_disk_fails_the_exposure_and_keeps_a_valid_file_of_the_extensions_before(launch, tmp_path):
    # Room for the primary header, one extension and half of the next.
    limit = PRIMARY_BYTES + EXTENSION_BYTES + EXTENSION_BYTES // 2
    m = Mef(launch, tmp_path, preexec_fn=file_size_limit(limit))
    try:
        m.ok("frame DIT store 1")
        m.ok("frame DIT break 3")
        assert m.ok("start") == "OK"
        assert m.ok("wait", timeout=60) == "failure"
        m.wait_status("failure")
        m.events.poll(0.5)
        statuses = [found.group(1) for found in map(STATUS.search, m.lines()) if found]
        assert "success" not in statuses, m.lines()
        on_disk = sorted(str(p) for p in m.data.glob("*.fits"))
        assert len(on_disk) == 1 and m.new_files() == on_disk, m.lines()
        fitsverify(on_disk[0])
        # The cut-off extension is gone; the one before it is whole.
        assert os.path.getsize(on_disk[0]) <= limit
        with astropy_fits.open(on_disk[0]) as hdul:
            assert [hdu.header["EXTNAME"] for hdu in hdul[1:]] == ["CHIP0.DIT1"]
            h = hdul[1].header
            data = np.asarray(hdul[1].data, dtype=np.int64)
            ny, nx = data.shape
            startx, starty = h["HIERARCH DET FRAM STRX"], h["HIERARCH DET FRAM STRY"]
            np.testing.assert_array_equal(
                data, pattern(0, range(startx, startx + nx), range(starty, starty + ny), startx - 1 + nx))
        # The server goes on.
        assert m.server.command("ping")[0]
    finally:
        m.close()


def test_an_aborted_exposure_keeps_a_valid_file_of_the_frames_so_far(mef):
    mef.ok("setup DET.SEQ.DIT 0.15")
    mef.ok("frame DIT store 1")
    mef.ok("frame DIT break 1000")
    mef.ok("start")
    mef.wait_status("transferring")
    time.sleep(1.0)
    assert mef.ok("abort") == "OK"
    mef.wait_status("aborted")
    mef.events.poll(0.5)
    on_disk = sorted(str(p) for p in mef.data.glob("*.fits"))
    # Announced when it holds a frame; removed when it holds none.
    assert sorted(mef.new_files()) == on_disk, mef.lines()
    for path in on_disk:
        fitsverify(path)
        with astropy_fits.open(path) as hdul:
            assert 1 <= len(hdul) - 1 < 1000
    assert mef.server.command("ping")[0]


def test_a_killed_acquisition_process_leaves_a_valid_file_of_the_frames_so_far(mef):
    mef.ok("setup DET.SEQ.DIT 0.15")
    mef.ok("frame DIT store 1")
    mef.ok("frame DIT break 1000")
    mef.ok("start")
    mef.wait_status("transferring")
    time.sleep(1.0)
    match = PID.search(mef.ok("acqinfo 1"))
    assert match
    os.kill(int(match.group(1)), signal.SIGKILL)
    assert mef.ok("wait", timeout=30) == "failure"
    mef.wait_status("failure")
    mef.events.poll(0.5)
    on_disk = sorted(str(p) for p in mef.data.glob("*.fits"))
    assert sorted(mef.new_files()) == on_disk, mef.lines()
    for path in on_disk:
        fitsverify(path)
    assert mef.server.command("ping")[0]


def modules_cfg(tmp_path, modules=2):
    """The demo system with `modules` chips (INDEX 0, 1, ...) and as many
    acquisition modules, module n reading chip INDEX n - 1, in a copy of
    config/ (the configuration names its other files relative to itself)."""
    copy = tmp_path / "config"
    shutil.copytree(config_dir(), copy)
    det = copy / "zyndcsDemo.det"
    text = re.sub(r"(?m)^DET\.CHIPS\s+1\s*$", f"DET.CHIPS           {modules}", det.read_text())
    for n in range(2, modules + 1):
        text += f"\nDET.CHIP{n}.X         {n}\nDET.CHIP{n}.INDEX     {n - 1}\n"
    det.write_text(text)
    text = (copy / "zyndcsDemo.cfg").read_text()
    for n in range(2, modules + 1):
        text += (
            f"\nDET.ACQ{n}.HOST       localhost\n"
            f'DET.ACQ{n}.NAME       "Acquisition {n}"\n'
            f"DET.ACQ{n}.SEQIDX     1\n"
            f'DET.ACQ{n}.DEV1       "/dev/zyn0_dma"\n'
            f'DET.ACQ{n}.PROC       "zynppSim -q 1000"\n'
        )
    path = copy / "modules.cfg"
    path.write_text(text)
    return str(path)


def test_two_modules_share_one_file_and_store_in_module_order(launch, tmp_path):
    m = Mef(launch, tmp_path, cfg=modules_cfg(tmp_path))
    try:
        m.ok("setup DET.FRAM.INSTLOCK T")
        m.ok("frame DIT store 1")
        m.ok("frame DIT break 2")
        assert m.ok("start") == "OK"
        assert m.ok("wait", timeout=60) == "success"
        m.wait_status("success")
        m.events.poll(0.2)
        files = m.new_files()
        assert len(files) == 1, m.lines()
        assert os.path.basename(files[0]) == "zyn.fits"
        fitsverify(files[0])
        with astropy_fits.open(files[0]) as hdul:
            names = [hdu.header["EXTNAME"] for hdu in hdul[1:]]
        # In module order: module 1 (chip INDEX 0), module 2 (INDEX 1), again.
        assert names == ["CHIP0.DIT1", "CHIP1.DIT1", "CHIP0.DIT2", "CHIP1.DIT2"], names
    finally:
        m.close()


def chips_in_file(path):
    """The chip of each extension of a shared file, in file order (the
    frame numbers go on from exposure to exposure: each module's process
    counts its own frames)."""
    with astropy_fits.open(path) as hdul:
        return [hdu.header["EXTNAME"].split(".")[0] for hdu in hdul[1:]]


def test_two_modules_share_one_file_in_module_order_on_every_exposure(launch, tmp_path):
    # The order is armed anew at every start: the exposures after the first,
    # and those after an ended or an aborted one, are in module order too.
    # In each, module 1's process holds its frames back until module 2 has
    # its first frame in hand (its transferring status in the server log),
    # so module 2 would store first wherever the order is not kept.
    m = Mef(launch, tmp_path, cfg=modules_cfg(tmp_path), verbose=3)
    module2_transfers = "zyndcsSRV: exposure (instance 2) status - transferring"
    try:
        m.ok("setup DET.FRAM.INSTLOCK T")
        m.ok("frame DIT store 1")
        m.ok("setup DET.SEQ.DIT 0.05")

        def expose(interrupt=None):
            """One exposure; `interrupt` ("end", "abort") stops it once both
            modules transfer. Its final status and the files it announced."""
            seen = len(m.lines())
            before = m.server.stdout_text().count(module2_transfers)

            def statuses():
                return [found.group(1) for found in map(STATUS.search, m.lines()[seen:]) if found]

            m.ok("frame DIT break 1000" if interrupt else "frame DIT break 4")
            if not interrupt:
                m.ok("acqcmd 1 fault frames off")
            assert m.ok("start") == "OK"
            if interrupt:
                m.events.wait_for(lambda _: "transferring" in statuses(), timeout=60)
                assert m.ok(interrupt) == "OK"
            else:
                assert zc.wait_until(lambda: m.server.stdout_text().count(module2_transfers) > before, 60)
                m.ok("acqcmd 1 fault frames on")
            final = m.ok("wait", timeout=60)
            m.events.wait_for(lambda _: final in statuses(), timeout=30)
            return final, [found.group(1) for found in map(NEW_FILE.search, m.lines()[seen:]) if found]

        for interrupt in (None, None, "end", None, "abort", None):
            status, files = expose(interrupt)
            if interrupt:
                assert status == ("success" if interrupt == "end" else "aborted"), (interrupt, status)
                continue
            assert status == "success" and len(files) == 1, (status, files)
            fitsverify(files[0])
            # Module 1 (chip INDEX 0), then module 2 (INDEX 1), frame by frame.
            assert chips_in_file(files[0]) == ["CHIP0", "CHIP1"] * 4, files[0]
    finally:
        m.close()


# Exposures of a three-module system with DET.FRAM.INSTLOCK: the modules
# that take part (DET.ACQi.EXP) with the frames each stores, and the chip
# (module - 1) of each extension of the shared file, in file order.
TURN_CASES = [
    ({1: 2, 3: 2}, [0, 2, 0, 2]),
    ({2: 2, 3: 2}, [1, 2, 1, 2]),
    ({1: 2, 2: 2}, [0, 1, 0, 1]),
    # A module whose part ends early is passed by the turn.
    ({1: 1, 2: 3, 3: 2}, [0, 1, 2, 1, 2, 1]),
    ({1: 3, 3: 1}, [0, 2, 0, 0]),
    ({1: 2, 2: 2, 3: 2}, [0, 1, 2, 0, 1, 2]),
]


def test_the_store_turn_goes_round_the_modules_that_take_part(launch, tmp_path):
    # The turn starts at the first module that takes part, goes to the next
    # one that takes part and from the last one back to the first, and
    # leaves a module out once its part of the exposure has ended: no module
    # waits for one that does not store. In each exposure the first module
    # holds its frames back until every other one has its first frame in
    # hand, so a later module would store first wherever the order were not
    # kept.
    m = Mef(launch, tmp_path, cfg=modules_cfg(tmp_path, 3), verbose=3)

    def expose(frames):
        """One exposure on the modules of `frames`: its final status and the
        files it announced."""
        seen = len(m.lines())
        log = m.server.stdout_text()

        def transferring(n):
            line = f"zyndcsSRV: exposure (instance {n}) status - transferring"
            return m.server.stdout_text().count(line) > log.count(line)

        for n in (1, 2, 3):
            m.ok(f"setup DET.ACQ{n}.EXP {'T' if n in frames else 'F'}")
            if n in frames:
                m.ok(f"frame {n} DIT break {frames[n]}")
        first, *others = sorted(frames)
        m.ok(f"acqcmd {first} fault frames off")
        assert m.ok("start") == "OK"
        assert zc.wait_until(lambda: all(transferring(n) for n in others), 60), frames
        m.ok(f"acqcmd {first} fault frames on")
        try:
            ok, final = m.server.command("wait", timeout=60)
        except TimeoutError:
            pytest.fail(f"the exposure on modules {sorted(frames)} hangs: a module waits for a store turn")
        assert ok, final
        m.events.wait_for(lambda _: final in [s.group(1) for s in map(STATUS.search, m.lines()[seen:]) if s], 30)
        return final, [found.group(1) for found in map(NEW_FILE.search, m.lines()[seen:]) if found]

    try:
        m.ok("setup DET.FRAM.INSTLOCK T")
        m.ok("frame DIT store 1")
        m.ok("setup DET.SEQ.DIT 0.05")
        for frames, chips in TURN_CASES:
            final, files = expose(frames)
            assert final == "success" and len(files) == 1, (frames, final, files)
            fitsverify(files[0])
            assert chips_in_file(files[0]) == [f"CHIP{chip}" for chip in chips], frames
    finally:
        m.close()


def test_two_modules_with_multfile_write_and_announce_a_file_each(launch, tmp_path):
    m = Mef(launch, tmp_path, cfg=modules_cfg(tmp_path))
    try:
        m.ok("setup DET.FRAM.MULTFILE T")
        m.ok("frame DIT store 1")
        m.ok("frame DIT break 2")
        assert m.ok("start") == "OK"
        assert m.ok("wait", timeout=60) == "success"
        m.wait_status("success")
        m.events.poll(0.2)
        names = sorted(os.path.basename(f) for f in m.new_files())
        assert names == ["zyn_DET001.fits", "zyn_DET002.fits"], m.lines()
        for path in m.new_files():
            fitsverify(path)
            with astropy_fits.open(path) as hdul:
                assert len(hdul) == 3
    finally:
        m.close()
