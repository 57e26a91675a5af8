"""The state commands seen from outside, on a simulated front end: the walk
through the main states in both site profiles with what the event port is
told, the sub-state a command ends in while a sequencer runs, going online
at start, and the commands each state refuses."""

import os

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")

# One simulated first-generation link with one clock/bias board behind it.
SYSTEM = """\
DET.DEV1.NAME    "/dev/zyn0_com"
DET.DEV1.TYPE    zyn
DET.CLDC1.DEVIDX 1
DET.CLDC1.ROUTE  2
DET.CLDC1.MAXCLK 4
DET.CLDC1.MAXDC  4
"""


@pytest.fixture
def system(workdir):
    path = workdir / "system.cfg"
    path.write_text(SYSTEM)
    return path


def states(lines):
    """The published main states, a repeated value counted once."""
    values = []
    for line in lines:
        if line.startswith("SYS_state ") and (not values or values[-1] != line[len("SYS_state "):]):
            values.append(line[len("SYS_state "):])
    return values


WALKS = {
    "KWO": [("state", "LOADED"), ("online", "ONLINE"), ("standby", "STANDBY"), ("off", "LOADED"),
            ("online nocheck", "ONLINE"), ("reset", "LOADED")],
    "QOR": [("state", "NotOperational"), ("Enable", "Operational"), ("Disable", "NotOperational"),
            ("online", "Operational"), ("off", "NotOperational"), ("Reset", "NotOperational")],
}


@pytest.mark.parametrize("profile", sorted(WALKS))
def test_state_walk_is_answered_and_published(launch, system, profile):
    server = launch("-cfg", system, "-sim", profile=profile)
    with zc.EventClient(server.evt_port) as events:
        for command, state in WALKS[profile]:
            expected = state if command == "state" else "OK"
            assert server.command(command) == (True, expected), command
            assert server.command("state") == (True, state), command
        walked = [state for _, state in WALKS[profile]]
        changes = [state for i, state in enumerate(walked) if i == 0 or walked[i - 1] != state]
        events.wait_for(lambda lines: states(lines)[-len(changes):] == changes)


def test_online_option_starts_online(launch, system):
    server = launch("-cfg", system, "-sim", "-online")
    assert server.command("state") == (True, "ONLINE")
    assert server.command("off") == (True, "OK")
    assert server.command("state") == (True, "LOADED")


# command, reply, given in ONLINE without login
REFUSED_IN_ONLINE = [
    ("init", "system is already in operational state"),
    ("rstdfe", "no permission too reset the DFE"),
    ("debug", "debug connection is not available in ONLINE state"),
    ("simulat xyz", "invalid simulation mode"),
]


@pytest.mark.parametrize("command, reply", REFUSED_IN_ONLINE, ids=[c[0] for c in REFUSED_IN_ONLINE])
def test_commands_refused_in_online(launch, system, command, reply):
    server = launch("-cfg", system, "-sim")
    assert server.command("online") == (True, "OK")
    assert server.command(command) == (False, reply)
    assert server.command("state") == (True, "ONLINE")


@pytest.mark.parametrize("profile, loaded", [("KWO", "LOADED"), ("QOR", "NotOperational")])
def test_workstation_simulation_takes_an_online_system_down(launch, system, profile, loaded):
    server = launch("-cfg", system, "-sim", profile=profile)
    assert server.command("online") == (True, "OK")
    assert server.command("simulat lcu") == (True, "OK")
    assert server.command("state") == (True, loaded)
    # The whole front end is simulated now: going online needs no link.
    assert server.command("online") == (True, "OK")
    assert server.command("stopsim") == (True, "OK")
    assert server.command("state") == (True, loaded)


def test_debug_connection_outside_online(launch, system):
    server = launch("-cfg", system, "-sim")
    assert server.command("debug") == (True, "OK")
    # Going online closes it again.
    assert server.command("online") == (True, "OK")
    assert server.command("off") == (True, "OK")
    assert server.command("debug") == (True, "OK")


def test_start_and_stop_words_are_distinct_from_start(launch, system):
    server = launch("-cfg", system, "-sim", profile="QOR")
    ok, text = server.command("help Start")
    assert ok and "Start acquisition loop." in text
    ok, text = server.command("help Stop")
    assert ok and "Stop acquisition loop." in text
    assert server.command("help start")[1] != text
    # Without sequencers the loop has nothing to run, in any state.
    assert server.command("Enable") == (True, "OK")
    assert server.command("Start") == (True, "OK")
    assert server.command("Stop") == (True, "OK")


def test_kwo_has_no_acquisition_loop_words(launch, system):
    server = launch("-cfg", system, "-sim")
    for word in ("Start", "Stop", "Enable", "Disable", "Recover"):
        assert server.command(word) == (False, f"invalid command - {word} is not defined")


# Commands on the demo system, online, and the sub-state each ends in: the
# QOR wording tells a running sequencer ("Acquisition") from an idle one.
# An exposure time of an hour keeps the program running between commands.
SEQUENCER_WALKS = {
    "QOR": [("setup DET.SEQ1.DIT 3600", "Idle"), ("seq start", "Acquisition"), ("ping", "Acquisition"),
            ("seq stop", "Idle")],
    "KWO": [("seq start", "idle"), ("seq stop", "idle")],
}


@pytest.mark.parametrize("profile", sorted(SEQUENCER_WALKS))
def test_a_command_ends_in_the_sub_state_of_the_sequencers(launch, workdir, profile):
    (workdir / "data").mkdir()
    server = launch("-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG, env={"DATAROOT": workdir},
                    profile=profile)
    assert server.command("online") == (True, "OK")
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: any(line.startswith("SYS_subState ") for line in lines))
        for command, substate in SEQUENCER_WALKS[profile]:
            seen = len(events.lines)
            assert server.command(command) == (True, "OK"), command

            def settled(lines):
                published = [line.split(" ", 1)[1] for line in lines[seen:] if line.startswith("SYS_subState ")]
                return published and published[-1].lower() != "busy" and published[-1]

            assert events.wait_for(settled) == substate, command
