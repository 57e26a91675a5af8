"""Processes the x-terminal flag puts in a terminal window.

Where no window can open: the demo system (config/zyndcsDemo.cfg, -sim)
with "setup DET.CON.VERBOSE 3", "setup DET.CON.XTERM 1" (standard output is
no terminal, so the verbose lines go to the debug stream) and its frames
through the data-transfer program goes online without a display (DISPLAY
unset or empty) and with a display but no terminal program on PATH: the
acquisition process and the data-transfer program start without a window,
as children of the server itself, the debug stream says for each why it has
none, and an exposure stores its frame through both; at a level that starts
nothing in a window, "setup DET.CON.XTERM 1" itself says why in the log
ring and the debug stream. The terminal program of a machine that has one
is kept off PATH, so the outcome does not depend on the machine.

Where a window opens but its terminal program fails (a stand-in first on
PATH, with a display set): on every road the simulated system reaches (the
command shell of -ishell, the driver interface process of a "tcp"
interface, the acquisition process, the data-transfer program), a terminal
program that exits at once, and one that hangs where the time of the start
can be shortened (the acquisition process's reply time-out), is named with
its exit status or its time-out in the failure and in a line of the log
ring and the debug stream; nothing of the window is left running, the
server runs on, and windows that open start everything."""

import os

import pytest

import zyndcsclient as zc
import zynipc as ipc
from test_driver_process import tcp_demo
from test_mef import config_dir

# A display name that is never opened: no window is started.
SOME_DISPLAY = ":77"


def path_without_terminal():
    """PATH without the folders that hold a terminal program."""
    folders = os.environ.get("PATH", "").split(os.pathsep)
    return os.pathsep.join(f for f in folders if f and not os.path.exists(os.path.join(f, "xterm")))


# (id, the server's environment, why no window opens)
NO_WINDOW = [
    ("no display", {"DISPLAY": None}, "no display (DISPLAY is not set)"),
    ("empty display", {"DISPLAY": ""}, "no display (DISPLAY is empty)"),
    ("no terminal program", {"DISPLAY": SOME_DISPLAY, "PATH": path_without_terminal()},
     "terminal program <xterm> not found on PATH"),
]


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def children_named(server, name):
    """The server's descendants whose program is `name`."""
    return ipc.named(ipc.descendants(server.pid), name)


@pytest.mark.parametrize("env, why", [case[1:] for case in NO_WINDOW], ids=[case[0] for case in NO_WINDOW])
def test_the_x_terminal_flag_without_a_window_goes_online(launch, workdir, env, why):
    dataroot = workdir / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    debug = workdir / "debug.log"
    environment = {"DATAROOT": str(dataroot), "INS_ROOT": None, "ZYNB_DEBUG": str(debug)}
    environment.update(env)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                    env=environment)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines, 60)
    for command in ("setup DET.CON.VERBOSE 3", "setup DET.CON.XTERM 1", "setup DET.ACQ1.DTT T",
                    "setup DET.SEQ.DIT 0.05"):
        assert server.command(command) == (True, "OK"), command

    assert server.command("online", timeout=60) == (True, "OK")
    log = debug.read_text()
    for program in ("zynppSim", "zyndcsDtt"):
        assert f"zyndcsACQ1: starting <{program}> without a terminal window - {why}\n" in log, log[-3000:]
        started = children_named(server, program)
        assert started, program
        assert all(parent_of(pid) == server.pid for pid in started), f"{program} runs in no window"

    assert server.command("frame DIT break 1") == (True, "OK")
    assert server.command("start") == (True, "OK")
    assert server.command("wait", timeout=60) == (True, "success")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


@pytest.mark.parametrize("env, why", [case[1:] for case in NO_WINDOW], ids=[case[0] for case in NO_WINDOW])
def test_the_x_terminal_flag_set_where_no_window_can_open_says_why(launch, workdir, env, why):
    """At a verbose level that starts no process in a window, where the
    processes would not say it themselves: the flag says it when set."""
    dataroot = workdir / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    debug = workdir / "debug.log"
    environment = {"DATAROOT": str(dataroot), "INS_ROOT": None, "ZYNB_DEBUG": str(debug)}
    environment.update(env)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                    env=environment)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines, 60)
    assert server.command("setup DET.CON.XTERM 1") == (True, "OK")
    line = f"zyndcsSRV: DET.CON.XTERM - processes start without a terminal window - {why}\n"
    ok, ring = server.command("catlog")
    assert ok and line in ring, ring
    assert line in debug.read_text()


