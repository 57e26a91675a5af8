"""Queue dumps seen from a client, on the demo system (config/zyndcsDemo.cfg,
-sim, the process keeping its frames in the data directory's folder "kept"):
with DET.ACQ1.QDUMP T a frame queue (DET.ACQ1.QUEUE, in the server's frame
window when one is set) or a burst (DET.ACQ1.BURST.NUM) leaves its frames
with the acquisition process, which hands them over in one block at the
exposure's end. The exposure ends, also the next one; the server writes one
header-only file and its list, and the merger makes one FITS file of three
axes, one plane per queued frame, each plane the pattern of a frame the
process made, in order; fitsverify passes it and astropy reads it - also
without a local data path, the process then keeping the frames in the data
directory. A dumped frame that is gone by the time of the merge fails the
merge, which names the missing frame, instead of leaving a smaller file
that looks whole. A FIFO or a link named like a dumped frame is no
frame of the dump: the merge passes it by and never waits on it.

On a module that reads two chips stacked in its frame (chip bands), the
process keeps each queued frame whole and the server writes one header per
band, each naming all the dumped frames: the merge makes one cube per band
whose planes are that band's rows of each frame, the same frames in both.
In the multi-extension format the exposure's file names the dumped frames
in its extensions and the list names that file alone: the merge writes
its next version with each such extension a cube of its frames - one per
band, or, on a module whose frame the primary header's split cards cut
into two chips, one of the whole frame."""

import os
import re
import shutil

import numpy as np
import pytest

import zyndcsclient as zc
from test_exposure import config_dir, fitsverify, pattern
from test_merge import MERGE_STATUS, NEW_FILE, hold  # noqa: F401 (hold is a fixture)

astropy_fits = pytest.importorskip("astropy.io.fits")

PERIOD = 65521  # the pattern repeats after this many frame counters


class Dumps:
    """A server on the demo system (or the system `cfg`), online, its
    process keeping frames in <data>/kept (`keep`; else where it keeps
    them by itself), the queue-dump flag set."""

    def __init__(self, launch, tmp_path, setups, hold=None, keep=True, config=None, cfg="zyndcsDemo.cfg",
                 preexec_fn=None):
        self.data = tmp_path / "dataroot" / "data"
        (self.data / "kept").mkdir(parents=True)
        env = {"DATAROOT": str(self.data.parent), "INS_ROOT": None, "ZYN_MERGE_HOLD": str(hold) if hold else None}
        config = str(config or config_dir())
        self.server = launch("-v", "1", "-sim", "-cfg", os.path.join(config, cfg), cwd=config, env=env,
                             preexec_fn=preexec_fn)
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        if keep:
            self.ok("setup DET.ACQ1.LPATH kept")
        for setup in setups:
            self.ok(setup)
        self.ok("setup DET.ACQ1.QDUMP T")
        self.ok("setup DET.MERGE.AUTO T")

    def ok(self, command, timeout=None):
        done, text = self.server.command(command, timeout)
        assert done, f"{command}: {text}"
        return text

    def expose(self):
        assert self.ok("start") == "OK"
        assert self.ok("wait", timeout=60).startswith("success")
        assert self.ok("status DET.EXP.STATUS") == 'DET.EXP.STATUS "success"'

    def lines(self, regex):
        self.events.poll(0.0)
        return [m.groups() for m in map(regex.search, self.events.lines) if m]

    def wait_lines(self, regex, predicate, timeout=60):
        return self.events.wait_for(lambda _: predicate(self.lines(regex)), timeout)

    def close(self):
        self.events.close()


@pytest.fixture
def dumps(launch, tmp_path):
    made = []

    def _make(setups, hold=None, keep=True, config=None, cfg="zyndcsDemo.cfg", preexec_fn=None):
        made.append(Dumps(launch, tmp_path, setups, hold, keep, config, cfg, preexec_fn))
        return made[-1]

    yield _make
    for d in made:
        d.close()


def dumped_frames(d, folder=None):
    """The frame files of the exposure's dump in `folder` (the folder
    "kept"), by the reference its header gives ("<pid>_<setup>_<type>_*_<n>")."""
    ref = re.search(rb"DET FRAM REF = '([^' ]+)", (d.data / "zyn.hdr").read_bytes()).group(1).decode()
    return sorted((folder or d.data / "kept").glob(ref + ".frm"))


