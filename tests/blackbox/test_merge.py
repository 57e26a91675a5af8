"""The file merger end to end: the demo system in simulation with HOME and
DATAROOT in fresh directories (so the merger slots are this test's own),
frames kept by the acquisition process (".hdr" beside ".frm"), automatic
merging into one FITS file per frame that passes fitsverify and holds the
simulator's pattern; the merger's events on the event port; aborting a slow
merge; a failing merge and the name conflict it causes until "merge
-clear"; a merge process killed in the middle of its merge, counted as
failed with how it ended; and no slot left after "merge -delete". A FIFO,
a symbolic link or a directory at the merge log's place never holds the
server, is never read and is left as it was."""

import os
import re
import stat
import time

import numpy as np
import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from test_exposure import config_dir, fitsverify, pattern

astropy_fits = pytest.importorskip("astropy.io.fits")

NEW_FILE = re.compile(r"EXP1_newFile (.+)")  # the rest of the line: a name may hold blanks
MERGE_STATUS = re.compile(r"MERGE_mrgStatus(\d) (\S+)")


class Merging:
    """A server on the demo system, online, keeping its DIT frames in a local
    path. Its HOME, DATAROOT (base/<dataroot>) and local path are under
    `base`; a second Merging on the same base is a restart of the first.
    `hold` names the file whose existence holds every merge process before
    its next file; `env_extra` adds to the server's environment (HOME: None
    leaves the server without one, and no slot is waited for). With
    `login` False the client stays anonymous and the frames are kept in the
    data directory's folder "kept"."""

    def __init__(self, launch, base, delay_ms=0, hold=None, args=(), env_extra=None, dataroot="dataroot",
                 login=True):
        self.base = base
        self.home = base / "home"
        ipc.make_key_free_dir(self.home)
        dataroot = base / dataroot
        self.data = dataroot / "data"
        self.data.mkdir(parents=True, exist_ok=True)
        self.local = base / "local"
        self.local.mkdir(exist_ok=True)
        env = {"DATAROOT": str(dataroot), "HOME": str(self.home), "INS_ROOT": None, "INTROOT": None,
               "ZYN_MERGE_DELAY_MS": str(delay_ms), "ZYN_MERGE_HOLD": str(hold) if hold else None}
        env.update(env_extra or {})
        # The relay makes a slot at each key where nothing else stands (a
        # test may have placed another program's object at one).
        wanted = slots.slot_keys(self.home) - slots.strangers(self.home) if env["HOME"] else set()
        self.server = launch(*args, "-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"),
                             cwd=config_dir(), env=env)
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        deadline = time.monotonic() + 30
        while not wanted <= set(slots.slots_at(self.home)):
            assert time.monotonic() < deadline, f"the relay made no merger slots: {slots.slots_at(self.home)}"
            time.sleep(0.05)
        # The slots' segments and sets by id: what "merge -delete" removes.
        self.slots = slots.slot_objects(self.home) if env["HOME"] else []
        if login:
            # The local path lies outside the data directory: a logged-in
            # client's to name (as the lists and history files named below).
            self.ok("login engineer zyn-demo")
            self.ok(f"setup DET.ACQ1.LPATH {self.local}")
        else:
            self.local = self.data / "kept"
            self.local.mkdir(exist_ok=True)
            self.ok("setup DET.ACQ1.LPATH kept")
        self.ok("frame DIT store 1")
        self.ok("frame DIT local 1")
        self.ok("frame DIT break 2")

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def refused(self, command):
        ok, text = self.server.command(command)
        assert not ok, f"{command} succeeded: {text}"
        return text

    def lines(self, regex):
        self.events.poll(0.0)
        return [m.groups() for m in map(regex.search, self.events.lines) if m]

    def wait_lines(self, regex, predicate, timeout=30):
        return self.events.wait_for(lambda _: predicate(self.lines(regex)), timeout)

    def expose(self, name=None):
        if name is not None:
            self.ok(f"setup DET.FRAM.FILENAME {name}")
        self.ok("start")
        self.ok("wait", timeout=60)

    def history(self):
        """The merge-list counts as a tuple (pending, active, aborted, failure)."""
        return tuple(int(n) for n in re.findall(r": (\d+)", self.ok("merge -history")))

    def wait_all_merged(self, timeout=30):
        """Waits until the merge list is empty (a status event may name the
        slot's newer text before the final state reaches the list)."""
        assert zc.wait_until(lambda: self.history() == (0, 0, 0, 0), timeout), self.history()

    def delete(self):
        """Removes the slots: the ones the relay made are gone, and no slot
        stands at their keys (another program's objects there may)."""
        self.ok("merge -delete")
        assert not ipc.existing(self.slots), ipc.existing(self.slots)
        assert not slots.slots_at(self.home)

    def close(self):
        self.events.close()


