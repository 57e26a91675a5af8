"""The four merger slots of a server, seen from outside: their IPC keys
(ftok of the first of HOME, INS_ROOT, INTROOT with the projects 110..113),
the slots that stand at them, the objects a server's processes made there,
the removal of slots, the processes of a HOME's user that still run with
that HOME (a relay or merge process a server left behind), and another
program's segment or semaphore set placed at a slot's key.

A key keeps 16 bits of a folder's inode, so on a shared machine another
user's segment or set may stand at a slot's key by chance, before, during
or after a test. Nothing here takes such an object for a server's: a slot
is what the server itself takes for one (a segment of a slot's size whose
first word names the set of one semaphore at the same key, both of the
server's user), and what a server made is told by its processes' ids."""

import ctypes
import os
import subprocess
import sys

import zynipc as ipc
from zynipc import ftok  # noqa: F401 (the tests' ftok)

SLOT_PROJECTS = range(110, 114)
SLOT_SIZE = 664
SHM_RDONLY = 0o10000

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
_libc.shmdt.argtypes = (ctypes.c_void_p,)


def slot_dir(environment):
    """The directory the slot keys derive from in `environment`, or None."""
    for name in ("HOME", "INS_ROOT", "INTROOT"):
        value = environment.get(name)
        if value:
            return value
    return None


def slot_keys(directory):
    """The keys of the four slots under `directory` (none when it is gone)."""
    try:
        return {ftok(directory, proj) for proj in SLOT_PROJECTS}
    except OSError:
        return set()


KEEPER_AT = 64  # who removes a slot: 0 its relay, 1 its merge process, 2 nobody (kept for the merge log)
KEPT_FOR_MERGE_LOG = 2


def _word(shmid, offset=0):
    """The int at `offset` of segment `shmid` (None when it cannot be read)."""
    at = _libc.shmat(shmid, None, SHM_RDONLY)
    if at is None or at == ctypes.c_void_p(-1).value:
        return None
    try:
        return ctypes.c_int.from_address(at + offset).value
    finally:
        _libc.shmdt(at)


def _first_word(shmid):
    """The first int of segment `shmid` (None when it cannot be read)."""
    return _word(shmid)


def slots_at(directory):
    """The slots standing under `directory`: {key: [("-m", shmid), ("-s",
    semid)]} for each key where a segment of a slot's size names, in its
    first word, the set of one semaphore at the same key, both of the
    folder's owner (the user whose HOME it is: its server's user). Whatever
    else stands at a key is another program's."""
    keys = slot_keys(directory)
    if not keys:
        return {}
    uid = os.stat(directory).st_uid
    sets = {(s.key, s.id) for s in ipc.sem_sets() if s.key in keys and s.nsems == 1 and s.uid == uid}
    found = {}
    for segment in ipc.segments():
        if segment.key in keys and segment.size == SLOT_SIZE and segment.uid == uid:
            semid = _first_word(segment.id)
            if (segment.key, semid) in sets:
                found[segment.key] = [("-m", segment.id), ("-s", semid)]
    return found


def slot_objects(directory):
    """The segments and sets of the slots under `directory`, [(kind, id)]."""
    return [o for pair in slots_at(directory).values() for o in pair]


def kept_for_merge_log(directory):
    """The keys under `directory` whose slot a server kept at its end for
    its saved merge log (a merge it names as running: the next start takes
    its end from the slot)."""
    return {key for key, pair in slots_at(directory).items() if _word(pair[0][1], KEEPER_AT) == KEPT_FOR_MERGE_LOG}


def strangers(directory):
    """The keys under `directory` where something stands that is no slot."""
    keys = slot_keys(directory)
    taken = {s.key for s in ipc.segments()} | {s.key for s in ipc.sem_sets()}
    return (keys & taken) - set(slots_at(directory))


def made_by(directory, pids):
    """The objects at the slot keys under `directory` that processes `pids`
    made (ipc.made_by): what a server and its relay made there, never
    another program's object at such a key."""
    return ipc.made_by(pids, slot_keys(directory))


def remove_slots(directory):
    """Removes the slots under `directory` (by their ids); another program's
    object at a key stays where it is."""
    for kind, ident in slot_objects(directory):
        subprocess.run(["ipcrm", kind, str(ident)], capture_output=True, check=False)


# Another program's shared memory at a slot's key, made and read in a child
# process (which may run as another user): a pattern of `size` bytes.
_SEGMENT_PROGRAM = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = (ctypes.c_int, ctypes.c_size_t, ctypes.c_int)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
libc.shmdt.argtypes = (ctypes.c_void_p,)
action, key, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
IPC_CREAT, IPC_EXCL = 0o1000, 0o2000
shmid = libc.shmget(key, size, IPC_CREAT | IPC_EXCL | 0o600) if action == "make" else libc.shmget(key, 0, 0)
if shmid < 0:
    sys.exit(f"shmget of key {key:#x}: {os.strerror(ctypes.get_errno())}")
