"""System V objects of this host, who made them, and the objects and key
files that a test's servers leave behind.

The host's segments and semaphore sets come with what tells whose they
are: a segment's creator pid and a semaphore's last pid (`made_by`), ids
that stay with one object (`existing`); a key alone does not, since another
user's object may stand at a key of a test's folder by chance.

A snapshot lists the shared-memory segments, the semaphore sets and the
files under /tmp and /dev/shm of this host. After the test, `left()` names
what came since, is still there and belongs to the test's servers: a
segment one of their processes created (its creator pid), a semaphore set
one of them last operated on or set (the pid of a semaphore of the set), a
file whose name holds one of their instance names, or a key file whose key
(ftok, project 31) is that of such an object. Objects of other processes
(tests running beside this one) are never named, so the check holds however
many tests run at once.

`make_key_free_dir` makes a folder for a server's keys (its HOME: the
merger slots' keys are ftok(HOME, 110..113); key files take project 31) at
whose keys nothing of any user stands when it is made; `make_key_free_file`
makes the key file of a record a test names (a shared-memory export's
registry) at whose key nothing stands."""

import collections
import ctypes
import os
import subprocess
import tempfile

KEY_PROJECT = 31  # the project id of the servers' key files
FOLDER_PROJECTS = (KEY_PROJECT, 110, 111, 112, 113)  # and those of the merger slots
FILE_DIRS = ("/tmp", "/dev/shm")
GETPID = 11  # semctl: the pid of the last operation on a semaphore

_libc = ctypes.CDLL(None, use_errno=True)
_libc.semctl.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_int)

# One row of the host's lists: a segment (size in bytes, creator pid, owner
# uid) or a semaphore set (nsems semaphores, owner uid).
Segment = collections.namedtuple("Segment", "key id size cpid uid")
SemSet = collections.namedtuple("SemSet", "key id nsems uid")


def ftok(path, proj):
    """The System V key ftok(path, proj) computes on Linux."""
    st = os.stat(path)
    return ((st.st_ino & 0xFFFF) | ((st.st_dev & 0xFF) << 16) | ((proj & 0xFF) << 24)) & 0xFFFFFFFF


def _rows(table):
    """The rows of /proc/sysvipc/<table> as lists of words (no heading)."""
    try:
        with open(f"/proc/sysvipc/{table}") as f:
            lines = f.read().splitlines()[1:]
    except OSError:
        return []
    return [line.split() for line in lines if line.strip()]


def segments():
    """Every shared-memory segment of this host, keys unsigned."""
    # key shmid perms size cpid lpid nattch uid ...
    return [Segment(int(r[0]) & 0xFFFFFFFF, int(r[1]), int(r[3]), int(r[4]), int(r[7]))
            for r in _rows("shm") if len(r) > 7]


def sem_sets():
    """Every semaphore set of this host, keys unsigned."""
    # key semid perms nsems uid ...
    return [SemSet(int(r[0]) & 0xFFFFFFFF, int(r[1]), int(r[3]), int(r[4])) for r in _rows("sem") if len(r) > 4]


def set_pids(semid, nsems):
    """The pids of the last operation on each semaphore of set `semid` that
    this process may read (a set of another user's gives none)."""
    pids = set()
    for n in range(nsems):
        pid = _libc.semctl(semid, n, GETPID)
        if pid > 0:
            pids.add(pid)
    return pids


# An object `made_by` found: a description, the kind as ipcrm takes it
# ("-m" a segment, "-s" a set), its id and its key.
Made = collections.namedtuple("Made", "text kind id key")


def made_by(pids, keys=None):
    """The segments created by processes `pids` and the semaphore sets one
    of them last operated on or set; with `keys` only those at one of these
    keys. Another program's objects, at whatever key, are never named."""
    pids = set(pids)
    found = [Made(f"shared memory {s.id} (key {s.key:#x}, {s.size} bytes)", "-m", s.id, s.key)
             for s in segments() if s.cpid in pids and (keys is None or s.key in keys)]
    found += [Made(f"semaphore set {s.id} (key {s.key:#x}, {s.nsems} semaphores)", "-s", s.id, s.key)
              for s in sem_sets() if (keys is None or s.key in keys) and set_pids(s.id, s.nsems) & pids]
    return found


def existing(objects):
    """Those of `objects` [(kind, id)] (kind "-m" or "-s") that still exist:
    a removed object's id is not given again for a long time."""
    present = {("-m", s.id) for s in segments()} | {("-s", s.id) for s in sem_sets()}
    return [o for o in objects if (o[0], int(o[1])) in present]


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
    return ({s.id for s in segments()}, {s.id for s in sem_sets()}, _files())


def children(pid):
    """The ids of the children of process `pid` (of each of its threads)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found.extend(int(word) for word in f.read().split())
        except OSError:
            continue
    return found


def descendants(pid):
    """The ids of the running descendants of process `pid`."""
    found = []
    todo = [pid]
    while todo:
        below = children(todo.pop())
        found.extend(below)
        todo.extend(below)
    return found


def named(pids, name):
    """Those of processes `pids` whose program is `name` (/proc/<pid>/comm),
    zombies too."""
    found = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name:
                    found.append(pid)
        except OSError:
            continue
    return found


def program(pid):
    """The program process `pid` runs (the base name of its first word), ""
    when it is gone or a zombie."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode()
    except OSError:
        return ""


