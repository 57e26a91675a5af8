"""The acquisition processes seen from outside: a server on a system with two
acquisition modules whose process is the simulated zynppSim launches them when
it goes online, in the operation mode that "simulat" and "stopsim" switch to,
lets them log at the level a setup gives the server, forwards text commands
to them (a command a process refuses with its whole reason behind the
module), refuses unknown acquisition commands, notices a killed process and
brings it back with "recover", and leaves no real-time-display record and no
process behind, also when the server itself is killed with the watchdog on."""

import glob
import os
import re
import shutil
import signal
import sys

import pytest

import zyndcsclient as zc

# Two modules without electronics: the processes run on this host, the
# display table is kept in shared memory.
TWO_MODULES = (
    "DET.RTD.DB T\n"
    "DET.ACQ1.HOST localhost\nDET.ACQ1.PROC zynppSim\n"
    "DET.ACQ2.HOST localhost\nDET.ACQ2.PROC zynppSim\n"
)

PID = re.compile(r"PID:\s+(\d+)")
CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config")


def start(launch, workdir, *extra, cfg=TWO_MODULES, instance=""):
    path = workdir / "acq.cfg"
    path.write_text(cfg)
    return launch("-v", "1", "-sim", "-cfg", path, *extra, instance=instance)


def process_id(server, module):
    ok, text = server.command(f"acqinfo {module}")
    assert ok, text
    match = PID.search(text)
    assert match, text
    return int(match.group(1))


def alive(pid):
    """True while `pid` runs (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except OSError:
        return False


def instance_ipc(instance):
    """(key files, shm ids, sem ids) of every named shared-memory record of
    the server's instance (the instance record, the display table, ...)."""
    keys = [path for path in glob.glob(f"/tmp/*{instance}*") if os.path.isfile(path)]
    shm, sem = set(), set()
    for path in keys:
        s, m = zc.sysv_ids(zc.ftok(path))
        shm.update(s)
        sem.update(m)
    return keys, shm, sem


def ipc_left(keys, shm, sem):
    existing_shm, existing_sem = zc.sysv_existing()
    return ([f"shm {i}" for i in shm if i in existing_shm] + [f"sem {i}" for i in sem if i in existing_sem]
            + [path for path in keys if os.path.exists(path)])


def rtd_key_file(instance):
    return f"/tmp/zyndcsrtd_{os.getuid()}_{instance}"


# ---------------------------------------------------------------------------
# Commands


def test_online_launches_the_processes_and_acqcmd_answers_per_module(launch, workdir):
    server = start(launch, workdir)
    assert server.command("online") == (True, "OK")
    pids = [process_id(server, 1), process_id(server, 2)]
    assert all(alive(pid) for pid in pids) and pids[0] != pids[1]

    ok, text = server.command("acqcmd status")
    assert ok, text
    lines = text.split("\n")
    assert [line[:4] for line in lines] == [" 1: ", " 2: "], text
    assert all("setup id" in line for line in lines), text

    ok, text = server.command("acqcmd 2 status")
    assert ok and text.startswith(" 2: ") and "\n" not in text, text
    assert server.command("acqcmd 3 status") == (False, "acquisition module index out of range [0,2]")
    # A refusal gives the process's whole reason behind the module.
    assert server.command("acqcmd 1 nosuchword") == (
        False, "acquisition module 1 - error forwarding user-command - unknown user command <nosuchword>")
    assert server.command("acqcmd -module 2 nosuchword") == (
        False, "acquisition module 2 - error forwarding user-command - unknown user command <nosuchword>")

    # Off ends the processes; they are not waited for by the next online.
    assert server.command("off") == (True, "OK")
    assert zc.wait_until(lambda: not any(alive(pid) for pid in pids), timeout=10)
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def command_line(pid):
    """The words a process was started with."""
    with open(f"/proc/{pid}/cmdline") as f:
        return f.read().split("\0")


