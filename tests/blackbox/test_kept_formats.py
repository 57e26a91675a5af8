"""Frames the acquisition process keeps, in every file format the server
writes them in, on a system of one simulated acquisition module (16 x 16
frames, one per millisecond, kept in the data directory's folder "kept"):
frames kept one by one ("frame DIT local 1") and queue dumps, in the
formats single, single-ext, extension and cube. One server per format and
kind takes exposures with the process's keep faults - none, its folder
refusing writes or its disk full from the second frame, the report of the
frame it could not keep given at once or held back until the exposure's
last frame - and one whose files the server cannot write whole (a file
size limit on the server alone: a list of many frames too long for it, a
multi-extension file or a header that outgrows it):

- "wait" answers "success" only when nothing failed; a failure says why
  (lasterr: the process's reason, or the file that could not be written);
- whatever the end, every line of the exposure's list names a file that is
  there, and every file the server announces (EXP1_newFile) is named by
  the list, whose merge completes it into a FITS file that fitsverify passes
  (astropy reads the bare IMAGE extension of the single-ext format): a
  failed exposure leaves no header, list line or announced file that names
  what is not there, nor one a merge could not complete;
- kept frames merge in every format: with automatic merging at once, and
  without it by a "merge" of the exposure's list, also after the faults."""

import os
import re
import resource
import subprocess
import warnings

import pytest

import zyndcsclient as zc
from test_exposure import FITSVERIFY
from test_kept_frame_reports import ONE_MODULE
from test_merge import MERGE_STATUS, NEW_FILE

astropy_fits = pytest.importorskip("astropy.io.fits")

MODULE_FAILED = re.compile(r"SYS_alarm acq\.-module 1 error - (.*)")
KEEP_FAILED = r"cannot keep frame \d+ in .*/kept/\d+_\d+_2_\d+_\d+\.frm - "
FRAMES = 2  # of an exposure of frames kept one by one; a dump holds QUEUE frames
QUEUE = 3