def socket_inodes(pid):
    """The inodes of the sockets process `pid` holds open."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue  # closed while listed
        if target.startswith("socket:["):
            inodes.add(int(target[8:-1]))
    return inodes


def _established(pid, inodes):
    """{inode: (local port, remote port)} of the established TCP sockets
    among `inodes`, from one read of process `pid`'s tables."""
    found = {}
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                rows = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue  # no IPv6 on this host
        for row in rows:
            fields = row.split()
            if fields[3] == "01" and int(fields[9]) in inodes:
                found[int(fields[9])] = (int(fields[1].rsplit(":", 1)[1], 16), int(fields[2].rsplit(":", 1)[1], 16))
    return found


def tcp_connections(pid):
    """(local port, remote port) of each established TCP connection (IPv4
    or IPv6) that process `pid` holds. OSError when it is gone.

    The kernel hands its tables out in pieces, and a socket that opens or
    closes anywhere on the host meanwhile can make one read list another
    socket twice or not at all - by the dozen while other tests open and
    close thousands. So each socket counts once (by its inode), and the
    tables are read again until two reads in a row agree."""
    inodes = socket_inodes(pid)
    found = None
    for _ in range(50):
        again = _established(pid, inodes)
        if again == found:
            break
        found = again
    return list(found.values())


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
    `kept_keys` are meant to stay (the merger slots of a real HOME).

    `pids` maps each process to its start time (start_time) where it is
    known: a pid that now names another process - the id given again, on a
    busy machine, to another test's server - is not taken for the one that
    was noted, so that server's live objects are neither blamed on this test
    nor removed under it."""
    shm_before, sem_before, files_before = before
    kept = {key & 0xFFFFFFFF for key in kept_keys}
    if isinstance(pids, dict):
        pids = {pid for pid, started in pids.items() if start_time(pid) in (None, started)}
    made = [o for o in made_by(pids)
            if o.key not in kept and o.id not in (shm_before if o.kind == "-m" else sem_before)]
    found = [(o.text, o.kind, o.id) for o in made]
    keys = {o.key for o in made} - {0}
    for path in sorted(_files() - files_before):
        base = os.path.basename(path)
        named = any(name and name in base for name in names)
        try:
            keyed = ftok(path, KEY_PROJECT) in keys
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
            subprocess.run(["ipcrm", kind, str(ident)], capture_output=True, check=False)


def keys_free(path, projects=FOLDER_PROJECTS):
    """True when no segment and no semaphore set of any user stands at the
    keys of `path` (ftok with each of `projects`)."""
    keys = {ftok(path, proj) for proj in projects}
    return not any(s.key in keys for s in segments()) and not any(s.key in keys for s in sem_sets())


def make_key_free_dir(path, tries=1000):
    """Makes the folder `path` (and its parents; the folder private to its
    user, as a HOME is) at whose keys nothing stands, and returns it; a
    folder that is there already is kept (a server started again on it).

    A key keeps 16 bits of the folder's inode, and a file system hands a
    freed inode to the next folder made: another user's object may stand at
    the keys of a fresh folder, and a server refuses it rightly. So folders
    are made under a temporary name until one's keys are free, which is
    renamed to `path` (the inode, and with it the keys, stays); the ones
    refused are removed only after that, so that their inodes cannot come
    straight back."""
    return _make_key_free(path, os.path.isdir, lambda parent, prefix: tempfile.mkdtemp(prefix=prefix, dir=parent),
                          FOLDER_PROJECTS, tries, remove=os.rmdir)


def make_key_free_file(path, held, tries=1000):
    """Makes the empty key file `path` (mode 0644, as a server makes one) at
    whose key (ftok with KEY_PROJECT) nothing stands, and returns it; a file
    that is there already is kept. A server takes the key file of its user
    that stands at a record's name, so a record the test names (a
    shared-memory export) gets this key; a key file the server made itself
    would get the key of whatever inode it was handed, where another user's
    object may stand as at a fresh folder's keys.

    The files refused are added to the list `held`, which the caller removes
    once its servers are gone: a freed inode goes to the next file made, and
    the next key file a server makes (an export it makes again) would meet
    the object that stood at it."""
    def make(parent, prefix):
        fd, candidate = tempfile.mkstemp(prefix=prefix, dir=parent)
        os.close(fd)
        os.chmod(candidate, 0o644)
        return candidate

    return _make_key_free(path, os.path.isfile, make, (KEY_PROJECT,), tries, held=held)


def _make_key_free(path, there, make, projects, tries, remove=None, held=None):
    """Makes `path` with make(parent, prefix) under a temporary name beside
    it until one's keys (`projects`) are free and renames that one to
    `path`; `path` when there(path) already. The ones refused go to `held`,
    or are removed with `remove` after the rename."""
    path = str(path)
    if there(path):
        return path
    parent, name = os.path.split(os.path.abspath(path))
    os.makedirs(parent, exist_ok=True)
    refused = [] if held is None else held
    try:
        for _ in range(tries):
            candidate = make(parent, f".{name}.")
            if keys_free(candidate, projects):
                os.rename(candidate, path)
                return path
            refused.append(candidate)
        raise RuntimeError(f"nothing made at {path} with free IPC keys in {tries} tries")
    finally:
        if held is None:
            for made in refused:
                remove(made)
