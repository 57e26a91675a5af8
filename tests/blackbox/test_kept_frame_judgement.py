"""Which files count as the frames the acquisition process keeps, and which
it keeps at all, on the demo system in simulation (config/zyndcsDemo.cfg,
the process keeping its frames in the data directory's folder "kept"):

- a queue dump is its own frames: other files whose names fit the dump's
  key - a regular file at a counter before its frames, one after them, a
  second name (hard link) of a file elsewhere - neither fail the dump nor
  are listed or merged with it, in the single, cube and extension formats:
  the dump succeeds, its list names each of its own frames (the cube's
  too; the multi-extension file names them by its extension's key and the
  counter of its first frame) and the merger makes one cube of exactly
  those, which fitsverify passes, plane by plane the pixels of the dump's
  own frames in counter order; when the server finds no room for the
  dump's header, it removes the dump's own frames and leaves the other
  files as they were;
- how each format's files name a dump's frames, read back with astropy: a
  multi-extension file, listed alone, by its key, the counter of its first
  frame (DET.FRAM.REFFIRST) and its count; a header-only file by its list
  alone, without DET.FRAM.REFFIRST;
- a local data path set while a queue dump runs (DET.EXP.SECURE F): that
  dump's frames are kept, found and listed where the exposure started, and
  STATUS DET.ACQ1.LPATH keeps the path in force until the next exposure
  starts, which keeps, finds and lists its frames in the new path;
- a dump the process made before the exposure's setup id was in force
  (on a system of one module whose process runs on between exposures: its
  fault hook holds the new setup id until that dump has gone out) leaves
  no kept frame that no list names: started before the first exposure
  (setup id 0) or running on, its path switched before the start or not,
  its frames received per exposure or continuously (the new path then
  waits for the start); the frames an earlier list names stay;
- frames of a kept type ("frame DIT local 1") are kept only when an
  exposure stores them: after exposures, and after frames flowed while no
  exposure ran (continuous transfer), the folder holds the listed frames
  and nothing else."""

import os
import re
import warnings

import numpy as np
import pytest

import zyndcsclient as zc
from test_exposure import config_dir, fitsverify, pattern
from test_kept_formats import kept  # noqa: F401 (kept is a fixture)
from test_kept_frames import ALARM, merged_planes
from test_merge import MERGE_STATUS, NEW_FILE
from test_mef import file_size_limit
from test_queue_dump import dumps  # noqa: F401 (dumps is a fixture)

astropy_fits = pytest.importorskip("astropy.io.fits")

DUMPED = 4


def list_entry(d, name):
    """The frame files the list `<name>.lst` names after its header line,
    checked to be one entry of `<name>.hdr`."""
    lines = (d.data / f"{name}.lst").read_text().splitlines()
    assert lines[0] == f"localhost : {d.data / name}.hdr" and lines[-1] == "!", lines
    hosts, frames = zip(*(line.split(" : ", 1) for line in lines[1:-1]))
    assert set(hosts) == {"localhost"}, lines
    return list(frames)


def frame_counters(folder, key):
    """The files `folder` holds at names of a dump with DET.FRAM.REF `key`,
    by their counters."""
    found = {}
    for path in folder.iterdir():
        m = re.fullmatch(re.escape(key).replace(r"\*", r"(-?\d+)") + r"\.frm", path.name)
        if m:
            found[int(m.group(1))] = str(path)
    return found


def own_frames(folder, key):
    """The files `folder` holds at the consecutive counters of a dump with
    DET.FRAM.REF `key`, in counter order."""
    found = frame_counters(folder, key)
    return [found[c] for c in sorted(found)]


def dump_key(d, name="zyn", suffix=".hdr"):
    """DET.FRAM.REF of the exposure's file `name` (its first one)."""
    return re.search(rb"DET FRAM REF = '([^' ]+)", (d.data / f"{name}{suffix}").read_bytes()).group(1).decode()


