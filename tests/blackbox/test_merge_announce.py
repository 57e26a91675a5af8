"""Each merge is announced "merging" once and its end once, with its own
status, and on each merger the end of one merge comes before the start of
the next, whichever road they take (the demo system in simulation, kept
frames):
- merges ended "done" before "merge -reset" made their slot anew (one
  after "merge -delete", one the queue started): the next merge on their
  merger never tells them "failed", nor does the history count them so
  (on the command port, and in the core shell, where no relay tells
  anything);
- merges running, unseen by a held relay, when the relay is killed, is
  reset or closes its connection: each is told "merging" and then its end,
  once (a reset makes their slots anew under them: their exit status tells
  how they ended);
- the core shell collects each merge process as it ends: the end is
  counted and the next queued list starts then, not at a later exposure's
  end.
Announcements are counted once every merge has ended and been reported."""

import os
import re
import signal
import struct
import subprocess

import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from test_exposure import config_dir
from test_merge import MERGE_STATUS, hold, merging, slot_programs  # noqa: F401 (fixtures)
from test_merge_options import SLOT_SIZE, SLOT_STATUS
from test_merge_relay import shell_reply
from test_supervision import relay

SETTLED = (0, 0, 0, 0)
KEPT_FRAMES = ("frame DIT store 1", "frame DIT local 1", "frame DIT break 2")


def told(m, merger):
    """The texts announced for `merger` (1..4) so far, in order."""
    return [text for n, text in m.lines(MERGE_STATUS) if n == str(merger)]


def merged(m, stem):
    """The headers of exposure `stem` all have their merged files."""
    headers = list(m.data.glob(f"{stem}*.hdr"))
    return bool(headers) and all(h.with_suffix(".fits").exists() for h in headers)


def core_shell(m, launch, hold_file=None):
    """A core shell (-bshell) on m's HOME and data, driven through its
    standard input; `m`'s own server is stopped first."""
    m.server.stop()
    m.close()
    env = {"DATAROOT": str(m.data.parent), "HOME": str(m.home), "INS_ROOT": None, "INTROOT": None,
           "ZYN_MERGE_HOLD": str(hold_file) if hold_file else None}
    return launch("-bshell", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                  env=env, stdin=subprocess.PIPE)


def shell_history(shell):
    """The merge-list counts the core shell answers, as (pending, active, aborted, failure)."""
    return tuple(int(n) for n in re.findall(r": (\d+)", shell_reply(shell, "merge -history")))


def merges_collected(server):
    """No merge process of `server` runs, and none that ended waits to be
    collected (a zombie keeps its name): the server has taken every merge's
    end, and its merger is free again."""
    return not ipc.named(ipc.children(server.pid), "zyndcsMerge")


def shell_exit(shell):
    assert shell_reply(shell, "exit") == "OK"
    shell.proc.stdin.close()
    shell.wait(timeout=60)


def test_a_merge_done_before_merge_reset_is_never_told_failed(merging):
    m = merging()
    m.expose("a")
    m.expose("b")
    m.ok("merge -delete")
    assert m.ok(f"merge {m.data / 'a.lst'}") == "1"
    # Ended and collected (no relay runs after "merge -delete": no merger
    # process is left).
    assert zc.wait_until(lambda: merged(m, "a") and merges_collected(m.server) and not slots.merger_processes(m.home),
                         60)
    m.ok("merge -reset")
    assert m.ok(f"merge {m.data / 'b.lst'}", timeout=60) == "1"
    m.wait_lines(MERGE_STATUS, lambda seen: seen.count(("1", "done")) == 2, 60)
    assert zc.wait_until(lambda: m.history() == SETTLED, 30), m.history()
    assert told(m, 1) == ["merging", "done"] * 2
    assert merged(m, "b")
    m.delete()


def test_in_the_core_shell_merges_done_before_merge_reset_count_no_failure(merging, launch):
    m = merging()
    m.expose("b")
    shell = core_shell(m, launch)
    # A queued list: the shell's exposure of "a", merged at once.
    for line in ("online", "login engineer zyn-demo", f"setup DET.ACQ1.LPATH {m.local}", *KEPT_FRAMES,
                 "setup DET.MERGE.AUTO T", "setup DET.FRAM.FILENAME a", "start"):
        assert shell_reply(shell, line) == "OK", line
    # Each merge ended and the shell collected it before the next step: a
    # merge process that ended but is not collected yet still holds its
    # merger.
    assert zc.wait_until(lambda: merged(m, "a") and merges_collected(shell), 60), slot_programs(m)
    assert shell_reply(shell, "merge -delete") == "OK"
    assert shell_reply(shell, f"merge {m.data / 'a.lst'}") == "1"
    assert zc.wait_until(lambda: merges_collected(shell), 60), slot_programs(m)
    assert shell_reply(shell, "merge -reset") == "OK"
    assert shell_reply(shell, f"merge {m.data / 'b.lst'}") == "1"
    assert zc.wait_until(lambda: merged(m, "b") and "zyndcsMerge" not in slot_programs(m), 60), slot_programs(m)
    assert zc.wait_until(lambda: shell_history(shell) == SETTLED, 30), shell_history(shell)
    shell_exit(shell)