@pytest.fixture
def merging(launch, tmp_path):
    """merging(delay_ms=0, hold=None, args=(), base=None, env=None,
    dataroot="dataroot", login=True): a Merging in a fresh directory, or on
    `base` (a restart); `env` adds to its servers' environment."""
    made = []

    def _make(delay_ms=0, hold=None, args=(), base=None, env=None, dataroot="dataroot", login=True):
        made.append(Merging(launch, base or tmp_path / f"m{len(made)}", delay_ms, hold, args, env, dataroot, login))
        return made[-1]

    yield _make
    for m in made:
        m.close()


@pytest.fixture
def hold(tmp_path):
    """A hold file: merge processes started with it wait before each file
    until the test removes it (at the latest here, before the servers stop)."""
    path = tmp_path / "hold"
    path.touch()
    yield path
    path.unlink(missing_ok=True)


def slot_programs(m):
    """The program names of the relay and merge processes running with m's HOME."""
    names = (ipc.program(pid) for pid in slots.merger_processes(m.home))
    return [name for name in names if name]  # one gone meanwhile has none


def merged_files_complete(m):
    """Every header-only file of `m`'s data directory has its merged file."""
    headers = list(m.data.glob("*.hdr"))
    return bool(headers) and all(h.with_suffix(".fits").exists() for h in headers)


def test_kept_frames_are_merged_into_fits_files_automatically(merging):
    m = merging()
    m.ok("setup DET.MERGE.AUTO T")
    m.expose()
    headers = sorted(m.data.glob("*.hdr"))
    assert headers, list(m.data.iterdir())
    merged = [str(h.with_suffix(".fits")) for h in headers]
    m.wait_lines(NEW_FILE, lambda files: all((f,) in files for f in merged))
    assert m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
    for name in merged:
        fitsverify(name)
        with astropy_fits.open(name, do_not_scale_image_data=True) as hdul:
            header = hdul[0].header
            assert header["BITPIX"] == 16 and header["BZERO"] == 32768
        with astropy_fits.open(name) as hdul:
            header = hdul[0].header
            data = np.asarray(hdul[0].data, dtype=np.int64)
        assert data.shape == (16, 16)
        counter = int(header["HIERARCH DET FRAM REF"].split("_")[3])
        startx, starty = header["HIERARCH DET FRAM STRX"], header["HIERARCH DET FRAM STRY"]
        np.testing.assert_array_equal(
            data, pattern(counter, range(startx, startx + 16), range(starty, starty + 16), startx - 1 + 16))
    assert m.ok("merge -history") == "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n"
    m.delete()


# Where the data directory lies and the exposure's name: the merged files
# are announced whole whatever their names hold (a blank, the look of a
# mounted disk's label) and up to the event line's limit of 255 characters.
LONG_MERGED_NAME = 250


@pytest.mark.parametrize("dataroot, long_name", [("data root", False), ("dataroot", True)],
                         ids=["blank in the path", "long name"])
def test_merged_files_are_announced_by_their_whole_names(merging, dataroot, long_name):
    m = merging(dataroot=dataroot)
    m.ok("setup DET.MERGE.AUTO T")
    # A merged file is named <data>/<name>_DIT_<n>.fits.
    m.expose("n" * (LONG_MERGED_NAME - len(f"{m.data}/_DIT_1.fits")) if long_name else "kept")
    merged = {str(h.with_suffix(".fits")) for h in m.data.glob("*.hdr")}
    assert merged, list(m.data.iterdir())
    if long_name:
        assert {len(name) for name in merged} == {LONG_MERGED_NAME}, merged
    announced = m.wait_lines(NEW_FILE, lambda files: merged <= {f for f, in files} and {f for f, in files})
    assert all(os.path.isfile(name) for name in announced), announced
    m.wait_all_merged()
    m.delete()


def test_a_slow_merge_is_aborted(merging):
    m = merging(delay_ms=60000)
    m.ok("setup DET.MERGE.AUTO T")
    m.expose()
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    assert m.refused("merge -abort 5") == "merger id out of range [1,4]"
    m.ok("merge -abort 1")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "aborted") in seen)
    assert m.ok("merge -history") == "PENDING: 0\nACTIVE : 0\nABORTED: 1\nFAILURE: 0\n"
    m.delete()


