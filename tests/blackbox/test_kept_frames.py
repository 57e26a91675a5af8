"""Where the acquisition process keeps the frames of a queue dump, and what a
client learns when it cannot, on the shipped systems in simulation
(config/zyndcsDemo.cfg, zyndcsFull.cfg), the queue-dump flag set:

- without a local data path (DET.ACQ1.LPATH never set, as the shipped
  configurations leave it) the process keeps the dump in the data directory
  - also one the installation made a link to another disk - and reports
  that folder (STATUS DET.ACQ1.LPATH); the exposure's list names the frames
  there and the merger makes one cube of them (astropy: NAXIS3 = the queue
  size; fitsverify passes);
- an exposure aborted while its frames are under way leaves no kept frame:
  neither the frames sent before the abort nor the dump the process makes
  once its queue is full; the next exposure keeps its own dump alone;
- a local data path that is a symbolic link beneath the data directory, or
  passes one, is refused by name when it is set (with or without login)
  and when the process is launched with it;
- the local data folder swapped for a link to a folder outside the data
  directory (another local user who can write the data directory): before
  the exposure's start the start is refused naming the link; during the
  exposure the frames still go into the folder reached at the start, the
  exposure fails naming the folder (lasterr), and the dump's frames are
  removed again; "state" then answers the state, and the failure it meets
  restarting the process on the link goes to the log ring and the last
  error instead of its reply. No frame ever lands outside;
- a dump that fails - the process's folder refuses writes, its disk is full
  at the dump's third frame (its fault hooks: the tests run as root, whom
  permissions do not stop), or the server finds no room for the dump's
  header (its files limited in size, as on a full disk) - ends its exposure
  "failure" with the reason and leaves no kept frame, no header and no list
  behind: nothing names a frame that is not there."""

import os
import re

import pytest

import zyndcsclient as zc
from test_exposure import fitsverify
from test_mef import file_size_limit
from test_merge import MERGE_STATUS, NEW_FILE
from test_queue_dump import dumped_frames, dumps  # noqa: F401 (dumps is a fixture)

astropy_fits = pytest.importorskip("astropy.io.fits")


def merged_planes(d, name="zyn.fits"):
    """NAXIS3 of the merged file `name` once the merger announced it; it
    passes fitsverify."""
    merged = d.data / name
    d.wait_lines(NEW_FILE, lambda files: (str(merged),) in files)
    fitsverify(str(merged))
    with astropy_fits.open(str(merged)) as hdul:
        return hdul[0].header["NAXIS3"]


@pytest.fixture
def linked_data(tmp_path):
    """The data directory <tmp>/dataroot/data made a link to a folder on
    "another disk", as an installation may lay it out."""
    disk = tmp_path / "disk"
    disk.mkdir()
    (tmp_path / "dataroot").mkdir()
    (tmp_path / "dataroot" / "data").symlink_to(disk)
    return disk


@pytest.mark.parametrize("cfg, linked", [
    ("zyndcsDemo.cfg", False),
    ("zyndcsDemo.cfg", True),
    ("zyndcsFull.cfg", False),
], ids=["demo", "demo, data directory a link", "full"])
def test_without_a_local_data_path_the_dump_is_kept_in_the_data_directory(dumps, request, cfg, linked):
    if linked:
        request.getfixturevalue("linked_data")
    d = dumps(["setup DET.ACQ1.QUEUE 4"], keep=False, cfg=cfg)
    assert d.ok("status DET.ACQ1.LPATH") == f'DET.ACQ1.LPATH "{d.data}"'
    d.expose()
    listed = (d.data / "zyn.lst").read_text().splitlines()
    assert listed[1:-1] == [f"localhost : {frame}" for frame in dumped_frames(d, d.data)], listed
    assert len(dumped_frames(d, d.data)) == 4
    assert merged_planes(d) == 4
    assert ("1", "failed") not in d.lines(MERGE_STATUS)


@pytest.mark.parametrize("keep", [True, False], ids=["local data path", "no local data path"])
def test_an_aborted_dump_leaves_no_kept_frame(dumps, keep):
    frames = 100
    # Frames every 50 ms: the abort comes while the queue fills.
    d = dumps([f"setup DET.ACQ1.QUEUE {frames}", "setup DET.SEQ1.DIT 0.05"], keep=keep)
    folder = d.data / "kept" if keep else d.data
    assert d.ok("start") == "OK"
    # The module delivers the exposure: frames have been sent.
    assert zc.wait_until(lambda: d.ok("status DET.EXP.STATUS") == 'DET.EXP.STATUS "transferring"', 30)
    assert d.ok("abort") == "OK"
    assert d.ok("wait", timeout=60) == "aborted"
    assert sorted(folder.glob("*.frm")) == []

    # The next exposure, at full speed, keeps its own dump and nothing of
    # the aborted one (whose queue the process may have filled meanwhile).
    d.ok("setup DET.SEQ1.DIT 0.001")
    d.expose()
    assert len(dumped_frames(d, folder)) == frames
    assert sorted(folder.glob("*.frm")) == dumped_frames(d, folder)
    assert merged_planes(d) == frames


