"""The options the server hands the merge program, seen through what a merge
of a list the test wrote itself does (the demo system in simulation, a
logged-in client, "merge <list>"):
- each merged file is read back and checked before it is announced: an
  input header that makes an unreadable product (no SIMPLE card first, an
  axis given twice, a control byte in a card, a pixel size FITS does not
  have) fails the merge with the reason and leaves no merged file; with
  DET.MERGE.VERIFY F (-sv) the same list merges unchecked;
- the chunk size (DET.MERGE.CHUNK, -cs in DET.MERGE.ARG) is a whole number
  from 0, given once; anything else fails the merge naming the option and
  the value, before a file is touched;
- without the large-file switch (-lf) a merged file beyond 2^31 - 1 bytes is
  refused before it is begun (the frame is a sparse file: nothing is read);
- the merger-event relay takes "-port <port>[:<protocol>]" and nothing else:
  another word, a missing or unreadable value is refused by name before
  any slot is made.
A merge's failure reason is read from its merger slot, where the merge
process leaves it."""

import os
import socket
import struct
import subprocess

import numpy as np
import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots

from test_merge import NEW_FILE, merging  # noqa: F401 (a fixture)

# The slot segment's size and where its merge process's message lies
# (docs/merger.md, "Merger slots").
SLOT_SIZE = 664
SLOT_RUN = 4
SLOT_STATUS = 72
SLOT_TOLD = 108
SLOT_MESSAGE = 392
DONE, FAILED = 128, 256
CARD = 80
BLOCK = 2880
# The frame every good entry holds: 16 x 16 unsigned 16-bit pixels, host order.
FRAME = (np.arange(256, dtype=np.uint32) * 40503 % 65521).astype(np.uint16).reshape(16, 16)


def card(key, value=None, comment=""):
    text = key.ljust(8) if value is None else f"{key:<8}= {value:>20} / {comment}"
    return text.ljust(CARD)[:CARD]


