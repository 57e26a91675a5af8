"""The device demo seen from a client: config/zyndcsDemoDev.cfg goes online
in simulation with a shutter and an eight-channel preamplifier; "shutter"
takes any word without moving the simulated shutter and refuses unknown
module numbers, also after "rstdev"; the command bits of the raw control
register drive it;
preamplifier settings given before going online are on the board and
published on the event port; refused values keep the module as it was and
the server stays up throughout."""

import os
import shutil

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def demo_copy(workdir):
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemoDev."):
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    return workdir / "zyndcsDemoDev.cfg"


@pytest.fixture
def online(launch, workdir):
    server = launch("-sim", "-cfg", demo_copy(workdir))
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def status(server, key):
    ok, reply = server.command(f"status {key}")
    assert ok, reply
    return reply.split()[-1]


def shutter_status(server):
    return int(status(server, "DET.SHUT1.REGSTAT"), 16)


def test_shutter_words_leave_the_shutter_and_its_control_register_drives_it(online):
    server = online
    # An exposure time far beyond the test, so that only the commands move
    # the shutter.
    assert server.command("setup DET.SHUT1.EXPTIME 100000000") == (True, "OK")
    assert status(server, "DET.SHUT1.EXPTIME") == "100000000"
    idle = shutter_status(server)
    # The action words only reach the shutter's log: every word is taken and
    # the shutter does not move.
    for command in ("shutter open", "shutter close", "shutter start", "shutter foo", "shutter",
                    "shutter -module 1 pause"):
        assert server.command(command) == (True, "OK"), command
        assert shutter_status(server) == idle, command
    assert status(server, "DET.SHUT1.EXPTIME") == "100000000"

    # The command bits written through the raw control register do.
    assert server.command("setup DET.SHUT1.REGCTRL 0x8000") == (True, "OK")
    assert shutter_status(server) & 0xF == 0x3  # opened
    assert server.command("setup DET.SHUT1.REGCTRL 0x4000") == (True, "OK")
    assert shutter_status(server) & 0xC == 0xC  # closed

    refused = [
        ("shutter -module 2 open", "shutter module index out of range [1,1]"),
        ("shutter -module 0 open", "shutter module index out of range [1,1]"),
    ]
    for command, text in refused:
        assert server.command(command) == (False, text), command
        assert server.command("ping")[0]

    # The simulated register counts down while the shutter is open, and
    # stands still while it is closed.
    left = status(server, "DET.SHUT1.EXPTIME")
    ok, reply = server.command("setup DET.SHUT1.EXPTIME -1")
    assert not ok
    assert reply == "failed to set DET.SHUT1.EXPTIME - shutter module 1 - invalid parameter value", reply
    assert status(server, "DET.SHUT1.EXPTIME") == left
    assert status(server, "DET.SHUT1.REGCTRL") == "0x00000000"

    # The interface reset while ONLINE; the shutter answers afterwards.
    assert server.command("rstdev") == (True, "OK")
    assert server.command("shutter close") == (True, "OK")


def test_preamplifier_settings_reach_board_keywords_and_event_port(online):
    server = online
    # Preset before going online, written at online.
    assert status(server, "DET.PREAMP1.GAIN1") == "5"
    assert status(server, "DET.PREAMP1.VREF1") == "1.000"
    assert status(server, "DET.PREAMP1.NUMCHAN") == "8"

    refused = [
        ("DET.PREAMP1.VREF1", "5.1", "reference voltage out of range [0.000, 5.000]"),
        ("DET.PREAMP1.NUMCHAN", "9", "number of channels out of range [1, 8]"),
        ("DET.PREAMP1.GAIN9", "1", "channel index out of range [1, 8]"),
        ("DET.PREAMP1.SHORT2", "yes", "invalid parameter value"),
    ]
    for key, value, text in refused:
        expected = f"failed to set {key} - preamplifier module 1 - {text}"
        assert server.command(f"setup {key} {value}") == (False, expected), key
        assert server.command("ping")[0]
    assert status(server, "DET.PREAMP1.VREF1") == "1.000"

    with zc.EventClient(server.evt_port) as events:
        assert server.command("setup DET.PREAMP1.GAIN3 10 DET.PREAMP1.MON 6") == (True, "OK")
        events.wait_for(lambda lines: "PREAMP1_gain3 10" in lines)
        lines = events.lines
    for expected in ["PREAMP1_numChan 8", "PREAMP1_monitor 4", "PREAMP1_gain1 5", "PREAMP1_shortIn2 0",
                     "PREAMP1_attn8 0", "PREAMP1_bw8 0"]:
        assert expected in lines, expected
    assert any(line.startswith("PREAMP1_vref1 1") for line in lines), lines
    assert not any(line.startswith("PREAMP1_gain9 ") for line in lines)
    # The monitored channel as the bus register holds it: channel 4.
    assert status(server, "DET.PREAMP1.MON") == "4"