def test_a_failing_merge_blocks_its_name_until_cleared(merging, tmp_path):
    m = merging()
    m.ok("setup DET.MERGE.ARG -unknown")
    m.ok("setup DET.MERGE.AUTO T")
    m.expose()
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)
    assert m.ok("status DET.MERGE1.STATUS") == 'DET.MERGE1.STATUS "failed"'
    listing = tmp_path / "history.txt"
    assert m.ok(f"merge -history {listing}") == "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 1\n"
    assert "FAILURE\n  unknown option -unknown\n" in listing.read_text()

    # A new exposure never writes over the failed list (it takes the next
    # version of the name); a list made under that very name - here once
    # the failed one is gone - meets the block.
    (m.data / "zyn.lst").unlink()
    m.ok("start")
    ok, text = m.server.command("wait", 60)
    assert "auto-merging exposure name conflict" in m.ok("lasterr") or not ok, text
    m.ok("merge -clear")
    m.ok("setup DET.MERGE.ARG \"\"")
    m.expose()
    assert m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
    m.delete()


def test_without_concurrency_the_next_list_waits_for_merger_1(merging, hold):
    m = merging(hold=hold)
    m.ok("setup DET.MERGE.AUTO T")
    assert m.ok("status DET.MERGE.CONCUR") == "DET.MERGE.CONCUR F"
    m.expose("first")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    m.expose("second")
    assert m.history() == (1, 1, 0, 0)

    hold.unlink()
    m.wait_all_merged()
    assert {merger for merger, _ in m.lines(MERGE_STATUS)} == {"1"}
    assert merged_files_complete(m)
    assert {name for name in ("first", "second") if any(m.data.glob(f"{name}*.fits"))} == {"first", "second"}
    m.delete()


def test_with_concurrency_four_busy_mergers_leave_none_free(merging, hold, tmp_path):
    m = merging(hold=hold)
    m.ok("setup DET.MERGE.CONCUR T")
    m.ok("setup DET.MERGE.AUTO T")
    for n in range(4):
        m.expose(f"busy{n}")
    busy = {(str(n), "merging") for n in range(1, 5)}
    m.wait_lines(MERGE_STATUS, lambda seen: busy <= set(seen))
    extra = tmp_path / "extra.lst"
    extra.write_text("")
    assert m.refused(f"merge {extra}") == "no free merging process"
    assert m.history() == (0, 4, 0, 0)

    hold.unlink()
    done = {(str(n), "done") for n in range(1, 5)}
    m.wait_lines(MERGE_STATUS, lambda seen: done <= set(seen))
    m.wait_all_merged()
    assert merged_files_complete(m)
    m.delete()


def test_a_pending_merge_survives_exit_and_a_finished_one_is_dropped(merging, hold):
    m = merging(hold=hold)
    m.ok("setup DET.MERGE.AUTO T")
    m.expose("first")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    m.expose("second")
    assert m.history() == (1, 1, 0, 0)
    assert m.server.command("exit") == (True, "OK")
    assert m.server.wait() == 0
    m.close()

    lines = (m.data / "zyndcs_mergelog.dat").read_text().splitlines()
    assert len(lines) == 8, lines
    entries = {lines[i]: lines[i + 1:i + 4] for i in range(0, 8, 4)}
    pending = [name for name, rest in entries.items() if rest[2] == "1 -1"]
    active = [name for name, rest in entries.items() if rest[2].endswith(" 1")]
    assert len(pending) == 1 and len(active) == 1, entries
    assert os.path.basename(pending[0]).startswith("second"), entries

    # The held merge process outlives its server and ends with 128 in its
    # slot; the relay is gone.
    assert slot_programs(m) == ["zyndcsMerge"]
    hold.unlink()
    assert zc.wait_until(lambda: not slots.merger_processes(m.home), timeout=30), slots.merger_processes(m.home)

    again = merging(base=m.base)
    assert again.history() == (1, 0, 0, 0)  # the finished entry was dropped at the alignment
    again.ok("setup DET.MERGE.AUTO T")
    again.wait_all_merged()
    assert merged_files_complete(again)
    again.delete()


