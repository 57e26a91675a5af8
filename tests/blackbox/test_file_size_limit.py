"""A server started under a file size limit of 64 KiB, as `ulimit -f 64` or a
service manager's LimitFSIZE leaves it, with nothing else changed (every
signal at its default action, as a user's shell starts it). The processes it
starts inherit the limit. A write past it fails with "File too large", and
the exposure or merge that wrote fails with that reason; nothing dies:

- the server's own files: a cube of 200 frames, and the exposure list of a
  long series of single frames the process keeps ("wait" answers failure,
  the module's alarm and lasterr name the reason); ping answers and a small
  exposure afterwards succeeds;
- the acquisition process's files: a kept frame larger than the limit fails
  the exposure with the process's own report of it;
- the merge process's files: a merged file larger than the limit fails the
  merge, and the merge history names the reason;
- a disk-memory extension (zynbDiskMemCreate) larger than the limit is
  refused with the reason, and no part of it is left;
- a data cube past the limit (frames of several sizes, with and without
  its TIMESTAMPS table) is cut to the most whole frames that fit with its
  header, padding and table: the file announced passes fitsverify, its
  planes are the first frames of the exposure, its header says it was cut,
  and the failure names the reason and the cut (a frame that fits only
  without the table is kept without it); a cube of which not one frame
  fits is removed and not announced, the failure naming it; a "cube-ext"
  cube whose conversion passes the limit stays cut, unconverted and
  unannounced.

On a system of one simulated module (frames of n x n pixels, each made as
the server asks for it, so none is lost), its data directory and HOME the
test's own."""

import os
import re

import numpy as np
import pytest

import zyndcsclient as zc
from test_mef import NEW_FILE, file_size_limit, fitsverify, pattern

astropy_fits = pytest.importorskip("astropy.io.fits")

LIMIT = 64 * 1024  # bytes: `ulimit -f 64`

ONE_MODULE = """DET.FRAM.FORMAT     single
DET.FRAM.NAMING     request
DET.ACQ1.HOST       localhost
DET.ACQ1.PROC       "zynppSim -nx {n} -ny {n}"
DET.FRAM1.NAME      DIT
DET.FRAM1.ACQ       1
DET.FRAM1.STORE     T
"""

MERGE_STATUS = re.compile(r"MERGE_mrgStatus1 (\S+)")


class Limited:
    """A server on the one-module system with frames of n x n pixels,
    started under the file size limit and taken online; the process keeps
    frames in <data>/kept when asked to, merging is off until a test sets it."""

    def __init__(self, launch, tmp_path, n, folder="dataroot"):
        self.data = tmp_path / folder / "data"
        (self.data / "kept").mkdir(parents=True)
        cfg = tmp_path / "one.cfg"
        cfg.write_text(ONE_MODULE.format(n=n))
        self.server = launch("-v", "1", "-sim", "-cfg", cfg, cwd=tmp_path,
                             env={"DATAROOT": str(self.data.parent), "INS_ROOT": None},
                             preexec_fn=file_size_limit(LIMIT))
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        for setup in ("setup DET.ACQ1.LPATH kept", "setup DET.ACQ1.SIMTIME 0", "setup DET.MERGE.AUTO F"):
            self.ok(setup)

    def ok(self, command, timeout=None):
        done, text = self.server.command(command, timeout)
        assert done, f"{command}: {text}"
        return text

    def expose(self, frames):
        """An exposure of `frames` frames: the answer of "wait" and, when it
        failed, the alarms raised until the module ended it (its
        "acq.-module 1 error" alarm comes once the module stopped storing)."""
        self.ok(f"frame DIT break {frames}")
        self.events.poll(0.0)
        since = len(self.events.lines)
        assert self.ok("start") == "OK"
        answer = self.ok("wait", timeout=120)
        if not answer.startswith("failure"):
            return answer, []

        def ended(lines):
            alarms = [line for line in lines[since:] if line.startswith("SYS_alarm ")]
            return any("acq.-module 1 error - " in line for line in alarms) and alarms

        return answer, self.events.wait_for(ended, 60)

    def close(self):
        self.events.close()


@pytest.fixture
def limited(launch, tmp_path):
    """limited(n, folder): a Limited server with frames of n x n pixels,
    its data directory <tmp_path>/<folder>/data."""
    made = []

    def _make(n, folder="dataroot"):
        made.append(Limited(launch, tmp_path, n, folder))
        return made[-1]

    yield _make
    for server in made:
        server.close()


