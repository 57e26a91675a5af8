"""Another local user's key file at the name of the server's instance record
or display table: /tmp is sticky, so the server can neither remove nor use
it. The user plants the file, with a record of their own at its key that
everybody may read (a display table naming EVILHOST, port 4242; an instance
record holding port 4242):
- before the server starts: the server names the file's owner in its log
  and publishes its record under the first alternative name; the display
  stand-in zynrtd, run as the server's user, shows the server's own
  acquisition process, and a client following the documented rule finds
  the server's command port;
- renamed over the server's key files while it runs (root may, in a sticky
  folder too): zynrtd refuses the file; the server notices before "rtd"
  starts a display, which then finds its table, and so does a client of
  the instance record; killed, its watchdog removes what it made;
- at all five names of the display table, with a record of theirs at the
  public name beside (before the server starts, or after the server's own
  key file went while it runs, then off and online): zynrtd, run as the
  server's user, refuses and names the file and its owner - it never takes
  the public record in place of the server's, which it does take once no
  name of its user has anything standing at it;
and in every case nothing of the other user changes or goes. Making
another user's file and objects needs root: the tests skip otherwise."""

import ctypes
import os
import re
import subprocess
import sys

import pytest

import zyndcsclient as zc

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="making another user's file and objects needs root")

OTHER_UID = 65534
TABLE_SIZE = 24 * 76  # the display table: 24 entries of host[64], port, width, height
ALTERNATIVE_NAMES = 4

_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
_libc.shmdt.argtypes = (ctypes.c_void_p,)

ONE_MODULE = (
    "DET.RTD.DB T\n"
    "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\nDET.ACQ1.RTDCMD zynrtd\n"
)


def key_files(prefix, instance):
    """The names where the server may put a record's key file, in the order
    a client looks at them: the first one, then its alternatives."""
    uid = os.getuid()
    return ([f"/tmp/{prefix}_{uid}_{instance}"]
            + [f"/tmp/{prefix}_{uid}.{n}_{instance}" for n in range(1, ALTERNATIVE_NAMES + 1)])


def evil_table():
    entry = b"EVILHOST".ljust(64, b"\0") + (4242).to_bytes(4, "little") + (1).to_bytes(4, "little") * 2
    return entry.ljust(TABLE_SIZE, b"\0")