class Kept:
    """A server on the one-module system, online, in `fmt`, its process
    keeping frames in <data>/kept: every DIT frame (`dump` False) or the
    queue of QUEUE frames it dumps at the exposure's end."""

    def __init__(self, launch, tmp_path, fmt, dump):
        self.data = tmp_path / "dataroot" / "data"
        (self.data / "kept").mkdir(parents=True)
        self.dump = dump
        cfg = tmp_path / "one.cfg"
        cfg.write_text(ONE_MODULE.replace("DET.FRAM.FORMAT     single", f"DET.FRAM.FORMAT     {fmt}"))
        self.server = launch("-v", "1", "-sim", "-cfg", cfg, cwd=tmp_path,
                             env={"DATAROOT": str(self.data.parent), "INS_ROOT": None})
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        for setup in ("setup DET.ACQ1.LPATH kept", "setup DET.ACQ1.SIMTIME 1"):
            self.ok(setup)
        self.merging(True)
        if dump:
            self.ok(f"setup DET.ACQ1.QUEUE {QUEUE}")
            self.ok("setup DET.ACQ1.QDUMP T")
        else:
            self.ok("frame DIT local 1")

    def merging(self, auto):
        """Automatic merging on or off."""
        self.auto = auto
        self.ok(f"setup DET.MERGE.AUTO {'T' if auto else 'F'}")

    def ok(self, command, timeout=None):
        done, text = self.server.command(command, timeout)
        assert done, f"{command}: {text}"
        return text

    def lines(self, regex, since):
        self.events.poll(0.0)
        return [m.groups() for m in map(regex.search, self.events.lines[since:]) if m]

    def expose(self, name, frames=FRAMES, faults=(), limit=None):
        """An exposure `name` of `frames` frames with the process's keep
        `faults` and the server's files limited to `limit` bytes: the
        answer of "wait" (of "start" when that fails), once the module has
        ended the exposure (a report of the process fails it, and answers
        "wait", while the module still stores) and its list has been merged
        (automatic merging). Returns (answer, events index of its start)."""
        self.ok(f"setup DET.FRAM.FILENAME {name}")
        if not self.dump:
            self.ok(f"frame DIT break {frames}")
        for fault in faults:
            self.ok(f"acqcmd 1 fault {fault}")
        self.events.poll(0.0)
        since = len(self.events.lines)
        if limit is not None:
            resource.prlimit(self.server.pid, resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        try:
            started, text = self.server.command("start")
            answer = self.ok("wait", timeout=60) if started else text
            if started and not answer.startswith("success"):
                self.events.wait_for(lambda _: self.lines(MODULE_FAILED, since), 60)
        finally:
            if limit is not None:
                resource.prlimit(self.server.pid, resource.RLIMIT_FSIZE,
                                 (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        if self.auto and self.listed(name):
            self.merged(since)
        return answer, since

    def merged(self, since):
        """Waits for the merge started since events index `since` to end;
        it must be done."""
        self.events.wait_for(lambda _: {("1", "done"), ("1", "failed")} & set(self.lines(MERGE_STATUS, since)), 60)
        assert ("1", "failed") not in self.lines(MERGE_STATUS, since), self.ok("merge -history stdout")

    def list_path(self, name):
        return self.data / f"{name}.lst"

    def listed(self, name):
        """The entries of the exposure's list, [header or file, frame...]
        each; [] when it left none (an empty list is removed)."""
        try:
            lines = self.list_path(name).read_text().splitlines()
        except FileNotFoundError:
            return []
        entries, entry = [], []
        for line in lines:
            if line == "!":
                entries.append(entry)
                entry = []
                continue
            host, colon, path = line.partition(" : ")
            assert colon and host == "localhost", f"not a whole line: {line!r}"
            entry.append(path)
        assert entry == [], f"an entry without its closing !: {lines}"
        return entries

    def close(self):
        self.events.close()


def merged_name(listed):
    """The file the merge makes of a list entry's header or file: the
    header's name with .fits, a multi-extension file's next version."""
    return listed[:-len(".hdr")] + ".fits" if listed.endswith(".hdr") else listed[:-len(".fits")] + ".v2.fits"


def complete(path):
    """A FITS file whole and readable: fitsverify passes it, or, a bare
    IMAGE extension (single-ext), astropy reads its pixels."""
    with open(path, "rb") as f:
        bare = f.read(8) == b"XTENSION"
    if not bare:
        run = subprocess.run([FITSVERIFY, "-q", path], capture_output=True, text=True, timeout=60)
        return run.returncode == 0 and "verification OK" in run.stdout
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with astropy_fits.open(path, ignore_missing_simple=True) as hdul:
            return hdul[0].data is not None and hdul[0].data.size > 0


def check_files(k, name, since):
    """Every line of the list names a file that is there (a dump's pattern:
    its frames); every entry of the list was merged; every file of the
    exposure, announced or left in the data directory, is listed or
    complete."""
    entries = k.listed(name)
    for entry in entries:
        for path in entry:
            folder, leaf = os.path.split(path)
            if "*" in leaf:
                pattern = re.compile(re.escape(leaf).replace(r"\*", r"\d+"))
                assert any(pattern.fullmatch(f) for f in os.listdir(folder)), f"{name}: {path}"
            else:
                assert os.path.isfile(path), f"{name}: {path} is listed but not there"
    heads = {entry[0] for entry in entries}
    # The merge's files are announced through its relay, also after its
    # final status.
    merged = {merged_name(head) for head in heads}
    k.events.wait_for(lambda _: merged <= {file for file, in k.lines(NEW_FILE, since)}, 60)
    announced = {file for file, in k.lines(NEW_FILE, since)}
    assert heads <= announced, f"{name}: listed, never announced: {heads - announced}"
    for file in announced - heads:
        assert complete(file), f"{name}: {file} was announced, is not complete, and no list names it"
    left = {str(p) for p in k.data.iterdir() if p.name.startswith((f"{name}.", f"{name}_")) and p.suffix != ".lst"}
    for file in left - heads:
        assert complete(file), f"{name}: {file} is left, is not complete, and no list names it"


# The faults of the process: (id, fault commands, what the failure says).
# The report held back waits for the exposure's last frame (a dump is not
# held for it).
FAULTS = [
    ("denied at once", ["keep denied 2"], KEEP_FAILED + "Permission denied"),
    ("full at once", ["keep full 2"], KEEP_FAILED + "No space left on device"),
    ("denied, reported late", ["keep denied 2", f"keep late {FRAMES}"], KEEP_FAILED + "Permission denied"),
]
LIMITED = f"e{len(FAULTS) + 1}"  # the exposure whose files are limited in size

# Format and kind, and what the server's files limited in size cannot
# take: the list (of many frames kept one by one; the largest header
# fits), or the largest file of a normal exposure (a header, a
# multi-extension file). What the failure then says.
LIST_TOO_LARGE = "failed to write exposure file list - File too large"
HEADER_TOO_LARGE = rf"failed to write FITS-header to file {LIMITED}\.hdr - File too large"
EXTENSION_TOO_LARGE = rf"failed to write (FITS-header )?to file ({LIMITED}\.fits )?- File too large"
CASES = [
    pytest.param("single", False, "list", LIST_TOO_LARGE, id="single"),
    pytest.param("single-ext", False, "list", LIST_TOO_LARGE, id="single-ext"),
    pytest.param("extension", False, "file", EXTENSION_TOO_LARGE, id="extension"),
    pytest.param("cube", False, "list", LIST_TOO_LARGE, id="cube"),
    pytest.param("single", True, "file", HEADER_TOO_LARGE, id="single, queue dump"),
    pytest.param("single-ext", True, "file", HEADER_TOO_LARGE, id="single-ext, queue dump"),
    pytest.param("extension", True, "file", EXTENSION_TOO_LARGE, id="extension, queue dump"),
    pytest.param("cube", True, "file", "failed to write header of data cube DIT - File too large",
                 id="cube, queue dump"),
]


@pytest.fixture
def kept(launch, tmp_path):
    made = []

    def _make(fmt, dump):
        made.append(Kept(launch, tmp_path, fmt, dump))
        return made[-1]

    yield _make
    for k in made:
        k.close()


@pytest.mark.parametrize("fmt, dump, limited, reason", CASES)
def test_kept_frames_merge_and_a_failure_leaves_nothing_naming_what_is_not_there(kept, fmt, dump, limited, reason):
    k = kept(fmt, dump)
    answer, since = k.expose("e0")
    assert answer.startswith("success"), answer
    assert k.listed("e0"), "kept frames are listed"
    check_files(k, "e0", since)
    # The largest file the server wrote (a header, a multi-extension file).
    largest = max(os.path.getsize(entry[0]) for entry in k.listed("e0"))

    for i, (what, faults, failure) in enumerate(FAULTS, 1):
        name = f"e{i}"
        answer, since = k.expose(name, faults=faults)
        assert answer.startswith("failure"), f"{what}: {answer}"
        assert re.search(failure, k.ok("lasterr")), f"{what}: {k.ok('lasterr')}"
        check_files(k, name, since)
        k.ok("recover", timeout=60)

    # The server's files limited: without automatic merging, so that no
    # merge inherits the limit; the list, if any, is merged by hand after.
    k.merging(False)
    name = LIMITED
    if limited == "list":
        # A header fits; the list of many frames (each line longer than 50
        # characters) outgrows the limit.
        limit = largest + 1000
        answer, since = k.expose(name, frames=limit // 50, limit=limit)
    else:
        answer, since = k.expose(name, limit=largest - 100)
    assert not answer.startswith("success"), answer
    assert re.search(reason, answer + "\n" + k.ok("lasterr")), f"{answer} / {k.ok('lasterr')}"
    if k.listed(name):
        assert k.ok(f"merge {k.list_path(name)}") == "1"
        k.merged(since)
    check_files(k, name, since)
    k.server.command("recover", timeout=60)

    # After all that, an exposure merges: by hand, automatic merging off.
    name = f"e{len(FAULTS) + 2}"
    answer, since = k.expose(name)
    assert answer.startswith("success"), answer
    assert k.ok(f"merge {k.list_path(name)}") == "1"
    k.merged(since)
    check_files(k, name, since)
