"""No merge starts before the merger-event relay stands (the demo system in
simulation, merges started right after "online"): the relay looks at every
slot before it tells the server so, and a merge started earlier would write
its first status where the relay's first look takes it for the slot's
state and announces nothing. With the relay's start held back - a relay
that comes up late, or one started again after it was killed - a queued
list stays pending and a client's "merge" waits for its reply; once the
relay stands both start, each is announced "merging" and then its end, and
the client gets its merger number. A relay that dies before it stands and
is not started again fails what waited for it with the reason (the client's
reply, the queued list under FAILURE, lasterr); the next "merge" starts
the relay again and merges."""

import os
import signal

import pytest

import zyndcsclient as zc
from test_merge import MERGE_STATUS, hold, merged_files_complete, merging  # noqa: F401 (fixtures)
from test_supervision import relay

WAITING = "PENDING: 1\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n"


@pytest.fixture
def relay_start(tmp_path):
    """A file whose existence holds every relay's start before it looks at
    a slot or connects (removed here at the latest)."""
    path = tmp_path / "relay-start-hold"
    yield path
    path.unlink(missing_ok=True)


def merging_before_the_relay_stands(merging, relay_start, how, hold=None):
    """A Merging server whose relay does not stand: held from the start
    ("late"), or held once it is started again after it was killed
    ("restarted"). An exposure "manual" left its list for "merge"; with
    automatic merging, "queued" was taken and its list waits."""
    if how == "late":
        relay_start.touch()
    m = merging(hold=hold, env={"ZYN_MERGE_EVT_START_HOLD": str(relay_start)})
    if how == "restarted":
        relay_start.touch()
        first = relay(m)
        assert first, "no relay runs"
        os.kill(first, signal.SIGKILL)
        assert zc.wait_until(lambda: relay(m) not in (None, first), 30), "the relay was not started again"
    m.expose("manual")
    m.ok("setup DET.MERGE.AUTO T")
    m.expose("queued")
    return m


@pytest.mark.parametrize("how", ["late", "restarted"])
def test_merges_started_before_the_relay_stands_wait_for_it_and_are_announced(merging, hold, relay_start, how):
    m = merging_before_the_relay_stands(merging, relay_start, how, hold)
    with m.server.client() as client:
        client.send(f"merge {m.data / 'manual.lst'}")
        # Answered to another client while the merge above waits: nothing started.
        assert m.ok("merge -history") == WAITING
        relay_start.unlink()
        assert client.reply(timeout=60) == (True, "2")
    # The merge processes hold before their first file: both still merge.
    m.wait_lines(MERGE_STATUS, lambda seen: {("1", "merging"), ("2", "merging")} <= set(seen))
    hold.unlink()
    m.wait_lines(MERGE_STATUS, lambda seen: {("1", "done"), ("2", "done")} <= set(seen))
    m.wait_all_merged()
    assert merged_files_complete(m)
    m.delete()


def test_a_relay_that_dies_before_it_stands_fails_what_waits_for_it(merging, relay_start):
    m = merging_before_the_relay_stands(merging, relay_start, "late")
    manual = m.data / "manual.lst"
    with m.server.client() as client:
        client.send(f"merge {manual}")
        assert m.ok("merge -history") == WAITING
        # Started again at once, and held as well; its second death is final.
        first = relay(m)
        os.kill(first, signal.SIGKILL)
        assert zc.wait_until(lambda: relay(m) not in (None, first), 30), "the relay was not started again"
        second = relay(m)
        os.kill(second, signal.SIGKILL)
        reason = f"file-merger interface (pid = {second}) ended (killed by signal 9)"
        assert client.reply(timeout=60) == (False, reason)
    assert zc.wait_until(lambda: m.history() == (0, 0, 0, 1), 30), m.history()
    assert f": merge of {m.data / 'queued.lst'} not started - {reason}" in m.ok("lasterr")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)

    # The next merge starts a relay again, and merges once it stands.
    relay_start.unlink()
    assert m.ok(f"merge {manual}", timeout=60) == "1"
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
    m.delete()
