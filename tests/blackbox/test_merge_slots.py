"""A merger that cannot be reached says so: another program's shared memory
or semaphore set at merger 1's key (of another size, or another user's;
keys keep 16 bits of an inode, so a shared machine meets this by chance),
or one of this user's of a slot's shape standing alone (somebody's half-made
slot), placed before the server starts, makes the command "merge" fail with
the key and what stands there, and an automatic merge fail at once with that
reason (its status, the event line, lasterr, the history under FAILURE)
instead of staying pending; the other program's object is neither written
nor removed, and nothing is made beside it. With none of HOME, INS_ROOT and
INTROOT set there is no key at all, and the automatic merge fails likewise.

Nothing of a server stays at its slot keys once it and its merges have
ended: "online" then "exit" leaves nothing there; a merge still at work when
the server exits keeps its slot until it ends, and then removes it; a relay
and a server that both died leave their slots to the watchdog. A merge that
ends while no relay runs (the relay killed, not started again before the
next merge) leaves its slot, and with it its end, to the next relay."""

import os
import pwd
import signal

import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from conftest import demo_online
from test_merge import MERGE_STATUS, hold, merged_files_complete, merging, slot_programs  # noqa: F401 (fixtures)
from test_supervision import alarms, relay, settled_watchdog


def is_root():
    return os.geteuid() == 0


NOT_ROOT = pytest.mark.skipif(not is_root(), reason="making another user's object needs root")

# What is placed at merger 1's key: a segment (its size) or a semaphore set
# (its number of semaphores), its owner (None: the test's own user), and
# what the refusal says of it.
FOREIGN_OBJECTS = [
    pytest.param("segment", 16, None, "shared memory of another size: 16 bytes, a slot has 664", id="smaller"),
    pytest.param("segment", 4096, None, "shared memory of another size: 4096 bytes, a slot has 664", id="larger"),
    pytest.param("segment", 664, "nobody", "shared memory of another user: owner nobody, uid {uid}",
                 id="another user's", marks=NOT_ROOT),
    pytest.param("set", 1, "nobody", "semaphore set of another user: owner nobody, uid {uid}",
                 id="another user's set", marks=NOT_ROOT),
    pytest.param("set", 3, None, "semaphore set of another size: 3 semaphores, a slot has 1", id="set of three"),
    pytest.param("set", 1, None, "semaphore set without shared memory: owner ", id="a set alone"),
    pytest.param("segment", 664, None, "shared memory without a semaphore set: owner ", id="a segment alone"),
]


@pytest.fixture
def foreign_object():
    """foreign_object(home, kind, size, user): places a segment or set at
    the key of merger 1 under `home`, as `user`; its key. Removed at the end."""
    placed = []

    def _place(home, kind, size, user):
        key = slots.ftok(home, 110)
        if kind == "segment":
            placed.append((slots.remove_segment, slots.place_segment(key, size, user)))
        else:
            placed.append((slots.remove_set, slots.place_set(key, size, user)))
        return key

    yield _place
    for remove, ident in placed:
        remove(ident)


def assert_queued_merge_failed(m, reason, listing):
    """The next exposure's automatic merge on merger 1 failed with `reason`."""
    m.ok("setup DET.MERGE.AUTO T")
    m.expose("queued")
    assert zc.wait_until(lambda: m.history() == (0, 0, 0, 1), 15), m.history()
    assert m.ok("status DET.MERGE1.STATUS") == 'DET.MERGE1.STATUS "failed"'
    assert m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)
    assert m.ok("lasterr").endswith(reason)
    m.ok(f"merge -history {listing}")
    assert f"queued.lst: FAILURE\n  {reason}\n" in listing.read_text()


@pytest.mark.parametrize("kind, size, user, found", FOREIGN_OBJECTS)
def test_a_slot_key_taken_by_another_program_fails_merges_with_the_reason(merging, foreign_object, tmp_path,
                                                                          kind, size, user, found):
    base = tmp_path / "m0"
    ipc.make_key_free_dir(base / "home")
    key = foreign_object(base / "home", kind, size, user)
    m = merging(base=base)

    m.expose("manual")
    reason = m.refused("merge")
    assert reason.startswith(f"merger 1 slot (key {key:#x}) not usable - "), reason
    assert found.format(uid=pwd.getpwnam(user).pw_uid if user else 0) in reason, reason

    assert_queued_merge_failed(m, reason, tmp_path / "history.txt")

    # Removing the slots leaves the other program's object as it was, and
    # nothing of the server's stays at the keys: no segment was made beside
    # another program's set.
    family = [m.server.pid] + ipc.descendants(m.server.pid)
    m.delete()
    assert not slots.made_by(m.home, family)
    if kind == "segment":
        assert slots.segment_content(key, size, user) == slots.segment_pattern(size)
    else:
        assert slots.set_values(key, size, user) == slots.set_pattern(size)