# Run as the other user: makes a key file at argv[1] and, at its key, a
# segment holding the bytes argv[2] (hex) and a one-semaphore set, both
# mode 0666; prints "key shmid semid". A file whose key holds anything
# already is kept aside while the next one is made (so that its inode is not
# handed out again), then removed.
_PLANT_PROGRAM = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = (ctypes.c_int, ctypes.c_size_t, ctypes.c_int)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = (ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
libc.shmdt.argtypes = (ctypes.c_void_p,)
libc.semget.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_int)
libc.shmctl.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_void_p)
path, content = sys.argv[1], bytes.fromhex(sys.argv[2])
aside = []
try:
    for n in range(100):
        trial = f"{path}.trial{n}"
        os.close(os.open(trial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
        st = os.stat(trial)
        key = (31 << 24 | (st.st_dev & 0xFF) << 16 | (st.st_ino & 0xFFFF))
        key = key - (1 << 32) if key >= 1 << 31 else key
        shm = libc.shmget(key, len(content), 0o1000 | 0o2000 | 0o666)
        sem = libc.semget(key, 1, 0o1000 | 0o2000 | 0o666) if shm >= 0 else -1
        if sem < 0:
            if shm >= 0:
                libc.shmctl(shm, 0, None)
            aside.append(trial)
            continue
        address = libc.shmat(shm, None, 0)
        ctypes.memmove(address, content, len(content))
        libc.shmdt(address)
        os.rename(trial, path)
        print(key & 0xFFFFFFFF, shm, sem)
        break
finally:
    for trial in aside:
        os.unlink(trial)
"""


def plant(path, content):
    """As the other user: a key file at `path` and, at its key, a record
    holding `content` that everybody may read and write (a segment and a
    one-semaphore set, mode 0666), as a record of the server's would be.
    Returns (key, shm id, sem id)."""
    done = subprocess.run([sys.executable, "-c", _PLANT_PROGRAM, path, content.hex()], capture_output=True,
                          text=True, timeout=60, user=OTHER_UID, group=OTHER_UID, extra_groups=[])
    words = done.stdout.split()
    assert done.returncode == 0 and len(words) == 3, f"the other user's record at {path} was not made: {done.stderr}"
    return tuple(int(word) for word in words)


def unplant(path, planted):
    subprocess.run(["ipcrm", "-m", str(planted[1])], capture_output=True, check=False)
    subprocess.run(["ipcrm", "-s", str(planted[2])], capture_output=True, check=False)
    if os.path.lexists(path):
        os.unlink(path)


def segment_bytes(shmid, size):
    address = _libc.shmat(shmid, None, 0o10000)  # SHM_RDONLY
    assert address not in (None, ctypes.c_void_p(-1).value), os.strerror(ctypes.get_errno())
    try:
        return ctypes.string_at(address, size)
    finally:
        _libc.shmdt(address)


def untouched(path, planted, content):
    """The other user's key file and record are as they were planted."""
    key, shm, sem = planted
    st = os.lstat(path)
    assert st.st_uid == OTHER_UID and zc.ftok(path) == key, "their key file changed"
    segments, sets = zc.sysv_ids(key)
    assert segments == [shm] and sets == [sem], "their objects went"
    assert segment_bytes(shm, len(content)) == content, "their record changed"


def own_record(prefix, instance, size):
    """The record a client of this user takes, following the documented
    rule: the first of the names whose key file is a regular file of one
    name owned by this user and whose segment and one-semaphore set at its
    key this user made and owns. (path, content), or (None, None)."""
    uid = os.getuid()
    for path in key_files(prefix, instance):
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            continue
        if not os.path.isfile(path) or os.path.islink(path) or st.st_nlink != 1 or st.st_uid != uid:
            continue
        key = zc.ftok(path)
        # key shmid perms size cpid lpid nattch uid gid cuid cgid
        shm = [r for r in _table("shm") if int(r[0]) & 0xFFFFFFFF == key]
        # key semid perms nsems uid gid cuid cgid
        sem = [r for r in _table("sem") if int(r[0]) & 0xFFFFFFFF == key]
        if (len(shm) == 1 and len(sem) == 1 and int(shm[0][3]) >= size and int(shm[0][7]) == uid
                and int(shm[0][9]) == uid and int(sem[0][3]) == 1 and int(sem[0][4]) == uid
                and int(sem[0][6]) == uid):
            return path, segment_bytes(int(shm[0][1]), size)
    return None, None


def _table(name):
    with open(f"/proc/sysvipc/{name}") as f:
        return [line.split() for line in f.read().splitlines()[1:] if line.strip()]


def start(launch, workdir, instance, *extra, env=None):
    cfg = workdir / "acq.cfg"
    cfg.write_text(ONE_MODULE)
    environment = {"PATH": zc.bin_dir() + os.pathsep + os.environ.get("PATH", "")}
    environment.update(env or {})
    server = launch("-v", "1", "-sim", "-cfg", cfg, *extra, instance=instance, env=environment)
    with zc.EventClient(server.evt_port) as events:
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    return server


def acquisition_process(server):
    """(host, data port) of acquisition module 1 as the server reports it."""
    ok, text = server.command("acqinfo 1")
    assert ok, text
    return (re.search(r"\n  HOST: (\S+)", text).group(1), int(re.search(r"\n  DATA-PORT: (\d+)", text).group(1)))


def zynrtd(instance):
    """What the display stand-in, run as the server's user, makes of the
    table: (exit status, standard output, standard error)."""
    env = {k: v for k, v in os.environ.items() if k != "ZYN_RTD_OUT"}
    done = subprocess.run([os.path.join(zc.bin_dir(), "zynrtd"), "-dcs", instance, "-mod", "1"],
                          capture_output=True, text=True, timeout=60, env=env)
    return done.returncode, done.stdout, done.stderr


def shows(line, host, port):
    """True when a display line names the acquisition process at host:port."""
    return re.match(rf"host={re.escape(host)} port={port} width=\d+ height=\d+( camera=\S+)?\n$", line) is not None


def port_of(content):
    return int.from_bytes(content[:4], "little", signed=True)


def test_a_planted_key_file_is_passed_over_and_the_servers_own_records_are_found(launch, workdir, instance):
    table_name, record_name = key_files("zyndcsrtd", instance)[0], key_files("zyndcs", instance)[0]
    table_evil, record_evil = evil_table(), (4242).to_bytes(4, "little")
    table = plant(table_name, table_evil)
    try:
        record = plant(record_name, record_evil)
        try:
            server = start(launch, workdir, instance)
            host, port = acquisition_process(server)
            status, out, err = zynrtd(instance)
            assert "EVILHOST" not in out
            assert (status, err) == (0, "")
            assert shows(out, host, port), out

            path, content = own_record("zyndcs", instance, 4)
            assert path == key_files("zyndcs", instance)[1]
            assert port_of(content) == server.cmd_port

            assert server.command("exit") == (True, "OK")
            assert server.wait() == 0
            assert_moved(server.stdout_text(), instance, replaced=False)
            for name in ("zyndcsrtd", "zyndcs"):
                assert not os.path.exists(key_files(name, instance)[1]), "the server's own key file goes with it"
            untouched(table_name, table, table_evil)
            untouched(record_name, record, record_evil)
        finally:
            unplant(record_name, record)
    finally:
        unplant(table_name, table)


def assert_moved(log, instance, replaced):
    """The server's log tells, for both records, that the other user's file
    stands at the first name (renamed over the server's own, `replaced`) and
    where the record stands instead. (Something of another test may stand
    at the alternative's first key by chance: the server then names it and
    takes the next key.)"""
    for label, name in (("RTD connection database", "zyndcsrtd"), ("TCP/IP instance database", "zyndcs")):
        first, alternative = key_files(name, instance)[:2]
        swap = f"key file {re.escape(first)} replaced; " if replaced else ""
        taken = rf"(?:key 0x[0-9a-f]+ of {re.escape(alternative)} taken - .*; )?"
        told = re.search(rf"zyndcsSRV: {label} - {swap}{re.escape(first)} belongs to another user "
                         rf"\(owner \S+, uid {OTHER_UID}, mode 0644\); {taken}the record stands at key "
                         rf"0x[0-9a-f]+ of {re.escape(alternative)}\n", log)
        assert told, log


def test_a_key_file_renamed_over_the_servers_is_refused_and_the_server_publishes_again(launch, workdir, instance):
    out_file = workdir / "rtd.out"
    server = start(launch, workdir, instance, "-pm", "1", env={"ZYN_RTD_OUT": str(out_file)})
    host, port = acquisition_process(server)
    table_name, record_name = key_files("zyndcsrtd", instance)[0], key_files("zyndcs", instance)[0]
    status, out, _ = zynrtd(instance)
    assert status == 0 and shows(out, host, port), out
    assert own_record("zyndcs", instance, 4)[0] == record_name

    table_evil, record_evil = evil_table(), (4242).to_bytes(4, "little")
    table = plant(table_name + ".theirs", table_evil)
    try:
        os.rename(table_name + ".theirs", table_name)
        record = plant(record_name + ".theirs", record_evil)
        try:
            os.rename(record_name + ".theirs", record_name)
            status, out, err = zynrtd(instance)
            assert "EVILHOST" not in out
            assert (status, out) == (1, "")
            assert err.startswith(f"zynrtd: display table of <{instance}> not available - invalid key - "
                                  f"{table_name} belongs to another user (owner "), err
            assert own_record("zyndcs", instance, 4) == (None, None)

            # The server looks before it starts a display.
            assert server.command("rtd 1") == (True, "OK")
            assert zc.wait_until(lambda: out_file.exists() and out_file.read_text().endswith("\n"), timeout=60)
            assert shows(out_file.read_text(), host, port), out_file.read_text()
            status, out, _ = zynrtd(instance)
            assert status == 0 and shows(out, host, port), out
            path, content = own_record("zyndcs", instance, 4)
            assert path == key_files("zyndcs", instance)[1]
            assert port_of(content) == server.cmd_port
            assert_moved(server.stdout_text(), instance, replaced=True)

            # Killed, the server leaves its clean-up to the watchdog: what it
            # made goes, what the other user made stays.
            alternatives = [key_files(name, instance)[1] for name in ("zyndcsrtd", "zyndcs")]
            server.kill()
            assert zc.wait_until(lambda: not any(os.path.exists(p) for p in alternatives), timeout=30), alternatives
            untouched(table_name, table, table_evil)
            untouched(record_name, record, record_evil)
        finally:
            unplant(record_name, record)
    finally:
        unplant(table_name, table)


def squat(paths):
    """Another user's empty file (mode 0644) at each of `paths`."""
    for path in paths:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.fchown(fd, OTHER_UID, OTHER_UID)
        os.fchmod(fd, 0o644)
        os.close(fd)


def remove(paths):
    for path in paths:
        if os.path.lexists(path):
            os.unlink(path)


def refuses_the_squat(instance):
    """zynrtd, run as the server's user, refuses the table and names the
    other user's file at its first name: it is not led to the public one."""
    status, out, err = zynrtd(instance)
    assert "EVILHOST" not in out
    assert (status, out) == (1, ""), err
    first = key_files("zyndcsrtd", instance)[0]
    assert re.fullmatch(rf"zynrtd: display table of <{instance}> not available - invalid key - {re.escape(first)} "
                        rf"belongs to another user \(owner \S+, uid {OTHER_UID}, mode 0644\)\n", err), err


@pytest.mark.parametrize("when", ["before the start", "while it runs, its key file gone"])
def test_a_squat_at_every_name_of_the_table_is_refused_never_swapped_for_the_public_record(
        launch, workdir, instance, when):
    names = key_files("zyndcsrtd", instance)
    public_name = f"/tmp/zyndcsrtd_pub_{instance}"
    table_evil = evil_table()
    public = plant(public_name, table_evil)
    try:
        if when == "before the start":
            squat(names)
            server = start(launch, workdir, instance)
            told = rf"zyndcsSRV: RTD connection DB error - invalid key - {re.escape(names[-1])} belongs to another user"
        else:
            server = start(launch, workdir, instance)
            host, port = acquisition_process(server)
            status, out, _ = zynrtd(instance)
            assert status == 0 and shows(out, host, port), out
            os.unlink(names[0])
            squat(names)
            assert server.command("off") == (True, "OK")
            assert server.command("online") == (True, "OK")
            told = (rf"zyndcsSRV: RTD connection database - key file {re.escape(names[0])} replaced; "
                    rf"{re.escape(names[0])} belongs to another user \(owner \S+, uid {OTHER_UID}, mode 0644\)")
        assert zc.wait_until(lambda: re.search(told, server.stdout_text()), timeout=60), server.stdout_text()
        try:
            refuses_the_squat(instance)
        finally:
            remove(names)

        # No name of the user has anything at it: the public record is the
        # one a display of this user may find.
        status, out, err = zynrtd(instance)
        assert (status, err) == (0, "")
        assert shows(out, "EVILHOST", 4242), out
        assert server.command("exit") == (True, "OK")
        assert server.wait() == 0
        untouched(public_name, public, table_evil)
    finally:
        remove(key_files("zyndcsrtd", instance))
        unplant(public_name, public)
