"""Processes the x-terminal flag puts in a terminal window, where no window
can open: the demo system (config/zyndcsDemo.cfg, -sim) with "setup
DET.CON.VERBOSE 3", "setup DET.CON.XTERM 1" (standard output is no
terminal, so the verbose lines go to the debug stream) and its frames
through the data-transfer program goes online without a display (DISPLAY
unset or empty) and with a display but no terminal program on PATH: the
acquisition process and the data-transfer program start without a window,
as children of the server itself, the debug stream says for each why it has
none, and an exposure stores its frame through both. The terminal program
of a machine that has one is kept off PATH, so the outcome does not depend
on the machine."""

import os

import pytest

import zyndcsclient as zc
import zynipc as ipc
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
    """The server's running descendants whose program is `name`."""
    found = []
    for pid in ipc.descendants(server.pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name:
                    found.append(pid)
        except OSError:
            pass
    return found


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