def list_frames(data):
    """Frames enough for an exposure list past the limit: each entry names
    a header file and a kept frame, both in full paths beneath `data`."""
    return LIMIT // (2 * len(str(data))) + 20


# What outgrows the limit: frame size, setups, frames (a number, or a
# function of the data directory), the failure's reason in the module's
# alarm, and the frames of a small exposure that fits afterwards (None:
# every frame of that size outgrows the limit).
CASES = [
    pytest.param(16, ["setup DET.FRAM.FORMAT cube"], 200,
                 r"acq\.-module 1 error - failed to write to DIT cube - File too large", 2,
                 id="a cube of 200 frames"),
    pytest.param(16, ["frame DIT local 1"], list_frames,
                 r"acq\.-module 1 error - failed to write exposure file list - File too large", 2,
                 id="the list of a long series of kept single frames"),
    pytest.param(200, ["frame DIT local 1"], 3,
                 r"acq\.-module 1 error - .*zynppSim - cannot keep frame 0 in .*/kept/\S+\.frm - File too large",
                 None, id="a kept frame larger than the limit"),
]


@pytest.mark.parametrize("n, setups, frames, reason, small", CASES)
def test_an_exposure_past_the_limit_fails_naming_it_and_the_server_goes_on(limited, n, setups, frames, reason,
                                                                           small):
    s = limited(n)
    for setup in setups:
        s.ok(setup)
    answer, alarms = s.expose(frames(s.data) if callable(frames) else frames)
    assert answer.startswith("failure"), answer
    assert any(re.search(reason, line) for line in alarms), alarms
    assert "File too large" in s.ok("lasterr")
    assert s.server.running()
    assert s.ok("ping") == "OK"
    if small is not None:
        assert s.expose(small)[0] == "success"


def test_a_merge_past_the_limit_fails_naming_it(limited):
    # A kept frame of 180 x 180 pixels fits; merged behind its header it
    # does not.
    s = limited(180)
    s.ok("frame DIT local 1")
    s.ok("setup DET.MERGE.AUTO T")
    assert s.expose(1)[0].startswith("success")
    s.events.wait_for(lambda lines: {"done", "failed"} & {m.group(1) for m in map(MERGE_STATUS.search, lines) if m},
                      60)
    assert "failed" in [m.group(1) for m in map(MERGE_STATUS.search, s.events.lines) if m]
    s.ok("merge -history history.txt")
    history = (s.data / "history.txt").read_text()
    assert re.search(r"FAILURE\n  cannot write \S+ - File too large\n", history), history
    assert s.server.running()
    assert s.ok("ping") == "OK"


def test_a_disk_memory_extension_past_the_limit_is_refused_naming_it(limited):
    s = limited(16)
    folder = s.data / "dm"
    folder.mkdir()
    s.ok("setup DET.ACQ1.DMPATH dm")
    done, text = s.server.command("diskcreat 1 1")  # 1 MB
    assert not done
    assert text == "acquisition module 1 - zynbDiskMemCreate: cannot size dm/zyndm1.dat - File too large"
    assert list(folder.iterdir()) == []
    assert s.ok("ping") == "OK"


BLOCK = 2880
TABLE_HEADER = 2 * BLOCK  # the TIMESTAMPS header's two blocks
CUT = re.compile(r"acq\.-module 1 error - failed to write to DIT cube - File too large; "
                 r"cube (\S+) (?:cut to (\d+) of (\d+) frames(.*)|removed - (.*))$")