def read_cube(path):
    """The primary header and data of a merged file that fitsverify passes."""
    fitsverify(str(path))
    with astropy_fits.open(str(path)) as hdul:
        return hdul[0].header.copy(), np.asarray(hdul[0].data, dtype=np.int64)


def first_counter(plane, xs, ys, width):
    """The frame counter whose pattern `plane` starts with (the pattern's
    first pixel runs through every value as the counter runs through a
    period)."""
    firsts = pattern(np.arange(PERIOD)[:, np.newaxis], [xs[0]], [ys[0]], width).reshape(PERIOD)
    found = np.flatnonzero(firsts == plane[0, 0])
    assert len(found) == 1, plane[0, 0]
    return int(found[0])


# What a client sets, the frames the dump holds, their type, the queue
# window (x, y, nx, ny; None: the whole 16 x 16 frame) and whether a local
# data path is set (the data directory's folder "kept"; else the process
# keeps the frames in the data directory itself).
CASES = [
    pytest.param(["setup DET.ACQ1.QUEUE 4"], 4, "DIT", None, True, id="queue of 4"),
    pytest.param(["setup DET.ACQ1.QUEUE 4"], 4, "DIT", None, False, id="queue of 4 without a local data path"),
    pytest.param(["setup DET.ACQ1.BURST.NUM 5"], 5, "SAMPLE", None, True, id="burst of 5"),
    pytest.param(["setup DET.WIN.STRX 3 DET.WIN.STRY 4 DET.WIN.NX 8 DET.WIN.NY 6", "setup DET.ACQ1.QUEUE 3"], 3,
                 "DIT", (3, 4, 8, 6), True, id="queue of 3 in a window"),
]


@pytest.mark.parametrize("setups, frames, frame_type, window, keep", CASES)
def test_a_dump_ends_its_exposure_and_merges_into_one_cube_of_the_queued_frames(dumps, setups, frames, frame_type,
                                                                                window, keep):
    d = dumps(setups, keep=keep)
    d.expose()
    # The dump's frames and nothing else: the queued frames are not kept
    # one by one besides.
    folder = d.data / "kept" if keep else d.data
    assert len(dumped_frames(d, folder)) == frames
    assert sorted(folder.glob("*.frm")) == dumped_frames(d, folder)
    assert sorted(p.name for p in d.data.glob("*.hdr")) == ["zyn.hdr"]
    merged = d.data / "zyn.fits"
    d.wait_lines(NEW_FILE, lambda files: (str(merged),) in files)
    assert d.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
    assert [p.name for p in d.data.glob("*.fits")] == ["zyn.fits"]

    header, cube = read_cube(merged)
    assert header["NAXIS"] == 3 and header["NAXIS3"] == frames
    assert header["HIERARCH DET FRAM TYPE"] == frame_type
    x, y, nx, ny = window or (1, 1, 16, 16)
    assert (header["HIERARCH DET FRAM STRX"], header["HIERARCH DET FRAM STRY"]) == (x, y)
    assert cube.shape == (frames, ny, nx)
    xs, ys = range(x, x + nx), range(y, y + ny)
    first = first_counter(cube[0], xs, ys, 16)
    for plane in range(frames):
        np.testing.assert_array_equal(cube[plane], pattern(first + plane, xs, ys, 16), err_msg=f"plane {plane}")

    # The process takes the next exposure's frames as it took these.
    d.expose()
    d.wait_lines(NEW_FILE, lambda files: (str(d.data / "zyn.v2.fits"),) in files)
    with astropy_fits.open(str(d.data / "zyn.v2.fits")) as hdul:
        assert hdul[0].header["NAXIS3"] == frames


def test_a_merge_without_every_dumped_frame_fails_and_says_why(dumps, hold, tmp_path):
    d = dumps(["setup DET.ACQ1.QUEUE 4"], hold=hold)
    d.expose()
    d.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    dumped = dumped_frames(d)
    assert len(dumped) == 4, sorted(p.name for p in (d.data / "kept").iterdir())
    dumped[2].unlink()
    hold.unlink()
    d.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)
    assert not (d.data / "zyn.fits").exists()
    d.ok("login engineer zyn-demo")  # a listing outside the data directory
    listing = tmp_path / "history.txt"
    failed = "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n"
    assert zc.wait_until(lambda: d.ok(f"merge -history {listing}") == failed, 30)
    reason = rf"cannot read {re.escape(str(dumped[2]))} - No such file or directory"
    wanted = "FAILURE\n  " + reason + "\n"
    assert re.search(wanted, listing.read_text()), listing.read_text()