def merged_dump(d, merged, unit):
    """The planes of HDU `unit` of the merged file `merged` once the merge
    is done (it must not fail) and the file announced; fitsverify passes it."""
    d.wait_lines(MERGE_STATUS, lambda seen: {("1", "done"), ("1", "failed")} & set(seen))
    assert ("1", "failed") not in d.lines(MERGE_STATUS), d.ok("merge -history stdout")
    d.wait_lines(NEW_FILE, lambda files: (str(merged),) in files)
    fitsverify(str(merged))
    with astropy_fits.open(str(merged)) as hdul:
        return np.asarray(hdul[unit].data, dtype=np.int64)


# The format, the merged file of the dump and its unit, and whether the
# server finds room for the dump's header (its files limited in size: the
# frames of 512 bytes fit, a header of 16 blocks does not).
CASES = [
    pytest.param("single", "zyn.fits", 0, None, id="single, the dump succeeds"),
    pytest.param("single", None, None, 20000, id="single, the server finds no room for its header"),
    pytest.param("cube", "zyn.fits", 0, None, id="cube, the dump succeeds"),
    pytest.param("extension", "zyn.v2.fits", 1, None, id="extension, the dump succeeds"),
]


@pytest.mark.parametrize("fmt, merged, unit, limit", CASES)
def test_files_that_merely_fit_a_dumps_key_are_no_frames_of_it(dumps, fmt, merged, unit, limit):
    d = dumps([f"setup DET.FRAM.FORMAT {fmt}", f"setup DET.ACQ1.QUEUE {DUMPED}"],
              preexec_fn=file_size_limit(limit) if limit else None)
    kept = d.data / "kept"
    # The first exposure after the start is setup 1 of the process's frames.
    key = f"{d.ok('status DET.ACQ1.PID').split()[-1]}_1_2_*_{DUMPED}"
    elsewhere = d.data / "elsewhere.dat"
    elsewhere.write_bytes(b"not a frame")
    foreign = {kept / f"{key.replace('*', c)}.frm": data for c, data in [("-1", b"before"), ("1000000", b"after")]}
    for path, data in foreign.items():
        path.write_bytes(data)
    second = kept / f"{key.replace('*', '999999')}.frm"
    os.link(elsewhere, second)
    foreign[second] = b"not a frame"

    assert d.ok("start") == "OK"
    if limit is None:
        assert d.ok("wait", timeout=60).startswith("success")
        extension = fmt == "extension"
        # A cube's reference names the frames of its type, not one dump.
        ref = key[:key.rindex("_")] if fmt == "cube" else key
        assert dump_key(d, suffix=".fits" if extension else ".hdr") == ref
        counters = {c: f for c, f in frame_counters(kept, key).items() if f not in map(str, foreign)}
        own = [counters[c] for c in sorted(counters)]
        assert len(own) == DUMPED
        if extension:
            assert (d.data / "zyn.lst").read_text() == f"localhost : {d.data / 'zyn.fits'}\n!\n"
        else:
            assert list_entry(d, "zyn") == own
        cube = merged_dump(d, d.data / merged, unit)
        # The dump's own frames, in counter order, and nothing else.
        assert cube.shape == (DUMPED, 16, 16)
        for plane, counter in enumerate(sorted(counters)):
            np.testing.assert_array_equal(cube[plane], pattern(counter, range(1, 17), range(1, 17), 16),
                                          err_msg=f"plane {plane}")
    else:
        assert d.ok("wait", timeout=60).startswith("failure")
        failed = "acq.-module 1 error - failed to write FITS-header to file zyn.hdr - File too large"
        assert d.wait_lines(ALARM, lambda alarms: any(failed in text for text, in alarms))
        assert sorted(kept.iterdir()) == sorted(foreign)
    for path, data in foreign.items():
        assert path.read_bytes() == data
    assert elsewhere.stat().st_nlink == 2