def test_a_local_data_path_through_a_link_is_refused_by_name(dumps, tmp_path):
    d = dumps([], keep=False)
    outside = tmp_path / "outside"
    outside.mkdir()
    (d.data / "inner").mkdir()
    (d.data / "inner" / "sub").mkdir()
    (d.data / "lk").symlink_to(d.data / "inner")  # inside: the server's rule lets it by
    (d.data / "out").symlink_to(outside)
    own = d.ok("status DET.ACQ1.LPATH")
    # Anonymous names are taken inside the data directory, and a refusal
    # names them as the client wrote them; a logged-in client names the
    # link by its whole path and is told that path.
    with d.server.client() as trusted:
        assert trusted.request("login engineer zyn-demo") == (True, "OK")
        for client, value, shown in [
            (d.server, "lk", "lk"),
            (d.server, "lk/sub", "lk/sub"),
            (trusted, str(d.data / "out"), d.data / "out"),
        ]:
            send = client.command if client is d.server else client.request
            assert send(f"setup DET.ACQ1.LPATH {value}") == (
                False, "failed to set DET.ACQ1.LPATH - error setting local data path - "
                f"data path <{shown}> passes a symbolic link"), value
            assert d.ok("status DET.ACQ1.LPATH") == own

    # Taken while no process runs; the launch refuses it by name.
    d.ok("off", timeout=60)
    d.ok("setup DET.ACQ1.LPATH lk")
    done, text = d.server.command("online", timeout=60)
    assert not done and text.endswith("option -lp: data path <lk> passes a symbolic link"), text
    d.ok("setup DET.ACQ1.LPATH default")
    d.ok("online", timeout=60)
    assert d.ok("status DET.ACQ1.LPATH") == own


@pytest.mark.parametrize("during", [False, True], ids=["before the start", "during the exposure"])
def test_the_local_data_folder_swapped_for_a_link_keeps_no_frame_outside(dumps, tmp_path, during):
    d = dumps(["setup DET.ACQ1.QUEUE 4"])  # the anonymous client's folder "kept"
    kept = d.data / "kept"
    moved = d.data / "kept.old"
    outside = tmp_path / "outside"
    outside.mkdir()

    def swap():
        kept.rename(moved)
        kept.symlink_to(outside)

    if during:
        # The process holds its frames back until the swap is done.
        d.ok("acqcmd 1 fault frames off")
        assert d.ok("start") == "OK"
        swap()
        d.ok("acqcmd 1 fault frames on")
        assert d.ok("wait", timeout=60) == "failure"
        assert re.search(rf"cannot keep frame \d+ - data path <{re.escape(str(kept))}> was moved or replaced "
                         "during the exposure", d.ok("lasterr")), d.ok("lasterr")
        # "state" answers the state; the restart of the process it meets
        # (the sequencer has stopped) fails on the link and is logged.
        assert d.ok("state") == "ONLINE"
        failure = f"state - error starting acquisition process 1 - cannot keep frames - data path <{kept}> passes a " \
                  "symbolic link"
        assert d.ok("lasterr").endswith(failure), d.ok("lasterr")
        assert failure in d.ok("catlog")
    else:
        swap()
        done, text = d.server.command("start")
        assert not done and text.endswith("cannot keep frames - data path <kept> passes a symbolic link"), text
    assert sorted(outside.iterdir()) == []
    assert sorted(moved.iterdir()) == []


ALARM = re.compile(r"SYS_alarm (.*)")

# The fault, the server's file size limit, and the failure a client learns.
DUMP_FAILURES = [
    pytest.param("keep denied", None, r"cannot keep frame \d+ in {kept}/\d+_\d+_2_\d+_4\.frm - Permission denied",
                 id="the process's folder refuses writes"),
    pytest.param("keep full 3", None, r"cannot keep frame \d+ in {kept}/\d+_\d+_2_\d+_4\.frm - No space left on device",
                 id="the process's disk is full at the third frame"),
    # The frames (512 bytes) fit, the header of 16 blocks does not.
    pytest.param(None, 20000, r"failed to write FITS-header to file zyn\.hdr - File too large",
                 id="the server finds no room for the header"),
]


@pytest.mark.parametrize("fault, limit, reason", DUMP_FAILURES)
def test_a_failed_dump_leaves_no_kept_frame_and_nothing_naming_one(dumps, fault, limit, reason):
    d = dumps(["setup DET.ACQ1.QUEUE 4"],
              preexec_fn=file_size_limit(limit) if limit else None)
    if fault:
        d.ok(f"acqcmd 1 fault {fault}")
    assert d.ok("start") == "OK"
    assert d.ok("wait", timeout=60).startswith("failure")
    # The process's report fails the exposure - and answers "wait" - before
    # the dump arrives: the module's failure alarm says it is done.
    failed = re.compile("acq.-module 1 error - .*" + reason.format(kept=re.escape(str(d.data / "kept"))))
    assert d.wait_lines(ALARM, lambda alarms: any(failed.search(text) for text, in alarms))
    assert sorted((d.data / "kept").iterdir()) == []
    assert sorted(p.name for p in d.data.iterdir()) == ["kept"]
