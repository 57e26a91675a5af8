"""The merge queue never waits behind a merge that cannot start. A queued
list that can no longer be read when its merger comes free (removed, or a
FIFO or a symbolic link in its place) fails at once - its entry counted
under FAILURE with the reason, lasterr and the merger's status event saying
so - and the list after it merges. An exposure whose file names (its list,
the headers of the frames the process keeps, the files merged from them)
could not be announced whole is refused at its start, naming the name and
the limit, so that nothing of it is made or queued: an anonymous client's
long name below a deep data directory leaves the exposures after it
merged, and a merged name of exactly the limit is still made and
announced whole. A merge process whose list is spoiled after the server
handed it over (a FIFO, a symbolic link or a second name in its place)
fails at once with the reason in its slot, never waiting on the FIFO nor
reading what the link leads to."""

import os
import re
import subprocess

import pytest

import zyndcsclient as zc
import zynmergeslots as slots
from test_merge import MERGE_STATUS, NEW_FILE, hold, merging  # noqa: F401 (fixtures)
from test_merge_options import SLOT_MESSAGE, SLOT_SIZE

LIMIT = 255

# What becomes of a queued list while it waits, and the reason its start
# fails with.
SPOILED_LISTS = [
    pytest.param("removed", "No such file or directory", id="removed"),
    pytest.param("FIFO", "is not a regular file", id="FIFO"),
    pytest.param("symbolic link", "symbolic link", id="symbolic link"),
]


def spoil(path, how, tmp_path):
    """Puts `how` in the place of list `path`."""
    elsewhere = tmp_path / "elsewhere.lst"
    elsewhere.write_bytes(path.read_bytes())
    path.unlink()
    if how == "FIFO":
        os.mkfifo(path)
    elif how == "symbolic link":
        os.symlink(elsewhere, path)


@pytest.mark.parametrize("how, reason", [
    pytest.param("FIFO", "is not a regular file", id="FIFO"),
    pytest.param("symbolic link", "is a symbolic link", id="symbolic link"),
    pytest.param("hard link", "has another name (hard link)", id="hard link"),
])
def test_a_merge_process_refuses_a_list_spoiled_under_it_at_once(merging, tmp_path, how, reason):
    m = merging()
    listed = m.data / "spoiled.lst"
    listed.write_text(f"localhost : {m.data / 'gone.hdr'}\n!\n")
    if how == "hard link":
        os.link(listed, tmp_path / "second.lst")
    else:
        spoil(listed, how, tmp_path)
    environment = {**os.environ, "HOME": str(m.home)}
    for name in ("INS_ROOT", "INTROOT"):
        environment.pop(name, None)
    # Merger 4, which the server leaves free; a process that waited on the
    # FIFO would outlive the timeout and fail the test.
    run = subprocess.run([os.path.join(zc.bin_dir(), "zyndcsMerge"), "-norql", "-ipc", "-id", "3", "-name",
                          str(listed)], env=environment, capture_output=True, timeout=60, check=False)
    assert run.returncode == 1, run.stderr
    slot = slots.segment_content(slots.ftok(m.home, 113), SLOT_SIZE)
    assert slot[SLOT_MESSAGE:SLOT_MESSAGE + 256].split(b"\0")[0].decode() == f"cannot read {listed} - {reason}"
    m.delete()


def merged_names(m, stem):
    """The merged files of the headers of exposure `stem`, and whether each exists."""
    headers = sorted(m.data.glob(f"{stem}_*.hdr"))
    assert headers, sorted(os.listdir(m.data))
    return {str(h.with_suffix(".fits")) for h in headers}


def assert_merged(m, stem):
    """Every header of exposure `stem` has its merged file on disk, announced by its whole name."""
    merged = merged_names(m, stem)
    assert all(os.path.isfile(name) for name in merged), merged
    assert m.wait_lines(NEW_FILE, lambda files: merged <= {f for f, in files}), merged