at = libc.shmat(shmid, None, 0)
if at is None or at == ctypes.c_void_p(-1).value:
    sys.exit(f"shmat of segment {shmid}: {os.strerror(ctypes.get_errno())}")
if action == "make":
    ctypes.memmove(at, bytes((i * 7 + 3) & 255 for i in range(size)), size)
    print(shmid)
else:
    print(ctypes.string_at(at, size).hex())
libc.shmdt(at)
"""


def segment_pattern(size):
    """What place_segment writes into a segment of `size` bytes."""
    return bytes((i * 7 + 3) & 255 for i in range(size))


def _run_ipc_program(program, action, key, amount, user):
    """Runs one of the child programs above as `user`; what it printed."""
    signed = key - (1 << 32) if key >= 1 << 31 else key
    result = subprocess.run([sys.executable, "-c", program, action, str(signed), str(amount)],
                            capture_output=True, text=True, check=True, user=user)
    return result.stdout.strip()


def _segment_program(action, key, size, user):
    return _run_ipc_program(_SEGMENT_PROGRAM, action, key, size, user)


def place_segment(key, size, user=None):
    """Makes a segment of `size` bytes, mode 0600, at `key` as `user` (this
    process's user when None), filled with segment_pattern(size); its id."""
    return int(_segment_program("make", key, size, user))


def segment_content(key, size, user=None):
    """The first `size` bytes of the segment at `key`, read as `user`."""
    return bytes.fromhex(_segment_program("read", key, size, user))


def remove_segment(shmid):
    """Removes segment `shmid` (a missing one is no error)."""
    subprocess.run(["ipcrm", "-m", str(shmid)], capture_output=True, check=False)


# Another program's semaphore set at a slot's key, made in a child process
# (which may run as another user); its id, or its values when read.
_SET_PROGRAM = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.semget.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_int)
libc.semctl.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int)
action, key, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
IPC_CREAT, IPC_EXCL, GETVAL, SETVAL = 0o1000, 0o2000, 12, 16
semid = libc.semget(key, count, IPC_CREAT | IPC_EXCL | 0o600) if action == "make" else libc.semget(key, 0, 0)
if semid < 0:
    sys.exit(f"semget of key {key:#x}: {os.strerror(ctypes.get_errno())}")
if action == "make":
    for n in range(count):
        libc.semctl(semid, n, SETVAL, 7 + n)
    print(semid)
else:
    print(" ".join(str(libc.semctl(semid, n, GETVAL, 0)) for n in range(count)))
"""


def _set_program(action, key, count, user):
    return _run_ipc_program(_SET_PROGRAM, action, key, count, user)


def place_set(key, count, user=None):
    """Makes a set of `count` semaphores, mode 0600, at `key` as `user` (this
    process's user when None), semaphore n holding 7 + n; its id."""
    return int(_set_program("make", key, count, user))


def set_values(key, count, user=None):
    """The values of the first `count` semaphores of the set at `key`, read as `user`."""
    return [int(v) for v in _set_program("read", key, count, user).split()]


def set_pattern(count):
    """What place_set puts into a set of `count` semaphores."""
    return [7 + n for n in range(count)]


def remove_set(semid):
    """Removes semaphore set `semid` (a missing one is no error)."""
    subprocess.run(["ipcrm", "-s", str(semid)], capture_output=True, check=False)


MERGER_PROGRAMS = (b"zyndcsMergeEvt", b"zyndcsMerge")


def home_owner(home):
    """The user whose HOME `home` is (its folder's owner; this process's
    user when the folder is gone)."""
    try:
        return os.stat(home).st_uid
    except OSError:
        return os.getuid()


def merger_processes(home, owner=None):
    """The ids of the relay and merge processes of user `owner` (by default
    the owner of the folder `home`) whose environment holds HOME=<home>:
    other programs and other users' processes are never matched (the
    caller may kill them)."""
    wanted = b"HOME=" + os.fsencode(str(home))
    uid = home_owner(home) if owner is None else owner
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if os.stat(f"/proc/{entry}").st_uid != uid:
                continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0])
            if program not in MERGER_PROGRAMS:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def relay(home):
    """The merger-event relay with HOME `home`, None unless exactly one runs."""
    found = [pid for pid in merger_processes(home) if ipc.program(pid) == "zyndcsMergeEvt"]
    return found[0] if len(found) == 1 else None


def relay_connected(server_pid, cmd_port, home):
    """True once server `server_pid` holds the accepted end of the
    connection the merger-event relay with HOME `home` made to its command
    port `cmd_port`: the relay connects some time after the server's start."""
    relays = [pid for pid in merger_processes(home) if ipc.program(pid) == "zyndcsMergeEvt"]
    try:
        relay_ports = {local for pid in relays for local, remote in ipc.tcp_connections(pid) if remote == cmd_port}
        return any(local == cmd_port and remote in relay_ports for local, remote in ipc.tcp_connections(server_pid))
    except OSError:
        return False  # a process ended while it was read