def blocks(nbytes):
    return -(-nbytes // BLOCK) * BLOCK


def cube_bytes(header, frame, planes, table):
    """The length of a cube file: header, padded planes, TIMESTAMPS."""
    return header + blocks(planes * frame) + (TABLE_HEADER + blocks(16 * planes) if table else 0)


# A cube past the limit: frames of n x n pixels, frames asked for, the
# TIMESTAMPS table on or off, the format. The limit falls into a frame
# whose padding (and table) would not fit behind the frames before it, so
# fewer are kept. One frame of 160 x 160 leaves no room for a table behind
# it and is kept without; one of 168 x 168 leaves none for its padding. A
# "cube-ext" cube is converted once cut: its conversion's file, a header
# larger, passes the limit too, so the cut cube stays unconverted and
# unannounced, and the failure says so.
# A data folder whose paths outgrow the alarm (a data directory has at most
# 255 characters, the text names a cube twice): the counts and the reason
# still reach the operator, the file names giving way.
LONG = "d" * 120

CUT_CASES = [
    pytest.param(16, 120, "T", "cube", "dataroot", id="120 frames of 16x16, table"),
    pytest.param(16, 160, "T", "cube", "dataroot", id="160 frames of 16x16, table"),
    pytest.param(16, 200, "F", "cube", "dataroot", id="200 frames of 16x16, no table"),
    pytest.param(40, 60, "T", "cube", "dataroot", id="frames larger than a block"),
    pytest.param(160, 3, "T", "cube", "dataroot", id="a frame of 160x160 fits only without its table"),
    pytest.param(168, 3, "T", "cube", "dataroot", id="no frame of 168x168 fits"),
    pytest.param(16, 200, "T", "cube-ext", "dataroot", id="cube-ext, not converted"),
    pytest.param(16, 120, "T", "cube", LONG, id="a long data folder"),
    pytest.param(168, 3, "T", "cube", LONG, id="a long data folder, no frame fits"),
    pytest.param(16, 200, "T", "cube-ext", LONG, id="a long data folder, cube-ext"),
]


@pytest.mark.parametrize("n, frames, stamps, layout, folder", CUT_CASES)
def test_a_cube_past_the_limit_is_cut_to_whole_frames_and_announced_only_whole(limited, n, frames, stamps, layout,
                                                                               folder):
    s = limited(n, folder)
    s.ok(f"setup DET.FRAM.FORMAT {layout}")
    s.ok(f"setup data_product.cube_timestamps {stamps}")
    table = stamps == "T"
    answer, alarms = s.expose(frames)
    assert answer.startswith("failure"), answer
    s.events.wait_for(lambda lines: "EXP1_status failure" in lines, 30)
    announced = [m.group(1) for m in map(NEW_FILE.search, s.events.lines) if m]
    for path in announced:
        fitsverify(path)
    # A file that is not announced is a whole cube too, or not there.
    on_disk = sorted(str(p) for p in s.data.glob("*.fits"))
    for path in on_disk:
        fitsverify(path)

    told = [m for m in map(CUT.search, alarms) if m]
    assert told, alarms
    # The name as told: whole, or its end behind "..." when it gave way.
    named = told[0].group(1)
    cube = str(s.data / os.path.basename(named))
    assert cube == named or (named.startswith("...") and cube.endswith(named[3:])), named
    frame = 2 * n * n
    if told[0].group(5) is not None:
        # Removed, never announced.
        assert "not one frame fits" in told[0].group(5)
        assert announced == on_disk == [], s.events.lines
        return
    kept, handed, more = int(told[0].group(2)), int(told[0].group(3)), told[0].group(4)
    if layout == "cube":
        assert announced == on_disk == [cube], s.events.lines
    else:
        assert announced == [] and on_disk == [cube], s.events.lines
        assert more.startswith(", then "), alarms
    with astropy_fits.open(cube) as hdul:
        h = hdul[0].header
        header = hdul.fileinfo(0)["datLoc"]
        assert h["NAXIS3"] == kept >= 1
        # Frames before their time stamps: a frame that fits only without
        # the table is kept without it.
        if table and cube_bytes(header, frame, 1, True) > LIMIT:
            table = False
            assert more.startswith(" without its time-stamp table"), more
        else:
            assert not more.startswith(" without"), more
        # The frames before the failed one, as many as went in whole.
        assert handed == min(frames, (LIMIT - header) // frame + 1)
        # The most of them that fit with padding and table.
        size = os.path.getsize(cube)
        assert size == cube_bytes(header, frame, kept, table) <= LIMIT
        assert kept == handed - 1 or cube_bytes(header, frame, kept + 1, table) > LIMIT
        assert h["HIERARCH DET FRAM CUT"] is True
        assert h.comments["HIERARCH DET FRAM CUT"] == f"{kept} of {handed} frames kept - File too large"
        assert h["HIERARCH DET FRAM NO"] == kept
        # Plane i is frame i of the exposure.
        data = np.asarray(hdul[0].data, dtype=np.int64)
        assert data.shape == (kept, n, n)
        for plane in range(kept):
            np.testing.assert_array_equal(data[plane], pattern(plane, range(1, n + 1), range(1, n + 1), n),
                                          err_msg=f"plane {plane}")
        if table:
            rows = hdul["TIMESTAMPS"].data
            assert list(rows["SLICE"]) == list(range(kept))
            assert list(rows["FRAMECNT"]) == list(range(kept))
        else:
            assert len(hdul) == 1