@pytest.mark.parametrize("how, reason", SPOILED_LISTS)
def test_a_queued_list_that_cannot_start_fails_and_the_next_one_merges(merging, hold, tmp_path, how, reason):
    m = merging(hold=hold)
    m.ok("setup DET.MERGE.AUTO T")
    m.expose("first")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    m.expose("second")
    m.expose("third")
    assert m.history() == (2, 1, 0, 0)
    second = m.data / "second.lst"
    spoil(second, how, tmp_path)

    hold.unlink()
    assert zc.wait_until(lambda: m.history() == (0, 0, 0, 1), 30), m.history()
    assert_merged(m, "third")
    failure = f"invalid list file <{second}> - "
    assert f": merge of {second} not started - {failure}" in m.ok("lasterr")
    assert m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)
    listing = tmp_path / "history.txt"
    m.ok(f"merge -history {listing}")
    text = listing.read_text()
    assert f"{second}: FAILURE\n  {failure}" in text and reason in text, text
    m.delete()


def deep_dataroot(base, depth):
    """A DATAROOT name under `base` whose data directory is `depth` characters long."""
    return "r" * (depth - len(str(base / "data")) - 1)


def test_a_name_too_long_below_a_deep_data_directory_is_refused_and_the_queue_goes_on(merging, tmp_path):
    base = tmp_path / "m0"
    m = merging(base=base, dataroot=deep_dataroot(base, 130), login=False)
    assert len(str(m.data)) == 130
    (m.data / "sub").mkdir()
    m.ok("setup DET.MERGE.AUTO T")
    # A base name whose own path is already beyond a file name is refused
    # when it is set; one that fits, but whose files do not, at the start.
    refusal = m.refused(f"setup DET.FRAM.FILENAME sub/{'l' * 150}")
    assert "file path is too long (285 characters, at most 255)" in refusal, refusal
    long_name = "sub/" + "l" * 115
    m.ok(f"setup DET.FRAM.FILENAME {long_name}")
    refusal = m.refused("start")
    assert refusal.startswith(f"cannot start exposure - file name longer than {LIMIT} characters ("), refusal
    assert f") in the data directory: {long_name}" in refusal, refusal
    assert list((m.data / "sub").iterdir()) == [], "the refused exposure made files"

    for stem in ("short1", "short2"):
        m.expose(stem)
        m.wait_all_merged()
        assert_merged(m, stem)
    assert m.ok("merge -history").startswith("PENDING: 0\n")
    m.delete()


# The length of the merged files' names: the longest an event line
# announces is made; one more is refused before the exposure starts.
@pytest.mark.parametrize("length", [LIMIT, LIMIT + 1])
def test_a_merged_name_of_the_limit_is_made_and_one_longer_is_refused_at_start(merging, length):
    m = merging()
    m.ok("setup DET.MERGE.AUTO T")
    # Frames kept by the process give <name>_DIT_<n>.hdr, merged to .fits.
    stem = "n" * (length - len(f"{m.data}/_DIT_1.fits"))
    m.ok(f"setup DET.FRAM.FILENAME {stem}")
    if length > LIMIT:
        refusal = m.refused("start")
        # The reply keeps 255 characters: the middle of the name gives way,
        # its start and the end that names the file stay.
        head = f"cannot start exposure - file name longer than {LIMIT} characters ({length}) in the data directory: "
        assert refusal.startswith(head + "nnn") and refusal.endswith("n" * 20 + "_DIT_1.fits"), refusal
        assert "n...n" in refusal and len(refusal) == LIMIT, refusal
        assert not list(m.data.glob(f"{stem}*"))
        assert m.history() == (0, 0, 0, 0)
    else:
        m.expose()
        m.wait_all_merged()
        assert {len(name) for name in merged_names(m, stem)} == {LIMIT}
        assert_merged(m, stem)
    m.delete()