# The operation mode at start, the switch, and what the processes launched
# after it are told: to simulate their data ("-im sim"), and to do so at
# the pace of the simulated hardware ("-rt", hardware simulation only).
MODE_SWITCHES = [
    ((), "simulat", True, True),
    ((), "simulat LCU", True, False),
    (("-sim",), "stopsim", False, False),
]


@pytest.mark.parametrize("option, switch, simulated, realtime", MODE_SWITCHES, ids=[m[1] for m in MODE_SWITCHES])
def test_an_operation_mode_switch_reaches_the_processes(launch, workdir, option, switch, simulated, realtime):
    path = workdir / "acq.cfg"
    path.write_text(TWO_MODULES)
    server = launch("-cfg", path, *option)
    assert server.command(switch) == (True, "OK")
    assert server.command("online") == (True, "OK")
    for module in (1, 2):
        words = command_line(process_id(server, module))
        pairs = list(zip(words, words[1:]))
        assert (("-im", "sim") in pairs) == simulated, (module, words)
        assert ("-rt" in words) == realtime, (module, words)
    assert server.command("exit") == (True, "OK")


# The server's verbose level at start and the one a setup gives it: the
# acquisition modules log one level below the server, from then on.
LEVEL_CHANGES = [("0", "3", True), ("3", "1", False)]


@pytest.mark.parametrize("start_level, level, logs", LEVEL_CHANGES, ids=[f"{a}-{b}" for a, b, _ in LEVEL_CHANGES])
def test_the_modules_log_at_the_level_a_setup_gives(launch, workdir, start_level, level, logs):
    path = workdir / "acq.cfg"
    path.write_text(TWO_MODULES)
    server = launch("-v", start_level, "-sim", "-cfg", path)

    def module_lines():
        return [line for line in server.stdout_text().splitlines() if line.startswith("zyndcsACQ")]

    assert server.command(f"setup DET.CON.VERBOSE {level}") == (True, "OK")
    before = len(module_lines())
    assert server.command("online") == (True, "OK")
    assert (len(module_lines()) > before) == logs, module_lines()[before:]
    assert server.command("exit") == (True, "OK")


ACQ_REPLIES = [
    ("acq restart", False, "unknown acquisition command"),
    ("acq 2 restart", False, "unknown acquisition command"),
    ("acq", False, "missing parameter"),
    ("acq 3 start", False, "acquisition module index out of range [0,2]"),
    ("acq START", True, "OK"),
    ("acq 2 stop", True, "OK"),
    ("acq -module 1 stop", True, "OK"),
]


def test_acq_starts_and_stops_and_refuses_unknown_functions(launch, workdir):
    server = start(launch, workdir)
    assert server.command("online") == (True, "OK")
    for command, ok, text in ACQ_REPLIES:
        assert server.command(command) == (ok, text), command
    assert server.command("exit") == (True, "OK")


def test_dkill_and_rtd_check_their_arguments(launch, workdir):
    server = start(launch, workdir)
    assert server.command("dkill") == (False, "missing parameter")
    assert server.command("dkill 3 1") == (False, "acquisition module index out of range [1,2]")
    assert server.command("rtd 0") == (False, "acquisition module index out of range [1, 2]")
    # 2^32 + 1 must not wrap into module 1.
    assert server.command("dkill 4294967297 1") == (False, "acquisition module index out of range [1,2]")
    assert server.command("rtd 4294967297") == (False, "acquisition module index out of range [1, 2]")
    assert server.command("acq 4294967297 start") == (False, "acquisition module index out of range [0,2]")
    assert server.command("rtd") == (
        False, "RTD engineering interface is disabled - startup command ist not defined")
    assert server.command("exit") == (True, "OK")