def test_a_fifo_or_a_link_named_like_a_dumped_frame_is_passed_by(dumps, hold, tmp_path):
    d = dumps(["setup DET.ACQ1.QUEUE 4"], hold=hold)
    d.expose()
    d.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    kept = d.data / "kept"
    dumped = dumped_frames(d)
    assert len(dumped) == 4, sorted(p.name for p in kept.iterdir())
    pid, setup, frame_type = dumped[0].name.split("_")[:3]
    os.mkfifo(kept / f"{pid}_{setup}_{frame_type}_90_4.frm")
    outside = tmp_path / "outside.frm"
    outside.write_bytes(dumped[0].read_bytes())
    (kept / f"{pid}_{setup}_{frame_type}_91_4.frm").symlink_to(outside)
    hold.unlink()
    assert d.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
    with astropy_fits.open(str(d.data / "zyn.fits")) as hdul:
        assert hdul[0].header["NAXIS3"] == 4


def demo_variant(tmp_path, replace, extra):
    """A copy of the demo configuration whose detector file has the lines
    `replace` (old, new) replaced and `extra` appended."""
    config = tmp_path / "config"
    shutil.copytree(config_dir(), config)
    det = config / "zyndcsDemo.det"
    text = det.read_text()
    for old, new in replace:
        assert text.count(f"\n{old}\n") == 1, old
        text = text.replace(f"\n{old}\n", f"\n{new}\n")
    det.write_text(text + extra)
    return config


# The module reads two 16 x 16 chips, the second above the first: frames of
# 16 x 32 pixels in two chip bands (each chip's own INDEX, for the
# extension names).
TWO_BANDS = ([("DET.CHIPS           1", "DET.CHIPS           2")],
             'DET.CHIP.INDEX 1\nDET.CHIP2.INDEX 2\nDET.CHIP2.X 1\nDET.CHIP2.Y 2\nDET.CHIP2.NAME "Demo CCD 2"\n')
# The module's one frame of 32 x 16 pixels covers two chips side by side.
SPLIT = ([("DET.CHIP.NX         16", "DET.CHIP.NX         32")], "DET.ACQ1.SPLITX 2\nDET.ACQ1.SPLITY 1\n")


@pytest.fixture
def two_bands(tmp_path):
    return demo_variant(tmp_path, *TWO_BANDS)


# What a client sets, the frames the dump holds, their type, and the part
# of the frame queued (x, y, nx, ny; rows over both bands).
BAND_CASES = [
    pytest.param(["setup DET.ACQ1.QUEUE 4"], 4, "DIT", (1, 1, 16, 32), id="queue of 4"),
    pytest.param(["setup DET.ACQ1.BURST.NUM 5"], 5, "SAMPLE", (1, 1, 16, 32), id="burst of 5"),
    pytest.param(["setup DET.WIN.STRX 3 DET.WIN.STRY 10 DET.WIN.NX 8 DET.WIN.NY 12", "setup DET.ACQ1.QUEUE 3"], 3,
                 "DIT", (3, 10, 8, 12), id="queue of 3 in a window across both chips"),
]