@pytest.mark.parametrize("ending", ["exit", "kill -9"])
def test_no_relay_or_merge_process_outlives_the_server(merging, hold, ending):
    m = merging(hold=hold, args=("-pm", "1"))
    m.ok("setup DET.MERGE.AUTO T")
    m.expose("first")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    assert len(slots.merger_processes(m.home)) == 2  # the relay and the held merge
    if ending == "exit":
        assert m.server.command("exit") == (True, "OK")
        m.server.wait()
    else:
        m.server.kill()
    m.close()

    # The relay ends with its server; the held merge goes on and ends by itself.
    assert zc.wait_until(lambda: slot_programs(m) == ["zyndcsMerge"], timeout=15), slot_programs(m)
    hold.unlink()
    assert zc.wait_until(lambda: not slots.merger_processes(m.home), timeout=15)



def merge_process(m):
    """The id of the one merge process running with m's HOME."""
    pids = []
    for pid in slots.merger_processes(m.home):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if os.path.basename(f.read().split(b"\0")[0]) == b"zyndcsMerge":
                    pids.append(pid)
        except OSError:
            pass
    assert len(pids) == 1, pids
    return pids[0]


def start_merge(m, started_by, name=None):
    """Takes an exposure whose list is merged as `started_by` says: by the
    queue (DET.MERGE.AUTO T) or by the command "merge" (the server's own list)."""
    m.expose(name)
    if started_by == "merge command":
        assert m.ok("merge") == "1"


# A merge the command "merge" started counts in the list's statistics as a
# queued one does.
@pytest.mark.parametrize("started_by", ["DET.MERGE.AUTO T", "merge command"])
def test_a_killed_merge_fails_and_says_how_it_ended(merging, hold, tmp_path, started_by):
    m = merging(hold=hold)
    m.ok(f"setup DET.MERGE.AUTO {'T' if started_by == 'DET.MERGE.AUTO T' else 'F'}")
    start_merge(m, started_by)
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    pid = merge_process(m)
    os.kill(pid, 9)
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)
    assert zc.wait_until(lambda: m.history() == (0, 0, 0, 1), 15), m.history()
    ending = f"merge process {pid} of {m.data / 'zyn.lst'} ended without a final status (killed by signal 9)"
    assert m.ok("lasterr").endswith(": merger 1 - " + ending)
    listing = tmp_path / "history.txt"
    m.ok(f"merge -history {listing}")
    assert f"FAILURE\n  merger 1 - {ending}\n" in listing.read_text()

    # The failed list blocks nothing else: the next exposure merges.
    hold.unlink()
    start_merge(m, started_by, "next")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
    assert zc.wait_until(lambda: m.history() == (0, 0, 0, 1), 15), m.history()
    m.delete()


# What stands at the merge log's place, and the reason the log gives.
ODD_LOGS = [("FIFO", "is not a regular file"), ("symbolic link", "is a symbolic link"),
            ("directory", "is not a regular file")]


@pytest.mark.parametrize("kind, reason", ODD_LOGS)
def test_anything_but_a_regular_merge_log_is_left_alone_and_never_holds_the_server(launch, empty_cfg, tmp_path,
                                                                                    kind, reason):
    dataroot = tmp_path / "dataroot"
    data = dataroot / "data"
    data.mkdir(parents=True)
    log = data / "zyndcs_mergelog.dat"
    # A log elsewhere with a failed entry: read through the link, it would
    # show in the history.
    elsewhere = tmp_path / "elsewhere.dat"
    elsewhere.write_text("/elsewhere/x.lst\nsecret\n\n256 -1\n")
    if kind == "FIFO":
        os.mkfifo(log)
    elif kind == "symbolic link":
        os.symlink(elsewhere, log)
    else:
        log.mkdir()

    server = launch("-v", "1", "-cfg", empty_cfg, env={"DATAROOT": dataroot, "INS_ROOT": None, "INS_USER": None})
    # "init" reads the log again; the server answers every command.
    for command in ("init", "online", "setup DET.MERGE.AUTO T"):
        assert server.command(command, timeout=30) == (True, "OK"), command
    assert server.command("merge -history") == (True, "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n")
    ok, logged = server.command("catlog")
    assert ok and f"zyndcsSRV: merge log {log} not used - {reason}" in logged, logged
    # At the exit nothing is written over it either.
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0

    if kind == "FIFO":
        assert stat.S_ISFIFO(os.lstat(log).st_mode)
    elif kind == "symbolic link":
        assert os.readlink(log) == str(elsewhere)
    else:
        assert log.is_dir() and not log.is_symlink() and list(log.iterdir()) == []
    assert elsewhere.read_text() == "/elsewhere/x.lst\nsecret\n\n256 -1\n"
    assert sorted(os.listdir(data)) == ["zyndcs_mergelog.dat"]
