"""Merger slots that recover. A slot of the server's own whose semaphore set
went away (replaced, then removed) leaves its segment alone at the key:
"merge -reset" removes that half, the next merge makes the slot whole and
merges, "exit" leaves nothing at the keys, and a second server on the same
HOME merges. With concurrent merging a merger whose key another user's
object takes is passed over like a busy one; only when no merger is free
does "merge" fail, naming the unusable one - and the object stays as it was.
A relay killed an instant before "exit" leaves nothing at the slot keys,
with the watchdog on or off."""

import os
import signal

import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from conftest import copy_demo, take_online
from test_merge import MERGE_STATUS, hold, merged_files_complete, merging  # noqa: F401 (fixtures)
from test_merge_slots import NOT_ROOT, foreign_object  # noqa: F401 (fixture)


def taken_slot_keys(home):
    """The slot keys under `home` at which any segment or semaphore set stands."""
    keys = slots.slot_keys(home)
    return keys & ({s.key for s in ipc.segments()} | {s.key for s in ipc.sem_sets()})


def merge_done(m, name, merger):
    """Merges the list of exposure `name` on the first free merger, which must be `merger`."""
    m.expose(name)
    done_before = m.lines(MERGE_STATUS).count((merger, "done"))
    assert m.ok(f"merge {m.data / (name + '.lst')}", timeout=60) == merger
    m.wait_lines(MERGE_STATUS, lambda seen: seen.count((merger, "done")) > done_before)


def test_reset_recovers_a_slot_whose_semaphore_set_was_lost(merging):
    m = merging()
    merge_done(m, "before", "1")
    key = slots.ftok(m.home, 110)
    (_, semid), = [o for o in slots.slots_at(m.home)[key] if o[0] == "-s"]

    # Another set at the key in place of the slot's own, then none at all:
    # the slot's segment stands alone.
    slots.remove_set(semid)
    replaced = slots.place_set(key, 1)
    assert m.refused("merge -abort 1") == "semaphore mismatch"
    slots.remove_set(replaced)

    assert m.ok("merge -reset") == "OK"
    merge_done(m, "after", "1")
    assert merged_files_complete(m)

    assert m.server.command("exit") == (True, "OK")
    assert m.server.wait() == 0
    assert zc.wait_until(lambda: not slots.merger_processes(m.home), 30), slots.merger_processes(m.home)
    assert not taken_slot_keys(m.home)

    again = merging(base=m.base)
    merge_done(again, "second", "1")
    again.delete()


@NOT_ROOT
def test_concurrent_merging_passes_over_a_merger_another_user_holds(merging, foreign_object, hold, tmp_path):
    base = tmp_path / "m0"
    ipc.make_key_free_dir(base / "home")
    key = foreign_object(base / "home", "segment", slots.SLOT_SIZE, "nobody")
    m = merging(base=base, hold=hold)
    m.ok("setup DET.MERGE.CONCUR T")

    for merger in ("2", "3", "4"):
        m.expose(f"busy{merger}")
        assert m.ok(f"merge {m.data / f'busy{merger}.lst'}", timeout=60) == merger
    m.wait_lines(MERGE_STATUS, lambda seen: {("2", "merging"), ("3", "merging"), ("4", "merging")} <= set(seen))
    # None free: the refusal names why merger 1 cannot take it.
    extra = tmp_path / "extra.lst"
    extra.write_text("")
    reason = m.refused(f"merge {extra}")
    assert reason.startswith(f"no free merging process - merger 1 slot (key {key:#x}) not usable - "
                             "shared memory of another user: owner nobody"), reason

    hold.unlink()
    m.wait_lines(MERGE_STATUS, lambda seen: {("2", "done"), ("3", "done"), ("4", "done")} <= set(seen))
    assert merged_files_complete(m)
    m.delete()
    assert slots.segment_content(key, slots.SLOT_SIZE, "nobody") == slots.segment_pattern(slots.SLOT_SIZE)


@pytest.mark.parametrize("args", [(), ("-pm", "1")], ids=["without watchdog", "with watchdog"])
def test_a_relay_killed_just_before_exit_leaves_no_slot(launch, workdir, args):
    for run in range(3):
        home = ipc.make_key_free_dir(workdir / f"home{run}")
        server = take_online(launch("-v", "1", "-sim", *args, "-cfg", copy_demo(workdir, "zyndcsDemo"),
                                    env={"HOME": str(home), "INS_ROOT": None, "INTROOT": None}))
        assert zc.wait_until(lambda: len(slots.slots_at(home)) == 4 and slots.relay(home), 30), slots.slots_at(home)

        os.kill(slots.relay(home), signal.SIGKILL)
        assert server.command("exit") == (True, "OK")
        assert server.wait() == 0
        assert zc.wait_until(lambda: not slots.merger_processes(home), 30), slots.merger_processes(home)
        assert not taken_slot_keys(home), f"run {run + 1}: {slots.slots_at(home)}"
