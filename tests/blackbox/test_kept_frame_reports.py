"""Frames the acquisition process keeps ("frame DIT local 1", DET.ACQ1.LPATH
a folder of the data directory) and could not keep, on a system of one
simulated acquisition module and nothing else (16 x 16 frames, one per
millisecond, or one whenever the server asks for it). The process's fault
hooks make its folder refuse writes from a given frame of the exposure on
(Permission denied: the tests run as root, whom permissions do not stop) or
its disk full from there (No space left on device), and hold its report
back until the exposure's last frame has gone out - later than the server
may end the exposure:

- such an exposure never ends "success": `wait` answers "failure" and its
  alarms give the process's reason for the first frame it did not keep;
- its list names only frames that are there: frames kept before the
  failure, each with its header file; no header is written for a frame that
  is not;
- 200 such exposures of 1 to 60 frames on one server, the failure from a
  varying frame on, held back or reported at once, "recover" after each
  (the report puts the system in its error state): never a success, never a
  list naming a missing file, and no sanitizer report (the fixture fails on
  one when it stops the server);
- the same with files left at the process's frame names before each
  exposure (an earlier process that had its pid wrote frames of the same
  names): no list names one, none is changed, and the exposures end and
  report as without them - also with thousands of such files in the folder.
  Here the process makes a frame whenever the server asks for one, so the
  exposure's frames take its counters 0, 1, 2, ... on any machine and the
  first it cannot keep has a planted name (at a frame every millisecond the
  process holds only the last one: a slow server misses most, counted
  lost, and the counter runs past any range planted);
- the exposure after them, without a fault, succeeds, and the merger makes
  FITS files of its kept frames that fitsverify passes, each the pattern of
  the frame the process made."""

import os
import re
import warnings

import numpy as np
import pytest

import zyndcsclient as zc
import zynipc as ipc
from test_exposure import fitsverify, pattern
from test_merge import NEW_FILE

astropy_fits = pytest.importorskip("astropy.io.fits")

# One acquisition module of 16 x 16 pixels, no electronics.
ONE_MODULE = """DET.FRAM.FORMAT     single
DET.FRAM.NAMING     request
DET.ACQ1.HOST       localhost
DET.ACQ1.PROC       "zynppSim -nx 16 -ny 16"
DET.FRAM1.NAME      DIT
DET.FRAM1.ACQ       1
DET.FRAM1.STORE     T
"""

REASONS = {"denied": "Permission denied", "full": "No space left on device"}
UNKEPT = re.compile(r"cannot keep frame (\d+) in (\S+) - ")
MODULE_FAILED = "SYS_alarm acq.-module 1 error - "


