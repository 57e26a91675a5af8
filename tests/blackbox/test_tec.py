"""The thermo-electric cooler seen from a client, on a simulated link with a
simulated temperature controller: a cool-down reaches "cold" and a warm-up
"warm" with the output off, through the periodic status query; the set-point
keyword is limited and rounded; the controller's refusals and every injected
transport fault answer with their texts while the server stays ONLINE and
the next request succeeds; a device error shows in "tec errno"; the event
port carries the TEC1_* values and raises "TEC1 - <text>" for a failing
poll; bad module numbers and actions are refused."""

import os
import shutil
import time

import pytest

import zyndcsclient as zc
from conftest import status

TEC_SYSTEM = (
    'DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
    "DET.CON.POLL T\nDET.CON.POLLINT 200\n"
    'DET.TEC1.DEVIDX 1\nDET.TEC1.ROUTE 2\nDET.TEC1.NAME "Cooler"\n'
)


@pytest.fixture
def start_online(launch, workdir):
    """Starts a server on the TEC system with `faults` for the simulated
    controller, takes it online and returns it with an event listener."""
    opened = []

    def _start(faults=None):
        config = workdir / "tec.cfg"
        config.write_text(TEC_SYSTEM)
        env = {"ZYNTEC_SIM_FAULTS": faults} if faults is not None else {}
        server = launch("-sim", "-cfg", config, env=env)
        events = zc.EventClient(server.evt_port)
        opened.append(events)
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
        return server, events

    yield _start
    for events in opened:
        events.close()


def wait_status(server, key, want, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        got = status(server, key)
        if got == want or time.monotonic() > deadline:
            return got
        time.sleep(0.2)


def test_cooldown_and_warmup_follow_the_controller(start_online):
    server, _ = start_online()
    assert status(server, "DET.TEC1.STATUS") == '"warm"'
    assert server.command("setup DET.TEC1.COLDTEMP -20") == (True, "OK")
    assert server.command("tec cooldown") == (True, "OK")
    assert server.command("tec getf 3000") == (True, "-20.000")
    assert wait_status(server, "DET.TEC1.STATUS", '"cold"') == '"cold"'
    assert abs(float(status(server, "DET.TEC1.TEMP")) + 20.0) < 0.1

    assert server.command("tec -module 1 warmup") == (True, "OK")
    assert wait_status(server, "DET.TEC1.STATUS", '"warm"') == '"warm"'
    assert server.command("tec get 2010") == (True, "0")
    assert server.command("state") == (True, "ONLINE")


def test_set_point_is_limited_and_rounded(start_online):
    server, _ = start_online()
    for value, want in [("30", "25.000"), ("-12.34567", "-12.346")]:
        assert server.command(f"setup DET.TEC1.TEMPSET {value}") == (True, "OK")
        assert status(server, "DET.TEC1.TEMPSET") == want
        assert server.command("tec getf 3000") == (True, want)
    ok, reply = server.command("setup DET.TEC1.TEMPSET warm")
    assert not ok and reply.endswith("invalid parameter value"), reply
    assert status(server, "DET.TEC1.TEMPSET") == "-12.346"


def test_refusals_answer_with_their_texts(start_online):
    server, _ = start_online()
    cases = [
        ("tec setf 3000 -400", "error 28 - parameter write value out of range"),
        ("tec set 2010", "missing parameter/value"),
        ("tec heat", "invalid TEC command"),
        ("tec -module 2 reset", "TEC module index out of range [0,1]"),
        ("tec " + "x" * 300, "invalid TEC command"),
    ]
    for command, text in cases:
        assert server.command(command) == (False, text), command
    assert server.command("state") == (True, "ONLINE")


def test_each_transport_fault_gives_its_text_and_the_next_request_works(start_online):
    faults = "crc on ?VR0066;seqnr on ?VR0065;nocr on ?VR0064;noreply on ?VR0067;error 02 on ?VR0417"
    server, _ = start_online(faults)
    cases = [
        ("tec get 102", "CRC mismatch - expected 0x"),
        ("tec get 101", "sequence number mismatch - expected "),
        ("tec get 100", "non-terminated response"),
        ("tec get 103", "timeout - no reply from temperature controller"),
        ("tec get 1047", "error 2 - MCU system malfunction - device busy"),
    ]
    for command, text in cases:
        ok, reply = server.command(command)
        assert not ok and reply.startswith(text), (command, reply)
        assert server.command("state") == (True, "ONLINE")
        assert server.command("tec get 102") == (True, "4711"), command


def test_device_error_shows_in_errno(start_online):
    server, _ = start_online("deverr 130 1 1000")
    want = (
        "instance 1, param 1000, error 130 - object temperature measurement circuit initialization failure - "
        "wrong detected ready signal"
    )
    deadline = time.monotonic() + 10.0
    while server.command("tec errno") != (True, want) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert server.command("tec errno") == (True, want)
    assert server.command("tec reset") == (True, "OK")


def test_event_port_carries_values_and_poll_alarms(start_online):
    # The base-plate reading (1063) fails once, at the first poll.
    server, events = start_online("error 02 on ?VR0427")
    alarm = events.wait_for(lambda lines: [x for x in lines if x.startswith("SYS_alarm TEC1 - ")], timeout=10.0)
    assert alarm[0] == "SYS_alarm TEC1 - error 2 - MCU system malfunction - device busy"
    for name in ["temp", "tempStatus", "devStatus", "setPoint", "status", "basePlateTemp", "heatExTemp",
                 "peltierVoltage", "peltierCurrent", "drvInVoltage", "medIntSupply"]:
        events.wait_for(lambda lines, n=name: any(x.startswith(f"TEC1_{n} ") for x in lines))
    assert server.command("tec cooldown") == (True, "OK")
    events.wait_for(lambda lines: "TEC1_status cold" in lines or 'TEC1_status "cold"' in lines, timeout=30.0)
    assert server.command("state") == (True, "ONLINE")


def test_device_demo_publishes_tec_values(launch, workdir):
    source = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    config = workdir / "zyndcsDemoDev.cfg"
    shutil.copy(os.path.join(os.path.abspath(source), "config", "zyndcsDemoDev.cfg"), config)
    server = launch("-sim", "-cfg", config)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
        for name in ["TEC1_temp", "TEC1_setPoint", "TEC1_status", "PREAMP1_numChan"]:
            events.wait_for(lambda lines, n=name: any(x.startswith(n + " ") for x in lines))
    assert status(server, "DET.TEC1.NAME") == '"TEC 1"'
    assert status(server, "DET.TEC1.STATUS") == '"warm"'
    assert server.command("tec cooldown") == (True, "OK")
    assert status(server, "DET.TEC1.STATUS") == '"cooling down"'