# A stand-in terminal program: a window titled <program> does what the file
# <program> beside it says ("exit": exits 1 at once; "hang": waits for a
# child of its own, whose id goes to <program>.child), else it runs the
# window's words (those after -e), as a terminal program does.
STAND_IN_TERMINAL = """#!/bin/sh
title=
while [ "$1" != -e ]; do [ "$1" = -T ] && title=$2; shift; done
shift
case $(cat "{folder}/$title" 2>/dev/null) in
exit) exit 1;;
hang) sleep 600 & echo $! > "{folder}/$title.child"; wait;;
esac
exec "$@"
"""

# The start of the acquisition process, the window's included, within this.
REPLY_TIMEOUT_MS = 3000

# (id, the program whose window fails, how, the failure of "online", the
# log line; "<xterm>" stands for "terminal program <xterm>")
FAILING = [
    ("driver interface process, exits", "zynbSock2Drv", "exit",
     "device 1 - unable to start driver interface process - <xterm> exited with status 1 before <zynbSock2Drv> "
     "started", "zynbIFC_TCP: <xterm> exited with status 1 before <zynbSock2Drv> started"),
    ("acquisition process, exits", "zynppSim", "exit",
     "acquisition module 1 error - cannot launch process <zynppSim> on localhost - <xterm> exited with status 1 "
     "before <zynppSim> started", "zyndcsACQ1: <xterm> exited with status 1 before <zynppSim> started"),
    ("acquisition process, hangs", "zynppSim", "hang",
     "acquisition module 1 error - cannot launch process <zynppSim> on localhost - <xterm> did not start "
     "<zynppSim> within 3 s", "zyndcsACQ1: <xterm> did not start <zynppSim> within 3 s"),
    ("data-transfer program, exits", "zyndcsDtt", "exit",
     "acquisition module 1 error - <xterm> exited with status 1 before <zyndcsDtt> started",
     "zyndcsACQ1: <xterm> exited with status 1 before <zyndcsDtt> started"),
]


def terminal_named(text):
    return text.replace("<xterm>", "terminal program <xterm>")


def test_a_terminal_program_that_fails_is_named(launch, workdir):
    folder = workdir / "terminal"
    folder.mkdir()
    (folder / "xterm").write_text(STAND_IN_TERMINAL.format(folder=folder))
    (folder / "xterm").chmod(0o755)
    (folder / "zynbShell").write_text("exit")
    dataroot = workdir / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    debug = workdir / "debug.log"
    server = launch("-v", "1", "-sim", "-ishell", "-cfg", tcp_demo(workdir), cwd=workdir,
                    env={"DATAROOT": str(dataroot), "INS_ROOT": None, "ZYNB_DEBUG": str(debug), "DISPLAY": ":97",
                         "PATH": f"{folder}{os.pathsep}{os.environ.get('PATH', '')}",
                         "ZYNPP_REPLY_TIMEOUT_MS": str(REPLY_TIMEOUT_MS)})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines, 60)
    ok, ring = server.command("catlog")
    assert ok and "zyndcsSRV: command shell not launched - cannot start <zynbShell -port " in ring, ring
    assert "terminal program <xterm> exited with status 1 before <zynbShell> started\n" in ring, ring
    for command in ("setup DET.CON.VERBOSE 3", "setup DET.CON.XTERM 1", "setup DET.ACQ1.DTT T", "catlog clr"):
        assert server.command(command) == (True, "OK"), command

    for what, program, how, failure, line in FAILING:
        (folder / program).write_text(how)
        assert server.command("online", timeout=60) == (False, terminal_named(failure)), what
        ok, ring = server.command("catlog")
        assert ok and f": {terminal_named(line)}\n" in ring, (what, ring)
        assert server.command("catlog clr") == (True, "OK")
        assert f"{terminal_named(line)}\n" in debug.read_text(), what
        assert server.command("ping") == (True, "OK"), what
        assert not children_named(server, "xterm") and not children_named(server, "sleep"), what
        if (folder / f"{program}.child").exists():
            child = int((folder / f"{program}.child").read_text())
            started = ipc.start_time(child)
            assert started is None or zc.wait_until(lambda: not ipc.running(child, started), 20), \
                f"{what}: the terminal program's child runs on"
        (folder / program).unlink()

    # Windows that open: the mark of each start passes, every process starts.
    assert server.command("online", timeout=60) == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
