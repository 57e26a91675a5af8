"""System V objects and key files that a test's servers leave behind.

A snapshot lists the shared-memory segments, the semaphore sets and the
files under /tmp and /dev/shm of this host. After the test, `left()` names
what came since, is still there and belongs to the test's servers: a
segment one of their processes created (its creator pid), a semaphore set
one of them last operated on or set (the pid of a semaphore of the set), a
file whose name holds one of their instance names, or a key file whose key
(ftok, project 31) is that of such an object. Objects of other processes
(tests running beside this one) are never named, so the check holds however
many tests run at once."""

import os
import re
import subprocess

import zynmergeslots as slots

KEY_PROJECT = 31  # the project id of the servers' key files
FILE_DIRS = ("/tmp", "/dev/shm")


def _rows(table):
    """The rows of /proc/sysvipc/<table> as lists of words (no heading)."""
    try:
        with open(f"/proc/sysvipc/{table}") as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return []
    return [line.split() for line in lines if line.strip()]


def _files():
    found = set()
    for directory in FILE_DIRS:
        try:
            found.update(os.path.join(directory, name) for name in os.listdir(directory))
        except OSError:
            pass
    return found


def snapshot():
    """What exists now: (segment ids, semaphore-set ids, files)."""
    return ({row[1] for row in _rows("shm")}, {row[1] for row in _rows("sem")}, _files())


def _sem_pids(semid):
    """The last-operation pid of each semaphore of set `semid`."""
    result = subprocess.run(["ipcs", "-s", "-i", semid], capture_output=True, text=True, check=False)
    pids = set()
    for line in result.stdout.splitlines():
        words = line.split()
        if len(words) == 5 and all(re.fullmatch(r"-?\d+", w) for w in words):
            pids.add(int(words[4]))
    return pids


def descendants(pid):
    """The ids of the running descendants of process `pid`."""
    found = []
    todo = [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    children = [int(word) for word in f.read().split()]
            except OSError:
                continue
            found.extend(children)
            todo.extend(children)
    return found


def start_time(pid):
    """When process `pid` started (clock ticks since boot), None when it is
    gone: with the pid it names one process, whatever reuses the id later."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[19]) if len(fields) > 19 else None


def running(pid, started):
    """True while the process `pid` that started at `started` runs (a
    zombie no longer runs)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return False
    fields = text[text.rfind(")") + 2:].split()
    return len(fields) > 19 and fields[0] != "Z" and int(fields[19]) == started


def left(before, pids, names, kept_keys=()):
    """Descriptions of the objects of processes `pids` (and files named by
    `names`) that were not in snapshot `before` and still exist, each with
    what removes it: [(text, kind, id-or-path)]. Objects with a key of
    `kept_keys` are meant to stay (the merger slots of a real HOME)."""
    shm_before, sem_before, files_before = before
    pids = set(pids)
    kept = {key & 0xFFFFFFFF for key in kept_keys}
    found = []
    keys = set()
    for row in _rows("shm"):
        # key shmid perms size cpid lpid ...
        if (int(row[0]) & 0xFFFFFFFF) in kept:
            continue
        if len(row) > 4 and row[1] not in shm_before and int(row[4]) in pids:
            found.append((f"shared memory {row[1]} (key {int(row[0]):#x}, {row[3]} bytes)", "-m", row[1]))
            keys.add(int(row[0]) & 0xFFFFFFFF)
    for row in _rows("sem"):
        # key semid perms nsems ...
        if (int(row[0]) & 0xFFFFFFFF) in kept:
            continue
        if len(row) > 3 and row[1] not in sem_before and _sem_pids(row[1]) & pids:
            found.append((f"semaphore set {row[1]} (key {int(row[0]):#x}, {row[3]} semaphores)", "-s", row[1]))
            keys.add(int(row[0]) & 0xFFFFFFFF)
    keys.discard(0)
    for path in sorted(_files() - files_before):
        base = os.path.basename(path)
        named = any(name and name in base for name in names)
        try:
            keyed = slots.ftok(path, KEY_PROJECT) in keys
        except OSError:
            keyed = False
        if named or keyed:
            found.append((f"file {path}", "file", path))
    return found


def remove(objects):
    """Removes what left() named."""
    for _, kind, ident in objects:
        if kind == "file":
            try:
                os.unlink(ident)
            except OSError:
                pass
        else:
            subprocess.run(["ipcrm", kind, ident], capture_output=True, check=False)