def dump_cards(path, unit):
    """DET.FRAM.REF, DET.FRAM.REFFIRST (None when absent), DET.FRAM.NO and
    NAXIS3 of HDU `unit` of `path`, read with astropy (a header-only file is
    read as a header: its data stay with the process)."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="File may have been truncated")
        with astropy_fits.open(str(path)) as hdul:
            h = hdul[unit].header
            return (h["HIERARCH DET FRAM REF"], h.get("HIERARCH DET FRAM REFFIRST"), h["HIERARCH DET FRAM NO"],
                    h["NAXIS3"])


@pytest.mark.parametrize("fmt", ["single", "cube", "extension"])
def test_a_dumps_files_name_its_frames_as_the_format_says(dumps, fmt):
    """A multi-extension file, listed alone, names the dump by its key, the
    counter of its first frame (DET.FRAM.REFFIRST) and its count; a
    header-only file names none of them itself - its list names each frame -
    and carries no DET.FRAM.REFFIRST: the single formats the key and the
    count, a cube the cube's key of the frames of its type and its first
    frame's number (counter + 1) beside NAXIS3."""
    d = dumps([f"setup DET.FRAM.FORMAT {fmt}", f"setup DET.ACQ1.QUEUE {DUMPED}"])
    d.ok("setup DET.MERGE.AUTO F")
    d.expose()
    key = f"{d.ok('status DET.ACQ1.PID').split()[-1]}_1_2_*_{DUMPED}"
    frames = frame_counters(d.data / "kept", key)
    assert len(frames) == DUMPED
    first = min(frames)
    if fmt == "extension":
        assert (d.data / "zyn.lst").read_text() == f"localhost : {d.data / 'zyn.fits'}\n!\n"
        assert dump_cards(d.data / "zyn.fits", 1) == (key, first, DUMPED, 0)
        return
    assert list_entry(d, "zyn") == [frames[c] for c in sorted(frames)]
    ref, reffirst, number, planes = dump_cards(d.data / "zyn.hdr", 0)
    assert reffirst is None
    assert planes == DUMPED
    if fmt == "cube":
        assert (ref, number) == (key[:key.rindex("_")], first + 1)
    else:
        assert (ref, number) == (key, DUMPED)


def test_a_local_data_path_set_while_a_dump_runs_is_taken_at_the_next_start(dumps):
    d = dumps([f"setup DET.ACQ1.QUEUE {DUMPED}", "setup DET.EXP.SECURE F"])
    kept, kept2 = d.data / "kept", d.data / "kept2"
    kept2.mkdir()
    in_force = f'DET.ACQ1.LPATH "{kept}"'
    # The process makes no frame until the new path is set.
    d.ok("acqcmd 1 fault frames off")
    assert d.ok("start") == "OK"
    d.ok("setup DET.ACQ1.LPATH kept2")
    assert d.ok("status DET.ACQ1.LPATH") == in_force
    d.ok("acqcmd 1 fault frames on")
    assert d.ok("wait", timeout=60).startswith("success")
    assert list_entry(d, "zyn") == own_frames(kept, dump_key(d)) and len(own_frames(kept, dump_key(d))) == DUMPED
    assert sorted(kept2.iterdir()) == []
    assert d.ok("status DET.ACQ1.LPATH") == in_force

    d.ok("setup DET.FRAM.FILENAME next")
    d.expose()
    assert d.ok("status DET.ACQ1.LPATH") == f'DET.ACQ1.LPATH "{kept2}"'
    frames = own_frames(kept2, dump_key(d, "next"))
    assert list_entry(d, "next") == frames and len(frames) == DUMPED
    assert merged_planes(d, "next.fits") == DUMPED


def listed_and_kept(k):
    """(the frame files the lists of the data directory name, the frame
    files the folders "kept" and "kept2" hold), as paths."""
    listed = set()
    for lst in k.data.glob("*.lst"):
        listed.update(line.split(" : ", 1)[1] for line in lst.read_text().splitlines() if line.endswith(".frm"))
    return listed, {str(p) for folder in ("kept", "kept2") for p in (k.data / folder).glob("*.frm")}