def test_acqproc_needs_a_login_to_name_a_program(launch, workdir):
    (workdir / "jnrkdd.uus").write_text("tester secret\n")
    server = start(launch, workdir)
    assert server.command("online") == (True, "OK")
    first = process_id(server, 2)
    assert server.command("acqproc 2 /bin/sh -c true") == (
        False, "permission denied - acqproc requires login")
    assert process_id(server, 2) == first

    # Relaunching what runs needs no login: a new process of the same program.
    assert server.command("acqproc 2 RELAUNCH") == (True, "OK")
    second = process_id(server, 2)
    assert second != first and alive(second)
    assert zc.wait_until(lambda: not alive(first), timeout=10)

    assert server.command("login tester secret") == (True, "OK")
    # A name over 255 characters is refused whole, never cut into another
    # command line; what runs stays.
    too_long = "zynppSim" + " -samp" * 50
    for command in (f"acqproc 2 {too_long}", f"acqproc -module 2 {too_long}"):
        assert server.command(command) == (False, "process name is too long"), command
    assert process_id(server, 2) == second and alive(second)
    assert server.command("acqproc 2 zynppSim -samp") == (True, "OK")
    third = process_id(server, 2)
    assert third != second and alive(third)
    # Ending the process leaves the module idle.
    assert server.command("acqproc 2") == (True, "OK")
    assert zc.wait_until(lambda: not alive(third), timeout=10)
    assert server.command("exit") == (True, "OK")


BAD_HOSTS = [
    ("a;touch${IFS}x", "invalid host name - only letters, digits, '.' and '-' are allowed"),
    ("$(id)", "invalid host name - only letters, digits, '.' and '-' are allowed"),
    ("h" * 64, "host name is too long (64 characters, max. 63)"),
]


def test_a_new_host_relaunches_a_launched_process_and_a_bad_one_is_refused(launch, workdir):
    shutil.copy(os.path.join(CONFIG, "jnrkdd.uus"), workdir)
    server = start(launch, workdir)
    assert server.command("online") == (True, "OK")
    first, other = process_id(server, 1), process_id(server, 2)
    # Another host is reached through the remote shell: a logged-in
    # client's to name; this host is anyone's.
    assert server.command("setup DET.ACQ2.HOST elsewhere.example.org") == (
        False, "permission denied - DET.ACQ2.HOST requires login")
    assert process_id(server, 2) == other and alive(other)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    for host, reason in BAD_HOSTS:
        assert server.command(f"setup DET.ACQ1.HOST {host}") == (False, f"failed to set DET.ACQ1.HOST - {reason}")
    assert process_id(server, 1) == first and alive(first)
    assert not (workdir / "x").exists()

    # The same process again, on the new host; the other module's stays.
    assert server.command("setup DET.ACQ1.HOST localhost") == (True, "OK")
    second = process_id(server, 1)
    assert second != first and alive(second)
    assert zc.wait_until(lambda: not alive(first), timeout=10)
    assert process_id(server, 2) == other
    ok, text = server.command("acqcmd 1 status")
    assert ok, text

    # A host no process can be started on leaves the module without one.
    ok, text = server.command("setup DET.ACQ2.HOST elsewhere.example.org")
    assert not ok and text.startswith("acquisition module 2 error - "), text
    assert zc.wait_until(lambda: not alive(other), timeout=10)
    assert server.command("state") == (True, "ONLINE")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert not alive(second)


# ---------------------------------------------------------------------------
# A process that dies


@pytest.mark.parametrize("remedy", ["recover", "online"])
def test_a_killed_process_is_noticed_and_recover_or_online_brings_it_back(launch, workdir, remedy):
    server = start(launch, workdir)
    with zc.EventClient(server.evt_port) as events:
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
        victim = process_id(server, 1)
        other = process_id(server, 2)
        seen = len(events.lines)

        os.kill(victim, signal.SIGKILL)
        events.wait_for(lambda lines: "SYS_subState error" in lines[seen:])
        # The server carries on; the other process is untouched.
        assert server.command("state") == (True, "ONLINE")
        assert alive(other)
        ok, text = server.command("acqcmd 1 status")
        assert not ok and text.startswith("acquisition module 1 - "), text

        assert server.command(remedy) == (True, "OK")
        revived = process_id(server, 1)
        assert revived != victim and alive(revived)
        ok, text = server.command("acqcmd status")
        assert ok and text.count("\n") == 1, text
        assert server.command("state") == (True, "ONLINE")
        events.wait_for(lambda lines: "SYS_subState idle" in lines[lines.index("SYS_subState error", seen):])
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert not alive(revived)