def slot_states(m):
    """The status each of m's four slots holds."""
    return [struct.unpack_from("=i", slots.segment_content(slots.ftok(m.home, 110 + i), SLOT_SIZE), SLOT_STATUS)[0]
            for i in range(4)]


def lose_relay(m, how):
    """Ends m's relay `how`; returns once another relay runs in its place."""
    first = relay(m)
    assert first, slot_programs(m)
    if how == "killed":
        os.kill(first, signal.SIGKILL)
    elif how == "connection closed":
        os.kill(first, signal.SIGTERM)  # it closes its connection and ends
    else:
        m.ok("merge -reset")
    assert zc.wait_until(lambda: relay(m) not in (None, first), 60), slot_programs(m)


@pytest.mark.parametrize("how", ["killed", "reset", "connection closed"])
def test_merges_running_when_the_relay_is_lost_are_told_merging_then_their_end(merging, hold, tmp_path, how):
    # The relay stands (its first look done) and looks no more: the merges
    # below start and run unseen.
    unseen = tmp_path / "relay-hold"
    unseen.touch()
    m = merging(hold=hold, env={"ZYN_MERGE_EVT_HOLD": str(unseen)})
    m.ok("setup DET.MERGE.CONCUR T")
    m.ok("setup DET.MERGE.AUTO T")
    for n in range(4):
        m.expose(f"busy{n}")
    # Each merge has taken its slot ("merging") and holds before its first file.
    assert zc.wait_until(lambda: slot_states(m) == [4] * 4, 60), slot_states(m)
    assert m.history() == (0, 4, 0, 0)

    lose_relay(m, how)
    unseen.unlink()
    hold.unlink()
    m.wait_lines(MERGE_STATUS, lambda seen: {n for n, text in seen if text != "merging"} == {"1", "2", "3", "4"}, 60)
    assert zc.wait_until(lambda: m.history() == SETTLED and slot_programs(m) == ["zyndcsMergeEvt"], 60), \
        (m.history(), slot_programs(m))
    # One more merge, which the relay tells: by its end every line the relay
    # had to send of the merges before has come.
    empty = tmp_path / "empty.lst"
    empty.write_text("")
    assert m.ok(f"merge {empty}") == "1"
    m.wait_lines(MERGE_STATUS, lambda seen: told(m, 1)[-1:] == ["done"] and len(told(m, 1)) >= 4, 60)
    assert {n: told(m, n) for n in range(1, 5)} == {
        1: ["merging", "done"] * 2, 2: ["merging", "done"], 3: ["merging", "done"], 4: ["merging", "done"]}
    assert all(merged(m, f"busy{n}") for n in range(4))
    m.delete()


def test_the_core_shell_starts_the_next_queued_list_when_a_merge_ends(merging, launch, hold):
    m = merging()
    shell = core_shell(m, launch, hold)
    for line in ("online", "login engineer zyn-demo", f"setup DET.ACQ1.LPATH {m.local}", *KEPT_FRAMES,
                 "setup DET.MERGE.AUTO T"):
        assert shell_reply(shell, line) == "OK", line
    # Three exposures back to back: a file name is taken only once the
    # exposure before has ended. The first list merges (held), the others
    # wait.
    for name in ("first", "second", "third"):
        assert zc.wait_until(lambda: shell_reply(shell, f"setup DET.FRAM.FILENAME {name}") == "OK", 60), \
            "an exposure did not end"
        assert shell_reply(shell, "start") == "OK"
    assert zc.wait_until(lambda: shell_history(shell) == (2, 1, 0, 0), 60), shell_history(shell)

    hold.unlink()
    assert zc.wait_until(lambda: all(merged(m, name) for name in ("first", "second", "third")), 60), \
        sorted(os.listdir(m.data))
    assert zc.wait_until(lambda: shell_history(shell) == SETTLED, 30), shell_history(shell)
    shell_exit(shell)
