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
the relay again and merges. Every merge is announced "merging", then its
end, once each, however short and however soon the next merge takes its
merger. Only the relay speaks as the relay: another
client's stand line (also one naming the relay's pid) and relay lines are
refused and change nothing, before the relay stands and after. Where no relay can stand - the core shell runs
in place of the socket-server loop, or "merge -delete" stopped it - a
"merge" starts at once, answers its merger number and merges."""

import collections
import os
import signal
import subprocess
import threading

import pytest

import zyndcsclient as zc
import zynipc as ipc
from test_exposure import config_dir
from test_merge import MERGE_STATUS, NEW_FILE, hold, merged_files_complete, merging  # noqa: F401 (fixtures)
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
        # Taken before the relay dies: a merge taken after the first death
        # gives the new relay a restart of its own, and the second death
        # would not be final.
        taken = f"merge of {manual} waits for file-merger interface"
        assert m.server.wait_output(taken), "the merge was not taken"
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


def test_every_merge_is_announced_merging_then_its_end_however_short(merging):
    """Merges of empty lists end within the relay's 100 ms between looks,
    and clients at once take each merger again the moment it is free: on
    each merger every merge is announced "merging", then "done", once."""
    m = merging()
    started = collections.Counter()
    lock = threading.Lock()

    def client(n):
        listed = m.data / f"empty{n}.lst"
        listed.write_text("")
        merged = 0
        with m.server.client() as c:
            assert c.request("login engineer zyn-demo")[0]
            while merged < 4:
                ok, text = c.request(f"merge {listed}")
                assert ok or text == "no free merging process", text
                if ok:
                    merged += 1
                    with lock:
                        started[text] += 1

    clients = [threading.Thread(target=client, args=(n,)) for n in range(8)]
    for c in clients:
        c.start()
    for c in clients:
        c.join()
    total = sum(started.values())
    m.wait_lines(MERGE_STATUS, lambda seen: sum(text != "merging" for _, text in seen) >= total, 60)
    seen = m.lines(MERGE_STATUS)
    for merger, count in started.items():
        assert [text for n, text in seen if n == merger] == ["merging", "done"] * count, merger
    m.delete()


NOT_THE_RELAY = "refused - not the connection of the file-merger interface"


def test_only_the_relay_speaks_as_the_relay(merging, relay_start):
    m = merging_before_the_relay_stands(merging, relay_start, "late")
    forged = str(m.data / "forged.fits")
    with m.server.client() as waiting, m.server.client() as other:
        waiting.send(f"merge {m.data / 'manual.lst'}")
        assert other.request("!mrgexit: 0") == (
            False, "!mrgexit: refused - a stand names the process group of the file-merger interface")
        assert other.request(f"!mrgfile: 1 - {forged}") == (False, f"!mrgfile: {NOT_THE_RELAY}")
        assert other.request("!mrgexit: 1") == (False, f"!mrgexit: {NOT_THE_RELAY}")
        # The relay's pid is no secret (a refusal names it): a stand naming
        # it on a connection the relay does not hold is no relay's.
        held = relay(m)
        assert held, "no relay runs"
        assert other.request(f"!mrgexit: 0 {held}") == (
            False, f"!mrgexit: {NOT_THE_RELAY} (pid = {held}) - the other end is not held by process {held}")
        assert m.ok("merge -history") == WAITING, "the queue started without the relay"

        relay_start.unlink()
        assert waiting.reply(timeout=60) == (True, "2")
        stood = relay(m)
        assert other.request(f"!mrgexit: 0 {stood}") == (
            False, "!mrgexit: refused - the file-merger interface stands on another connection")
        assert other.request(f"!mrgfile: 1 - {forged}") == (False, f"!mrgfile: {NOT_THE_RELAY}")
        assert other.request("!mrgstat: 1 128 done") == (False, f"!mrgstat: {NOT_THE_RELAY}")
    m.wait_lines(MERGE_STATUS, lambda seen: {("1", "done"), ("2", "done")} <= set(seen))
    m.wait_all_merged()
    assert merged_files_complete(m)
    # Both forged announcements came before the merges' ends, if at all.
    assert (forged,) not in m.lines(NEW_FILE)
    assert m.lines(MERGE_STATUS).count(("1", "done")) == 1
    m.delete()


def test_merge_after_merge_delete_starts_at_once_and_merges(merging):
    m = merging()
    m.expose("x")
    m.ok("merge -delete")
    assert m.ok(f"merge {m.data / 'x.lst'}") == "1"
    assert zc.wait_until(lambda: merged_files_complete(m), 60), sorted(os.listdir(m.data))
    m.delete()


def shell_reply(server, line, timeout=60):
    """Types `line` into the core shell; what the shell prints as its reply
    (to this line, also when the same line was typed before)."""
    echo = f"cmd = <{line}>\n\n"
    typed_before = server.stdout_text().count(echo)
    server.proc.stdin.write(f"{line}\n".encode())
    server.proc.stdin.flush()

    def printed():
        out = server.stdout_text()
        if out.count(echo) <= typed_before:
            return None
        at = out.rfind(echo)
        end = out.find("\n\n", at + len(echo))
        return out[at + len(echo):end] if end >= 0 else None

    text = zc.wait_until(printed, timeout)
    assert text is not None, server.stdout_text()[-2000:]
    return text


def test_merge_typed_into_the_core_shell_answers_its_merger_and_merges(merging, launch):
    # The list of an earlier run of the socket-server loop.
    m = merging()
    m.expose("x")
    m.server.stop()
    m.close()
    listed = m.data / "x.lst"
    env = {"DATAROOT": str(m.data.parent), "HOME": str(m.home), "INS_ROOT": None, "INTROOT": None}
    shell = launch("-bshell", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                   env=env, stdin=subprocess.PIPE)
    assert shell_reply(shell, f"merge {listed}") == "1"
    assert zc.wait_until(lambda: merged_files_complete(m), 60), sorted(os.listdir(m.data))
    # The shell collects the merge process once it ended, as the socket-server
    # loop does, while it waits for the next line: none is left, running or
    # a zombie.
    assert zc.wait_until(lambda: not ipc.named(ipc.children(shell.proc.pid), "zyndcsMerge"), 60), \
        "a merge process is left, running or a zombie"
    assert shell_reply(shell, "exit") == "OK"
    shell.proc.stdin.close()
    shell.wait(timeout=60)


def test_an_exposure_taken_in_the_core_shell_ends_and_its_list_is_merged(merging, launch):
    # The core shell stands in for the socket-server loop: while it waits
    # for the operator it reads the exposure's events, so the exposure ends
    # (a second start is taken) and automatic merging merges its list.
    m = merging()
    m.server.stop()
    m.close()
    env = {"DATAROOT": str(m.data.parent), "HOME": str(m.home), "INS_ROOT": None, "INTROOT": None}
    shell = launch("-bshell", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                   env=env, stdin=subprocess.PIPE)
    for line in ("online", "login engineer zyn-demo", f"setup DET.ACQ1.LPATH {m.local}", "frame DIT store 1",
                 "frame DIT local 1", "frame DIT break 2", "setup DET.MERGE.AUTO T", "setup DET.FRAM.FILENAME shell",
                 "start"):
        assert shell_reply(shell, line) == "OK", line
    assert zc.wait_until(lambda: shell_reply(shell, "status DET.EXP.STATUS") == 'DET.EXP.STATUS "success"', 60), \
        shell_reply(shell, "status DET.EXP.STATUS")
    assert zc.wait_until(lambda: merged_files_complete(m), 60), sorted(os.listdir(m.data))
    assert shell_reply(shell, "setup DET.FRAM.FILENAME again") == "OK"
    assert shell_reply(shell, "start") == "OK", "the first exposure never ended"
    assert shell_reply(shell, "exit") == "OK"
    shell.proc.stdin.close()
    shell.wait(timeout=60)