# A start that fails: the process killed, whenever its end reaches the server

LATE_END_ACQ = os.path.join(os.path.dirname(os.path.abspath(__file__)), "late_end_acq.py")


def process_start(pid):
    """The start time of process `pid` (None when it is gone): tells it from
    a later process that got its id."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1].split()[19]
    except OSError:
        return None


def test_a_process_killed_after_a_failed_start_is_collected_when_its_end_comes(launch, workdir):
    control = workdir / "late"
    control.mkdir()
    (control / "hold").touch()
    program = f"{sys.executable} {LATE_END_ACQ} {control} {os.path.join(zc.bin_dir(), 'zynppSim')}"
    server = start(launch, workdir, cfg=f'DET.ACQ1.HOST localhost\nDET.ACQ1.PROC "{program}"\n')
    held = {}  # pid -> (start time, holder)
    try:
        for attempt in range(2):
            ok, text = server.command("online")
            assert not ok and f"acquisition process <{sys.executable}> was not ready (still running)" in text, text
            new = [p for p in control.glob("held-*") if int(p.name[5:]) not in held]
            assert len(new) == 1, new
            pid, holder = new[0].read_text().split(maxsplit=1)
            if not holder.strip().isdigit():
                pytest.skip(f"a process cannot be traced here ({holder.strip()})")
            held[int(pid)] = (process_start(pid), int(holder))
        # Killed, but their ends are still held back: the server could not
        # collect them.
        assert all(process_start(pid) == start for pid, (start, _) in held.items())
        for _, holder in held.values():
            os.kill(holder, signal.SIGKILL)
        # The ends reach the server, which collects them: no zombie stays.
        assert zc.wait_until(lambda: all(process_start(pid) != start for pid, (start, _) in held.items()),
                             timeout=60), [pid for pid in held if process_start(pid) is not None]
    finally:
        for _, holder in held.values():
            try:
                os.kill(holder, signal.SIGKILL)
            except ProcessLookupError:
                pass

    (control / "hold").unlink()
    assert server.command("online") == (True, "OK")
    assert alive(process_id(server, 1))
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


# ---------------------------------------------------------------------------
# Shared memory and processes left behind


def test_display_table_exists_while_the_server_runs_and_goes_with_it(launch, workdir, instance):
    server = start(launch, workdir, instance=instance)
    assert server.command("online") == (True, "OK")
    pids = [process_id(server, 1), process_id(server, 2)]
    assert os.path.exists(rtd_key_file(instance))
    keys, shm, sem = instance_ipc(instance)
    assert rtd_key_file(instance) in keys and shm and sem

    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert ipc_left(keys, shm, sem) == []
    assert not any(alive(pid) for pid in pids)


@pytest.mark.parametrize("state", ["LOADED", "ONLINE"])
def test_watchdog_cleans_up_after_a_killed_server(launch, workdir, instance, state):
    server = start(launch, workdir, "-pm", "1", instance=instance)
    pids = []
    if state == "ONLINE":
        assert server.command("online") == (True, "OK")
        pids = [process_id(server, 1), process_id(server, 2)]
    keys, shm, sem = instance_ipc(instance)
    assert rtd_key_file(instance) in keys

    server.kill()
    zc.wait_until(lambda: not ipc_left(keys, shm, sem) and not any(alive(pid) for pid in pids), timeout=15)
    assert ipc_left(keys, shm, sem) == []
    assert not any(alive(pid) for pid in pids)