def header_bytes(cards):
    text = "".join(cards) + "END".ljust(CARD)
    return text.ljust(-(-len(text) // BLOCK) * BLOCK).encode("latin-1")


GOOD_CARDS = [card("SIMPLE", "T"), card("BITPIX", -16), card("NAXIS", 2), card("NAXIS1", 16), card("NAXIS2", 16),
              card("ORIGIN", "'zyn test'"), card("COMMENT a merged frame")]


class Entry:
    """A list file naming one header-only file and its frames, under `directory`."""

    def __init__(self, directory, cards, frames):
        directory.mkdir(parents=True, exist_ok=True)
        self.header = directory / "x.hdr"
        self.header.write_bytes(header_bytes(cards))
        self.merged = directory / "x.fits"
        self.list = directory / "x.lst"
        lines = [f"localhost : {self.header}"]
        for n, frame in enumerate(frames):
            path = directory / f"x_{n}.frm"
            if isinstance(frame, int):
                with open(path, "wb") as f:
                    f.truncate(frame)  # sparse: a size without a byte on disk
            else:
                path.write_bytes(frame.tobytes())
            lines.append(f"localhost : {path}")
        self.list.write_text("\n".join(lines + ["!", ""]))


def slot_fields(m):
    """(run number, status code, run whose end the relay told, message) of
    merger 1's slot."""
    slot = slots.segment_content(slots.ftok(m.home, 110), SLOT_SIZE)
    run, status, told = (struct.unpack_from("=i", slot, offset)[0] for offset in (SLOT_RUN, SLOT_STATUS, SLOT_TOLD))
    return run, status, told, slot[SLOT_MESSAGE:SLOT_MESSAGE + 256].split(b"\0")[0].decode()


def merge(m, entry):
    """Merges `entry` on merger 1; its end status, and the message its
    merge process left in the slot ("" when it did not fail)."""
    run_before = slot_fields(m)[0]
    assert m.ok(f"merge {entry.list}") == "1"
    # This merge's end is the one its slot holds once the slot's run number
    # moved on and the relay told that run's end: the event lines alone do
    # not say it, since the relay polls (a quick merge's start is never
    # seen, an earlier end may be announced again) and the server may find
    # the merger free before the relay's line arrives.
    ends = {DONE: "done", FAILED: "failed"}

    def told():
        run, status, told_run, _ = slot_fields(m)
        return run != run_before and told_run == run and status in ends
    assert zc.wait_until(told, timeout=30), slot_fields(m)
    assert zc.wait_until(lambda: m.history()[:2] == (0, 0), timeout=30), m.history()
    _, status, _, message = slot_fields(m)
    return ends[status], message if status == FAILED else ""


# How an input header is damaged, the frames that go with it, and what the
# check of the merged file says (cards are counted in the merged file, where
# BZERO and BSCALE of the unsigned pixels follow the axes).
DAMAGED = [
    pytest.param(GOOD_CARDS[1:], [FRAME], "card 1 is BITPIX, not SIMPLE = T", id="no SIMPLE card"),
    pytest.param(GOOD_CARDS + [card("NAXIS1", 8)], [FRAME[:, :8].copy()], "keyword NAXIS1 appears 2 times",
                 id="an axis twice"),
    pytest.param(GOOD_CARDS + [card("COMMENT tab\there")], [FRAME], "card 10 (COMMENT) holds the byte 0x09",
                 id="a control byte"),
    pytest.param([card("BITPIX", 24) if c.startswith("BITPIX") else c for c in GOOD_CARDS],
                 [np.zeros(16 * 16 * 3, dtype=np.uint8)], "BITPIX 24 is not a FITS pixel type",
                 id="no FITS pixel size"),
]


@pytest.mark.parametrize("cards, frames, reason", DAMAGED)
def test_a_damaged_product_fails_its_check_unless_the_check_is_off(merging, tmp_path, cards, frames, reason):
    m = merging()
    entry = Entry(tmp_path / "entry", cards, frames)
    assert m.ok("status DET.MERGE.VERIFY") == "DET.MERGE.VERIFY T"
    assert merge(m, entry) == (
        "failed", f"merged file {entry.merged} failed its check - {reason}")
    assert sorted(os.listdir(entry.header.parent)) == sorted(
        ["x.hdr", "x.lst"] + [f"x_{n}.frm" for n in range(len(frames))])

    m.ok("setup DET.MERGE.VERIFY F")
    assert merge(m, entry) == ("done", "")
    assert m.wait_lines(NEW_FILE, lambda files: (str(entry.merged),) in files)
    m.delete()


# Settings that reach the merge command line, and the merge's refusal.
REFUSED = [
    pytest.param(['DET.MERGE.ARG "-cs x"'], "invalid value <x> of option -cs (0..2147483647)", id="not a number"),
    pytest.param(['DET.MERGE.ARG "-cs -1"'], "invalid value <-1> of option -cs (0..2147483647)", id="negative"),
    pytest.param(['DET.MERGE.ARG "-cs 2.5"'], "invalid value <2.5> of option -cs (0..2147483647)", id="a fraction"),
    pytest.param(['DET.MERGE.ARG "-cs 2147483648"'], "invalid value <2147483648> of option -cs (0..2147483647)",
                 id="beyond int"),
    pytest.param(['DET.MERGE.ARG "-sv -cs"'], "option -cs needs a value", id="no value"),
    pytest.param(["DET.MERGE.CHUNK 7", 'DET.MERGE.ARG "-cs 5"'], "option -cs given twice", id="twice"),
]


@pytest.mark.parametrize("settings, reason", REFUSED)
def test_a_chunk_size_that_is_not_one_whole_number_fails_the_merge(merging, tmp_path, settings, reason):
    m = merging()
    entry = Entry(tmp_path / "entry", GOOD_CARDS, [FRAME])
    for setting in settings:
        m.ok(f"setup {setting}")
    assert merge(m, entry) == ("failed", reason)
    assert not entry.merged.exists()
    m.delete()


def test_without_large_files_a_product_beyond_2gib_is_not_begun(merging, tmp_path):
    m = merging()
    cards = [card("SIMPLE", "T"), card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", 65536), card("NAXIS2", 32768)]
    entry = Entry(tmp_path / "entry", cards, [65536 * 32768])
    assert m.ok("status DET.FRAM.LRGFILE") == "DET.FRAM.LRGFILE F"
    size = BLOCK + -(-65536 * 32768 // BLOCK) * BLOCK  # header and data, each in whole blocks
    assert merge(m, entry) == (
        "failed", f"merged file {entry.merged} would hold {size} bytes, more than 2147483647 without -lf")
    assert sorted(os.listdir(entry.header.parent)) == ["x.hdr", "x.lst", "x_0.frm"]
    m.delete()


# The relay's command line and its refusal ({port}: a port that listens).
RELAY_REFUSALS = [
    pytest.param(["-bogus", "1", "-port", "{port}"], "unknown option -bogus", id="another word first"),
    pytest.param(["-port", "{port}", "-v"], "unknown option -v", id="a word last"),
    pytest.param(["-port"], "option -port needs a value", id="no port"),
    pytest.param(["-port", "{port}x"], "invalid value <{port}x> of option -port (port 1..65535, protocol 2 or 3)",
                 id="not a number"),
    pytest.param(["-port", "{port}:4"], "invalid value <{port}:4> of option -port (port 1..65535, protocol 2 or 3)",
                 id="no such protocol"),
    pytest.param(["-remove", "12x"], "invalid process id <12x> of option -remove", id="a maker that is no pid"),
]


@pytest.mark.parametrize("words, refusal", RELAY_REFUSALS)
def test_the_relay_refuses_what_it_does_not_take_before_making_a_slot(tmp_path, words, refusal):
    home = ipc.make_key_free_dir(tmp_path / "home")
    environment = {**os.environ, "HOME": str(home)}
    for name in ("INS_ROOT", "INTROOT"):
        environment.pop(name, None)
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        relay = subprocess.Popen([os.path.join(zc.bin_dir(), "zyndcsMergeEvt"), *(w.format(port=port) for w in words)],
                                 env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            _, err = relay.communicate(timeout=30)
            made = slots.made_by(home, [relay.pid])
        finally:
            if relay.poll() is None:
                relay.kill()
                relay.wait()
            slots.remove_slots(home)
    assert relay.returncode == 2
    assert err.splitlines()[0] == "zyndcsMergeEvt: " + refusal.format(port=port)
    assert not made