class Keeper:
    """A server on the one-module system, online, its process keeping every
    DIT frame in <data>/kept, a frame every `frame_ms` milliseconds (0:
    whenever the server asks for one), merging off."""

    def __init__(self, launch, tmp_path, frame_ms):
        self.data = tmp_path / "dataroot" / "data"
        self.kept = self.data / "kept"
        self.kept.mkdir(parents=True)
        cfg = tmp_path / "one.cfg"
        cfg.write_text(ONE_MODULE)
        self.server = launch("-v", "1", "-sim", "-cfg", cfg, cwd=tmp_path,
                             env={"DATAROOT": str(self.data.parent), "INS_ROOT": None})
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        for setup in ("setup DET.ACQ1.LPATH kept", f"setup DET.ACQ1.SIMTIME {frame_ms}", "setup DET.MERGE.AUTO F",
                      "frame DIT local 1"):
            self.ok(setup)

    def ok(self, command, timeout=None):
        done, text = self.server.command(command, timeout)
        assert done, f"{command}: {text}"
        return text

    def expose(self, name, frames):
        """An exposure `name` of `frames` frames: the answer of "wait" and,
        when it failed, the alarms it raised until its module ended (its
        "acq.-module 1 error" alarm: a report of the process fails the
        exposure, and answers "wait", while the module still stores)."""
        self.ok(f"setup DET.FRAM.FILENAME {name}")
        self.ok(f"frame DIT break {frames}")
        self.events.poll(0.0)
        before = len(self.events.lines)
        assert self.ok("start") == "OK"
        answer = self.ok("wait", timeout=60)
        if not answer.startswith("failure"):
            return answer, []

        def ended(lines):
            alarms = [line for line in lines[before:] if line.startswith("SYS_alarm ")]
            return any(MODULE_FAILED in line for line in alarms) and alarms

        return answer, self.events.wait_for(ended, 60)

    def listed(self, name):
        """(header, frame) of each entry of the exposure's list; [] when it
        left none (an empty list is removed)."""
        try:
            lines = (self.data / f"{name}.lst").read_text().splitlines()
        except FileNotFoundError:
            return []
        assert len(lines) % 3 == 0 and lines[2::3] == ["!"] * (len(lines) // 3), lines
        split = [line.split(" : ", 1) for line in lines]
        assert all(host == "localhost" for host, _ in split[0::3] + split[1::3]), lines
        return [(header, frame) for (_, header), (_, frame) in zip(split[0::3], split[1::3])]

    def plant(self, count):
        """Files at the names the running process gives its first `count`
        DIT frames ("<pid>_1_2_<counter>_0.frm", setup id 1 as each new
        process begins, its counter 0 at the exposure's start), as an
        earlier process of the same pid would have left them, changed an
        hour ago: {path: (inode, content)}."""
        def one_running():
            pids = [pid for pid in ipc.named(ipc.descendants(self.server.pid), "zynppSim")
                    if ipc.running(pid, ipc.start_time(pid))]
            return pids if len(pids) == 1 else None

        # The process "recover" ended may still be on its way out.
        pids = zc.wait_until(one_running, 30)
        assert pids, "not one acquisition process running"
        [pid] = pids
        planted = {}
        old = os.stat(self.kept).st_mtime - 3600
        for counter in range(count):
            path = str(self.kept / f"{pid}_1_2_{counter}_0.frm")
            content = f"an older frame at {path}".encode()
            with open(path, "xb") as f:
                f.write(content)
            os.utime(path, (old, old))
            planted[path] = (os.stat(path).st_ino, content)
        return planted

    def close(self):
        self.events.close()


@pytest.fixture
def keeper(launch, tmp_path, frame_ms):
    made = Keeper(launch, tmp_path, frame_ms)
    yield made
    made.close()


def kept_frame(header):
    """The frame file a header-only file names (DET.FRAM.PATH, DET.FRAM.REF)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a header without its data unit looks truncated
        cards = astropy_fits.getheader(str(header))
    return os.path.join(cards["HIERARCH DET FRAM PATH"], cards["HIERARCH DET FRAM REF"] + ".frm")


def exposures(count=200):
    """(frames, fault kind, first frame that fails, report held back) of
    each exposure: 1 to 60 frames, the failure from the first, the last or
    a frame between, two in three reports held back until the last frame."""
    for i in range(count):
        frames = 1 + (i * 37) % 60
        yield frames, ("denied", "full")[i % 2], 1 + (i * 13) % frames, i % 3 != 0


def still_planted(path, planted):
    """Whether the file planted at `path` stands there unchanged."""
    inode, content = planted[path]
    try:
        with open(path, "rb") as f:
            return os.fstat(f.fileno()).st_ino == inode and f.read() == content
    except FileNotFoundError:
        return False


# (exposures, files planted at the first frames' names before each, the
# frame interval in ms): with planted files the frames come as the server
# asks for them, so that the names planted are those the exposure's frames
# take on any machine.
@pytest.mark.parametrize("count, planted, frame_ms", [(200, 0, 1), (30, 300, 0), (4, 4000, 0)],
                         ids=["clean folder", "older files at the frames' names", "thousands of older files"])
def test_a_frame_not_kept_fails_its_exposure_and_no_list_names_it(keeper, count, planted):
    for i, (frames, kind, first, late) in enumerate(exposures(count)):
        case = f"exposure {i}: {frames} frames, {kind} from frame {first}, {'late' if late else 'at once'}"
        older = keeper.plant(planted)
        keeper.ok(f"acqcmd 1 fault keep {kind} {first}")
        if late:
            keeper.ok(f"acqcmd 1 fault keep late {frames}")
        name = f"e{i}"
        answer, alarms = keeper.expose(name, frames)
        assert answer.startswith("failure"), f"{case}: {answer}"
        reason = re.compile(rf"cannot keep frame \d+ in {re.escape(str(keeper.kept))}/\d+_\d+_2_\d+_0\.frm - "
                            + REASONS[kind])
        assert any(map(reason.search, alarms)), f"{case}: {alarms}"
        # The first frame the process did not keep, and where it would be.
        [(unkept, unkept_file)] = {m.groups() for m in map(UNKEPT.search, alarms) if m}
        assert not older or unkept_file in older, f"{case}: {alarms}"
        # Listed: frames kept before the failure, each with its header (the
        # list closes with the exposure's end, which a report that came
        # while the frames arrive brings forward). No header names a frame
        # that is not there.
        listed = keeper.listed(name)
        assert len(listed) < first, f"{case}: {listed}"
        for header, frame in listed:
            assert os.path.isfile(header) and os.path.isfile(frame), f"{case}: {header}, {frame}"
        for header in keeper.data.glob(f"{name}_*.hdr"):
            assert os.path.isfile(kept_frame(header)), f"{case}: {header}"
        # An older file is named nowhere; it stays as it was where the process
        # kept no frame over it, from its first frame not kept on.
        named = {frame for _, frame in listed} | {kept_frame(h) for h in keeper.data.glob(f"{name}_*.hdr")}
        for path in named & older.keys():
            assert not still_planted(path, older), f"{case}: {path} named"
        for path in older:
            if int(path.rsplit("_", 2)[1]) >= int(unkept):
                assert still_planted(path, older), f"{case}: {path} changed"
        keeper.ok("recover", timeout=60)

    # Without a fault the exposure succeeds and its frames merge.
    keeper.ok("setup DET.MERGE.AUTO T")
    assert keeper.expose("whole", 3)[0].startswith("success")
    listed = keeper.listed("whole")
    assert len(listed) == 3 and all(os.path.isfile(frame) for _, frame in listed), listed
    for header, _ in listed:
        merged = header[:-len(".hdr")] + ".fits"
        keeper.events.wait_for(lambda lines: any(m and m.group(1) == merged for m in map(NEW_FILE.search, lines)),
                               60)
        fitsverify(merged)
        with astropy_fits.open(merged) as hdul:
            counter = hdul[0].header["HIERARCH DET FRAM NO"] - 1
            np.testing.assert_array_equal(np.asarray(hdul[0].data, dtype=np.int64),
                                          pattern(counter, range(1, 17), range(1, 17), 16), err_msg=merged)