@pytest.mark.parametrize("setups, frames, frame_type, window", BAND_CASES)
def test_a_dump_of_two_chip_bands_merges_into_one_cube_per_band(dumps, two_bands, setups, frames, frame_type,
                                                                  window):
    d = dumps(setups, config=two_bands)
    d.expose()
    headers = ["zyn_DET001.hdr", "zyn_DET002.hdr"]
    assert sorted(p.name for p in d.data.glob("*.hdr")) == headers
    d.wait_lines(MERGE_STATUS, lambda seen: {("1", "done"), ("1", "failed")} & set(seen))
    assert ("1", "failed") not in d.lines(MERGE_STATUS)
    merged = [d.data / name.replace(".hdr", ".fits") for name in headers]
    d.wait_lines(NEW_FILE, lambda files: all((str(m),) in files for m in merged))

    x, y, nx, ny = window
    rows = ny // 2  # each band's share of the rows
    firsts = []
    for band, path in enumerate(merged):
        header, cube = read_cube(path)
        assert header["NAXIS"] == 3 and header["NAXIS3"] == frames
        assert header["HIERARCH DET FRAM TYPE"] == frame_type
        assert header["HIERARCH DET CHIP Y"] == band + 1  # the band's own chip
        top = y + band * rows
        assert (header["HIERARCH DET FRAM STRX"], header["HIERARCH DET FRAM STRY"]) == (x, top)
        assert cube.shape == (frames, rows, nx)
        xs, ys = range(x, x + nx), range(top, top + rows)
        firsts.append(first_counter(cube[0], xs, ys, 16))
        for plane in range(frames):
            np.testing.assert_array_equal(cube[plane], pattern(firsts[-1] + plane, xs, ys, 16),
                                          err_msg=f"band {band + 1}, plane {plane}")
    assert firsts[0] == firsts[1], "the bands of other frames"


# The exposure's frames in one multi-extension file: the module of two chip
# bands (one extension per band), or the split module (one extension of the
# whole frame, the chips described by the primary header's split cards).
# The system, its frame width, each extension's part of the frame (x, y,
# nx, ny) and whether the module's frame is split into chips.
EXT_CASES = [
    pytest.param(TWO_BANDS, 16, [(1, 1, 16, 16), (1, 17, 16, 16)], False, id="two chip bands"),
    pytest.param(SPLIT, 32, [(1, 1, 32, 16)], True, id="split 2 x 1"),
]


@pytest.mark.parametrize("system, width, parts, split", EXT_CASES)
def test_a_dump_in_a_multi_extension_file_merges_into_its_extensions(dumps, tmp_path, system, width, parts, split):
    frames = 4
    d = dumps(["setup DET.FRAM.FORMAT extension", f"setup DET.ACQ1.QUEUE {frames}"],
              config=demo_variant(tmp_path, *system))
    d.expose()
    # The exposure's file names its kept frames in its extensions.
    assert (d.data / "zyn.lst").read_text() == f"localhost : {d.data / 'zyn.fits'}\n!\n"
    d.wait_lines(MERGE_STATUS, lambda seen: {("1", "done"), ("1", "failed")} & set(seen))
    assert ("1", "failed") not in d.lines(MERGE_STATUS)
    merged = d.data / "zyn.v2.fits"  # the exposure's file stays as it is
    d.wait_lines(NEW_FILE, lambda files: (str(merged),) in files)

    fitsverify(str(merged))
    with astropy_fits.open(str(merged)) as hdul:
        primary = hdul[0].header.copy()
        extensions = [(hdu.header.copy(), np.asarray(hdu.data, dtype=np.int64)) for hdu in hdul[1:]]
    if split:
        assert (primary["HIERARCH DET ACQ SPLITX"], primary["HIERARCH DET ACQ SPLITY"]) == (2, 1)
        assert primary["HIERARCH DET CHIP1 NX"] == primary["HIERARCH DET CHIP2 NX"] == 16
    else:
        assert "HIERARCH DET ACQ SPLITX" not in primary
    assert len(extensions) == len(parts)
    firsts = []
    for part, ((x, y, nx, ny), (header, cube)) in enumerate(zip(parts, extensions)):
        assert header["NAXIS"] == 3 and header["NAXIS3"] == frames
        assert (header["HIERARCH DET FRAM STRX"], header["HIERARCH DET FRAM STRY"]) == (x, y)
        if split:
            assert "HIERARCH DET CHIP NX" not in header  # the chips are the primary header's
        else:
            assert header["EXTNAME"] == f"CHIP{part + 1}.DIT{frames}" and header["HIERARCH DET CHIP Y"] == part + 1
        assert cube.shape == (frames, ny, nx)
        xs, ys = range(x, x + nx), range(y, y + ny)
        firsts.append(first_counter(cube[0], xs, ys, width))
        for plane in range(frames):
            np.testing.assert_array_equal(cube[plane], pattern(firsts[-1] + plane, xs, ys, width),
                                          err_msg=f"extension {part + 1}, plane {plane}")
    assert len(set(firsts)) == 1, "parts of other frames"
