"""A merger that cannot be reached says so: another program's shared memory
at merger 1's key (of another size, or another user's; keys keep 16 bits of
an inode, so a shared machine meets this by chance), placed before the
server starts, makes the command "merge" fail with the key and what stands
there, and an automatic merge fail at once with that reason (its status,
the event line, lasterr, the history under FAILURE) instead of staying
pending; the other program's segment is neither written nor removed. With
none of HOME, INS_ROOT and INTROOT set there is no key at all, and the
automatic merge fails likewise."""

import os
import pwd

import pytest

import zyndcsclient as zc
import zynmergeslots as slots
from test_merge import MERGE_STATUS, merging  # noqa: F401 (a fixture)


def is_root():
    return os.geteuid() == 0


# The segment placed at merger 1's key: its size, its owner (None: the
# test's own user) and what the refusal says of it.
FOREIGN_SEGMENTS = [
    pytest.param(16, None, "shared memory of another size: 16 bytes, a slot has 664", id="smaller"),
    pytest.param(4096, None, "shared memory of another size: 4096 bytes, a slot has 664", id="larger"),
    pytest.param(664, "nobody", "owner nobody, uid {uid}", id="another user's",
                 marks=pytest.mark.skipif(not is_root(), reason="making another user's segment needs root")),
]


@pytest.fixture
def foreign_segment():
    """foreign_segment(home, size, user): places a segment at the key of
    merger 1 under `home`; its key. Removed at the end."""
    placed = []

    def _place(home, size, user):
        key = slots.ftok(home, 110)
        placed.append(slots.place_segment(key, size, user))
        return key

    yield _place
    for shmid in placed:
        slots.remove_segment(shmid)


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


@pytest.mark.parametrize("size, user, found", FOREIGN_SEGMENTS)
def test_a_slot_key_taken_by_another_program_fails_merges_with_the_reason(merging, foreign_segment, tmp_path,
                                                                          size, user, found):
    base = tmp_path / "m0"
    (base / "home").mkdir(parents=True)
    key = foreign_segment(base / "home", size, user)
    m = merging(base=base)

    m.expose("manual")
    reason = m.refused("merge")
    assert reason.startswith(f"merger 1 slot (key {key:#x}) not usable - "), reason
    assert found.format(uid=pwd.getpwnam(user).pw_uid if user else 0) in reason, reason

    assert_queued_merge_failed(m, reason, tmp_path / "history.txt")

    # Removing the slots leaves the other program's segment as it was.
    m.ok("merge -delete")
    assert not (m.keys - {key}) & slots.ipc_keys()
    assert slots.segment_content(key, size, user) == slots.segment_pattern(size)


def test_without_a_key_directory_a_queued_merge_fails(merging, tmp_path):
    m = merging(env={"HOME": None})
    m.expose("manual")
    assert m.refused("merge") == "unable to retrieve IPC-key"
    assert_queued_merge_failed(m, "unable to retrieve IPC-key", tmp_path / "history.txt")