# How the process runs when the exposure starts, and the path set before
# it: started by "acq start" before any exposure (setup id 0), or running on
# after an exposure of setup id 1 whose dump went into "kept"; its frames
# received per exposure or continuously (the new path then waits for the
# start).
STALE_DUMPS = [
    pytest.param(True, "kept2", "F", id="started before the first exposure, the path switched"),
    pytest.param(False, "kept2", "F", id="running on after an exposure, the path switched"),
    pytest.param(False, "kept", "F", id="running on after an exposure, the same path"),
    pytest.param(False, "kept2", "T", id="running on, frames received continuously, the path switched"),
]


@pytest.mark.parametrize("started, path, transfer", STALE_DUMPS)
def test_a_dump_made_before_the_exposures_setup_leaves_no_frame_no_list_names(kept, started, path, transfer):
    k = kept("single", True)
    k.merging(False)
    (k.data / "kept2").mkdir()
    k.ok(f"setup DET.ACQ1.TRANSFER {transfer}")
    if started:
        k.ok("acq 1 start")
    else:
        assert k.expose("before")[0].startswith("success")
    k.ok(f"setup DET.ACQ1.LPATH {path}")
    if transfer == "T":
        # The receiver that runs on looks for the dumps it is handed where
        # it started: the path waits for the exposure start, which stops
        # that receiver for the switch.
        assert k.ok("status DET.ACQ1.LPATH") == f'DET.ACQ1.LPATH "{k.data / "kept"}"'
    # The exposure's receiver asks for frames before the process takes the
    # exposure's setup id: the process (its counters begun again) fills its
    # queue under the setup id in force and hands that dump over first,
    # while the new setup id waits for it (the fault hook holds it).
    k.ok("acqcmd 1 fault hold SetParam")
    answer, _ = k.expose("after")
    assert answer.startswith("success"), answer
    listed, held = listed_and_kept(k)
    assert held - listed == set(), "kept frames that no list names"
    assert listed - held == set(), "listed frames that are gone"


def frames_processed(server):
    """The frames the running (or last) exposure's modules took so far ("info")."""
    done, text = server.command("info")
    assert done, text
    return int(re.search(r"  Frames processed: (\d+)", text).group(1))


@pytest.mark.parametrize("transfer", ["T", "F"], ids=["continuous transfer", "transfer per exposure"])
def test_frames_of_a_kept_type_are_kept_only_when_an_exposure_stores_them(launch, tmp_path, transfer):
    data = tmp_path / "dataroot" / "data"
    kept = data / "kept"
    kept.mkdir(parents=True)
    config = str(config_dir())
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config, "zyndcsDemo.cfg"), cwd=config,
                    env={"DATAROOT": str(data.parent), "INS_ROOT": None})

    def ok(command, timeout=None):
        done, text = server.command(command, timeout)
        assert done, f"{command}: {text}"
        return text

    ok("online", timeout=60)
    for setup in ("setup DET.ACQ1.LPATH kept", "frame DIT local 1", "frame DIT break 3",
                  f"setup DET.ACQ1.TRANSFER {transfer}"):
        ok(setup)
    listed = set()
    for name in ("a", "b"):
        ok(f"setup DET.FRAM.FILENAME {name}")
        assert ok("start") == "OK"
        assert ok("wait", timeout=60).startswith("success")
        lines = (data / f"{name}.lst").read_text().splitlines()
        assert len(lines) == 9, lines
        listed.update(line.split(" : ", 1)[1] for line in lines[1::3])
    if transfer == "T":
        # Frames of the kept type flow to the server while no exposure runs.
        assert zc.wait_until(lambda: frames_processed(server) >= 3 + 100, 60)
    assert sorted(str(p) for p in kept.iterdir()) == sorted(listed)
