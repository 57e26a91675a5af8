"""The processes the server starts, supervised: every one is reaped when it
ends (finished and killed merges leave no zombie); the merger-event relay
and the watchdog, killed, are reported and replaced (merged files reach the
event clients again; a crash of the server after the watchdog's replacement
leaves no IPC object); a merge that fails while the relay does not look is
still reported when the next merge takes its merger at once, and the queue
drains; an acquisition process that dies shows as the error sub-state and
an alarm until "online" brings it back."""

import os
import re
import signal

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from conftest import demo_online
from test_merge import MERGE_STATUS, NEW_FILE, merging  # noqa: F401 (fixture)

ALARM = re.compile(r"SYS_alarm (.*)")


def state(pid):
    """The state letter of process `pid` ("" when it is gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return ""
    return text[text.rfind(")") + 2:][:1]


def merges(server):
    """The server's merge processes, running, starting or zombies: every
    child but the relay and the acquisition process (a Merging server has no
    watchdog)."""
    return [pid for pid in ipc.children(server.pid) if ipc.program(pid) not in ("zyndcsMergeEvt", "zynppSim")]


def zombies(server):
    return [pid for pid in ipc.children(server.pid) if state(pid) == "Z"]


def no_zombie(server, timeout=10):
    """True once the server has no zombie child (it reaps every second)."""
    return zc.wait_until(lambda: not zombies(server), timeout)


def watchdogs(server):
    """The server's watchdog processes: children that run the server's own
    program (the watchdog is a copy of the server process)."""
    own = ipc.program(server.pid)
    return [pid for pid in ipc.children(server.pid) if ipc.program(pid) == own and state(pid) != "Z"]


def relay(m):
    return slots.relay(m.home)


def alarms(m):
    return [text for (text,) in m.lines(ALARM)]


def empty_list(path):
    path.write_text("")
    return path


def test_finished_and_killed_merges_leave_no_zombie(merging, tmp_path):
    hold = tmp_path / "hold"
    m = merging(hold=hold)
    for n in range(5):
        assert m.ok(f"merge {empty_list(tmp_path / f'l{n}.lst')}") == "1"
        # The merge process is gone, not a zombie waiting to be collected.
        assert zc.wait_until(lambda: not merges(m.server), 20), merges(m.server)
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)

    # A merge killed while it works: its end is a failure, and it is reaped.
    hold.touch()
    (tmp_path / "x.hdr").write_text("")
    held = tmp_path / "held.lst"
    held.write_text(f"localhost : {tmp_path / 'x.hdr'}\n!\n")
    assert m.ok(f"merge {held}") == "1"
    assert zc.wait_until(lambda: len(merges(m.server)) == 1, 20), merges(m.server)
    os.kill(merges(m.server)[0], signal.SIGKILL)
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)
    hold.unlink()
    assert zc.wait_until(lambda: not merges(m.server), 20), merges(m.server)
    m.delete()


def test_killed_relay_is_reported_and_merged_files_reach_the_clients_again(merging):
    m = merging()
    m.ok("setup DET.MERGE.AUTO T")
    first = relay(m)
    assert first, slots.merger_processes(m.home)
    os.kill(first, signal.SIGKILL)
    m.events.wait_for(lambda _: any("file-merger interface" in text for text in alarms(m)), 20)
    assert "file-merger interface" in m.ok("lasterr")
    assert zc.wait_until(lambda: relay(m) not in (None, first), 20), slots.merger_processes(m.home)
    assert no_zombie(m.server), zombies(m.server)

    m.expose()
    merged = [str(h.with_suffix(".fits")) for h in sorted(m.data.glob("*.hdr"))]
    assert merged
    m.wait_lines(NEW_FILE, lambda files: all((f,) in files for f in merged))
    m.wait_all_merged()
    m.delete()


def test_a_failure_is_reported_when_the_next_merge_takes_the_merger_at_once(merging, tmp_path):
    # The relay looks at no slot while `unseen` exists: the first merge
    # fails and the second takes merger 1 before any relay event.
    unseen = tmp_path / "relay-hold"
    fail = tmp_path / "fail"
    m = merging(env={"ZYN_MERGE_EVT_HOLD": str(unseen), "ZYN_MERGE_FAIL": str(fail)})
    m.ok("setup DET.MERGE.AUTO T")
    unseen.touch()
    fail.touch()
    m.expose("first")
    # The merge consumed the request and ended (nothing but the relay runs).
    assert zc.wait_until(lambda: not fail.exists() and [ipc.program(p) for p in slots.merger_processes(m.home)]
                         == ["zyndcsMergeEvt"], 30), slots.merger_processes(m.home)
    m.expose("second")
    m.wait_lines(MERGE_STATUS, lambda seen: ("1", "failed") in seen)

    unseen.unlink()
    assert zc.wait_until(lambda: m.history() == (0, 0, 0, 1), 30), m.history()
    listing = tmp_path / "history.txt"
    m.ok(f"merge -history {listing}")
    failures = re.findall(r"(\S+): FAILURE\n  (.*)", listing.read_text())
    assert len(failures) == 1 and os.path.basename(failures[0][0]).startswith("first"), failures
    assert failures[0][1] == "failed on request"
    second = sorted(m.data.glob("second*.hdr"))
    assert second and all(h.with_suffix(".fits").exists() for h in second)
    assert not any(m.data.glob("first*.fits"))
    m.delete()


def settled_watchdog(server):
    """The server's one watchdog process, once the same single one has been
    seen on two looks in a row (a child the server has just forked runs the
    server's program, too, until it starts its own); None when that does
    not happen within 20 s."""
    seen = []

    def settled():
        now = watchdogs(server)
        same = len(now) == 1 and now == seen
        seen[:] = now
        return same

    return seen[0] if zc.wait_until(settled, 20, step=0.2) else None


def process_table(server):
    """The server's children with their programs and states, for a failure
    message."""
    return [(pid, ipc.program(pid), state(pid)) for pid in ipc.children(server.pid)]


def test_killed_watchdog_is_reported_and_replaced(launch, empty_cfg, instance):
    before = ipc.snapshot()
    server = launch("-pm", "1", "-cfg", empty_cfg, instance=instance)
    with zc.EventClient(server.evt_port) as events:
        first = settled_watchdog(server)
        assert first is not None, process_table(server)
        os.kill(first, signal.SIGKILL)
        try:
            events.wait_for(lambda lines: any(ALARM.match(line) and "watchdog" in line for line in lines), 20)
        except TimeoutError as error:
            raise AssertionError(f"no watchdog alarm after killing {first} ({state(first) or 'gone'}); "
                                 f"children {process_table(server)}; lasterr {server.command('lasterr')}") from error
    assert "watchdog" in server.command("lasterr")[1]
    assert zc.wait_until(lambda: watchdogs(server) and watchdogs(server)[0] != first, 20)
    assert no_zombie(server), zombies(server)

    # The replacement knows the server's clean-up: after the server's crash
    # nothing the server made is left.
    second = watchdogs(server)[0]
    started = ipc.start_time(second)
    assert os.path.exists(zc.instance_key_file(instance))
    assert ipc.left(before, {server.pid}, [instance])  # the instance record, for one
    server.kill()
    assert zc.wait_until(lambda: not ipc.running(second, started), 20), "the watchdog did not end"
    assert not ipc.left(before, {server.pid}, [instance])


def substates(lines):
    return [line.split(" ", 1)[1] for line in lines if line.startswith("SYS_subState ")]


def acquisition_processes(server):
    return [pid for pid in ipc.children(server.pid) if ipc.program(pid) == "zynppSim" and state(pid) != "Z"]


def test_dead_acquisition_process_shows_as_error_until_online(launch, workdir):
    server = demo_online(launch, workdir, "zyndcsDemo")
    with zc.EventClient(server.evt_port) as events:
        procs = acquisition_processes(server)
        assert len(procs) == 1, ipc.children(server.pid)
        os.kill(procs[0], signal.SIGKILL)
        events.wait_for(lambda lines: "SYS_subState error" in lines, 20)
        events.wait_for(lambda lines: any(line.startswith("SYS_alarm ") for line in lines), 20)
        assert no_zombie(server), zombies(server)
        assert server.command("state") == (True, "ONLINE")
        # The refused start leaves the error showing.
        events.lines.clear()
        assert server.command("start") == (False, "system is in error state")
        events.wait_for(lambda lines: substates(lines)[-1:] == ["error"], 20)
        assert "idle" not in substates(events.lines)

        events.lines.clear()
        assert server.command("online", 60) == (True, "OK")
        events.wait_for(lambda lines: "SYS_subState idle" in lines, 20)
        assert len(acquisition_processes(server)) == 1
        assert server.command("start") == (True, "OK")
        assert server.command("wait", 60)[0]
    assert server.command("exit") == (True, "OK")


def test_programs_start_with_default_signal_actions(launch, empty_cfg):
    """A server that ignores and blocks signals (as a background job or a
    supervisor may leave it) starts its programs with none of that."""
    def ignore_and_block():
        # A background job of a shell ignores SIGINT and SIGQUIT; the others
        # stand for whatever a supervisor may leave.
        for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGALRM,
                  signal.SIGUSR2):
            signal.signal(s, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1, signal.SIGUSR2})

    server = launch("-cfg", empty_cfg, preexec_fn=ignore_and_block)
    home = os.path.join(server.log_dir, "home")
    relays = lambda: [p for p in slots.merger_processes(home) if ipc.program(p) == "zyndcsMergeEvt"]  # noqa: E731

    def relay_status():
        """The relay's signal masks once its main has set its own actions
        (its SIGTERM handler), else None."""
        for pid in relays():
            try:
                with open(f"/proc/{pid}/status") as f:
                    status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
            except OSError:
                continue
            if int(status["SigCgt"], 16) & 1 << (signal.SIGTERM - 1):
                return status
        return None

    status = zc.wait_until(relay_status, 20)
    assert status
    # The C library keeps the signals from 32 below SIGRTMIN for itself.
    usable = sum(1 << (s - 1) for s in range(1, 65) if s < 32 or s >= signal.SIGRTMIN)
    assert int(status["SigBlk"], 16) & usable == 0, status["SigBlk"]
    # Of what the server ignores or blocks nothing is left; the relay
    # ignores SIGXFSZ itself, as every program of the project does.
    assert int(status["SigIgn"], 16) & usable == 1 << (signal.SIGXFSZ - 1), status["SigIgn"]
