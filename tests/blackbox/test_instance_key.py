"""Another object at the key of the server's instance record: a key keeps
16 bits of its key file's inode, so on a shared machine another user's
object, or one of another shape, may stand there by chance. It is never
touched: the server makes its record at a new key (a new key file at the
same name, which clients open as before), says so in its log, starts and
ends as usual, and the other object keeps its content throughout."""

import ctypes
import os
import pwd

import pytest

import zyndcsclient as zc
import zynmergeslots as slots

SHM_RDONLY = 0o10000

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.argtypes = [ctypes.c_void_p]

NOT_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="making another user's object needs root")

# What is placed at the key: a segment (its size) or a semaphore set (its
# number of semaphores), its owner (None: the test's own user), and what
# the server's log says of it.
FOREIGN_OBJECTS = [
    pytest.param("segment", 16, None, "shared memory of another size (", id="smaller segment"),
    pytest.param("set", 3, None, "semaphore set of another size (", id="set of three"),
    pytest.param("segment", 4, "nobody", "shared memory of another user (owner nobody, uid {uid}",
                 id="another user's", marks=NOT_ROOT),
]


def record_port(key_file):
    """The command port the instance record under `key_file` holds, as a
    client finds it."""
    shm, _ = zc.sysv_ids(zc.ftok(key_file))
    assert len(shm) == 1, shm
    address = _libc.shmat(shm[0], None, SHM_RDONLY)
    assert address not in (None, ctypes.c_void_p(-1).value), os.strerror(ctypes.get_errno())
    try:
        return int.from_bytes(ctypes.string_at(address, 4), "little", signed=True)
    finally:
        _libc.shmdt(address)


@pytest.mark.parametrize("kind, size, user, found", FOREIGN_OBJECTS)
def test_an_object_at_the_instance_key_stays_and_the_record_moves(launch, instance, kind, size, user, found):
    key_file = zc.instance_key_file(instance)
    with open(key_file, "w"):
        pass  # as a server killed before its clean-up leaves it
    key = zc.ftok(key_file)
    if kind == "segment":
        placed, remove = slots.place_segment(key, size, user), slots.remove_segment

        def content():
            return slots.segment_content(key, size, user) == slots.segment_pattern(size)
    else:
        placed, remove = slots.place_set(key, size, user), slots.remove_set

        def content():
            return slots.set_values(key, size, user) == slots.set_pattern(size)
    try:
        server = launch("-v", "1", instance=instance)
        assert server.command("ping") == (True, "OK")
        assert zc.ftok(key_file) != key, "the record stayed at the taken key"
        assert record_port(key_file) == server.cmd_port
        assert content(), "the other object changed"

        assert server.command("exit") == (True, "OK")
        assert server.wait() == 0
        output = server.stdout_text()
        told = f"zyndcsSRV: TCP/IP instance database - key {key:#x} of {key_file} taken - "
        assert told in output, output
        reason = found.format(uid=pwd.getpwnam(user).pw_uid if user else 0)
        assert reason in output.split(told, 1)[1].splitlines()[0], output
        assert not os.path.exists(key_file)
        assert content(), "the other object changed"
    finally:
        remove(placed)
        if os.path.exists(key_file):
            os.unlink(key_file)