def test_without_a_key_directory_a_queued_merge_fails(merging, tmp_path):
    m = merging(env={"HOME": None})
    m.expose("manual")
    assert m.refused("merge") == "unable to retrieve IPC-key"
    assert_queued_merge_failed(m, "unable to retrieve IPC-key", tmp_path / "history.txt")


def test_online_then_exit_leaves_nothing_at_the_slot_keys(launch, workdir):
    home = ipc.make_key_free_dir(workdir / "home")
    server = demo_online(launch, workdir, "zyndcsDemo", env={"HOME": str(home), "INS_ROOT": None, "INTROOT": None})
    assert zc.wait_until(lambda: len(slots.slots_at(home)) == 4, 30), slots.slots_at(home)
    family = [server.pid] + ipc.descendants(server.pid)

    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert zc.wait_until(lambda: not slots.merger_processes(home), 30), slots.merger_processes(home)
    assert not slots.slots_at(home)
    assert not slots.made_by(home, family)


def test_a_merge_at_work_when_the_server_exits_removes_its_slot_when_it_ends(merging, hold):
    m = merging(hold=hold)
    m.expose("x")
    assert m.ok(f"merge {m.data / 'x.lst'}") == "1"
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    family = [m.server.pid] + ipc.descendants(m.server.pid)

    assert m.server.command("exit") == (True, "OK")
    assert m.server.wait() == 0
    # The relay has let its slots go; merger 1's stays with its merge.
    assert zc.wait_until(lambda: slot_programs(m) == ["zyndcsMerge"], 30), slot_programs(m)
    assert set(slots.slots_at(m.home)) == {slots.ftok(m.home, 110)}

    hold.unlink()
    assert zc.wait_until(lambda: not slot_programs(m), 60), slot_programs(m)
    assert merged_files_complete(m)
    assert not slots.slots_at(m.home)
    assert not slots.made_by(m.home, family)


def test_the_watchdog_removes_the_slots_of_a_relay_that_died_with_its_server(merging):
    m = merging(args=("-pm", "1"))
    watchdog = settled_watchdog(m.server)
    assert watchdog, "no watchdog runs"
    watchdog_started = ipc.start_time(watchdog)
    family = [m.server.pid] + ipc.descendants(m.server.pid)
    killed = relay(m)
    assert killed, slots.merger_processes(m.home)

    # Stopped, the server cannot start another relay: both die.
    os.kill(m.server.pid, signal.SIGSTOP)
    os.kill(killed, signal.SIGKILL)
    os.kill(m.server.pid, signal.SIGKILL)
    m.server.wait()
    assert zc.wait_until(lambda: not ipc.running(watchdog, watchdog_started), 30), "the watchdog did not end"
    assert not slots.slots_at(m.home)
    assert not slots.made_by(m.home, family)


def test_a_merge_that_ends_while_no_relay_runs_leaves_its_end_to_the_next_relay(merging, hold):
    m = merging(hold=hold)
    m.expose("x")
    m.expose("y")
    assert m.ok(f"merge {m.data / 'x.lst'}") == "1"
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "merging") in seen)
    # Killed twice: the server starts it again once, then with the next merge.
    first = relay(m)
    os.kill(first, signal.SIGKILL)
    assert zc.wait_until(lambda: relay(m) not in (None, first), 30), slot_programs(m)
    os.kill(relay(m), signal.SIGKILL)
    m.events.wait_for(lambda _: any(text.endswith("started again with the next merge") for text in alarms(m)), 30)

    hold.unlink()
    assert zc.wait_until(lambda: not slot_programs(m), 60), slot_programs(m)
    assert slots.ftok(m.home, 110) in slots.slots_at(m.home), "the merge removed the slot its end is in"

    # The next merge starts a relay, which takes the slots over; the end of
    # the first merge is read from its slot before the second takes it.
    assert m.ok(f"merge {m.data / 'y.lst'}", timeout=60) == "1"
    m.wait_lines(MERGE_STATUS, lambda seen: seen.count(("1", "done")) >= 2)
    assert merged_files_complete(m)
    m.delete()
