"""A merger that cannot be reached says so: another program's shared memory
or semaphore set at merger 1's key (of another size, or another user's;
keys keep 16 bits of an inode, so a shared machine meets this by chance),
placed before the server starts, makes the command "merge" fail with the
key and what stands there, and an automatic merge fail at once with that
reason (its status, the event line, lasterr, the history under FAILURE)
instead of staying pending; the other program's object is neither written
nor removed. With none of HOME, INS_ROOT and INTROOT set there is no key at
all, and the automatic merge fails likewise."""

import os
import pwd

import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from test_merge import MERGE_STATUS, merging  # noqa: F401 (a fixture)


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
