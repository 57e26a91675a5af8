"""The four merger slots of a server, seen from outside: their IPC keys
(ftok of the first of HOME, INS_ROOT, INTROOT with the projects 110..113),
the keys present on this host, their removal, the processes that still
run with a given HOME (a relay or merge process a server left behind), and
another program's segment or semaphore set placed at a slot's key."""

import os
import re
import subprocess
import sys

SLOT_PROJECTS = range(110, 114)


def ftok(path, proj):
    """The System V key ftok(path, proj) computes on Linux."""
    st = os.stat(path)
    return ((st.st_ino & 0xFFFF) | ((st.st_dev & 0xFF) << 16) | ((proj & 0xFF) << 24)) & 0xFFFFFFFF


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


def ipc_keys(*kinds):
    """The keys of every shared-memory segment and semaphore set on this host
    (`kinds` "-m" or "-s" for one of them)."""
    text = subprocess.run(["ipcs", *(kinds or ("-m", "-s"))], capture_output=True, text=True, check=True).stdout
    return {int(word, 16) for word in re.findall(r"^(0x[0-9a-f]+)", text, re.M)}


def segment_keys():
    """The keys of every shared-memory segment on this host."""
    return ipc_keys("-m")


def remove_slots(keys):
    """Removes the segment and the set of each key; missing ones are no error."""
    for key in keys:
        for option in ("-M", "-S"):
            subprocess.run(["ipcrm", option, hex(key)], capture_output=True, check=False)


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


def merger_processes(home):
    """The ids of the relay and merge processes whose environment holds
    HOME=<home> (other programs are never matched: the caller may kill them)."""
    wanted = b"HOME=" + os.fsencode(str(home))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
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
