"""Errors and alarms seen from outside: a link failure of the simulated front
end while ONLINE reaches the event port as an alarm and puts the server into
the error sub-state, "recover" brings it back, and "ack" takes alarm
numbers. A start that fails after its acquisition module failed leaves the
error sub-state to the very next start, also one the client sent with it."""

import zyndcsclient as zc
from conftest import demo_online

# One simulated first-generation link with one clock/bias board behind it.
SYSTEM = """\
DET.CON.OPMODE   hw-sim
DET.DEV1.NAME    "/dev/zyn0_com"
DET.DEV1.TYPE    zyn
DET.CLDC1.DEVIDX 1
DET.CLDC1.ROUTE  2
DET.CLDC1.MAXCLK 4
DET.CLDC1.MAXDC  4
"""


def last_value(lines, name):
    """The value of the last event line of that attribute, or None."""
    values = [line[len(name) + 1:] for line in lines if line.startswith(name + " ")]
    return values[-1] if values else None


def test_link_failure_while_online_raises_an_alarm_and_recover_returns_to_idle(launch, workdir):
    config = workdir / "link.cfg"
    config.write_text(SYSTEM)
    server = launch("-cfg", config, "-sim")
    with zc.EventClient(server.evt_port) as events:
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: last_value(lines, "SYS_state") == "ONLINE")

        # Address 0x101 on the first board makes the simulated link report a
        # module i/o error: the link goes into its error state.
        ok, text = server.command("simerr -dev 1 io_err1")
        assert not ok and "module i/o-error" in text, text

        alarm = events.wait_for(
            lambda lines: [line for line in lines if line.startswith("SYS_alarm ")])[-1]
        assert alarm.startswith("SYS_alarm error state <")
        assert alarm.endswith("> - module i/o-error")
        events.wait_for(lambda lines: last_value(lines, "SYS_subState") == "error")
        ok, last = server.command("lasterr")
        assert ok and last.endswith(": " + alarm[len("SYS_alarm "):])

        # Still ONLINE, but in error until recovered.
        assert server.command("state") == (True, "ONLINE")
        assert server.command("recover") == (True, "OK")
        events.wait_for(lambda lines: last_value(lines, "SYS_subState") == "idle")
        assert server.command("state") == (True, "ONLINE")
        # The link works again: a harmless register write goes through.
        assert server.command("simerr -dev 1 0x3000") == (True, "OK")


def test_ack_takes_alarm_numbers(server):
    assert server.command("ack") == (False, "missing alarm-id")
    assert server.command("ack abc") == (False, "missing alarm-id")
    assert server.command("ack 4711") == (True, "OK")
    ok, text = server.command("help ack")
    assert ok and text.splitlines()[0].strip() == "ack <alarm-id>", text
    assert "Acknowledge alarm." in text


def test_a_start_whose_module_failed_refuses_the_next_start(launch, workdir):
    server = demo_online(launch, workdir, "zyndcsDemo")
    # The acquisition process closes its data link at the next frame (its
    # fault hook): that exposure fails, and the link stays broken.
    assert server.command("acqcmd 1 fault close data")[0]
    assert server.command("start") == (True, "OK")
    assert server.command("wait", 60) == (True, "failure")
    # The sequencer's link goes into its error state and is closed; a mode
    # switch to the mode the system runs in leaves the error sub-state and
    # the link closed, so the next start fails at the sequencer - after the
    # module it started has failed on its broken data link.
    assert server.command("simerr -dev 1 io_err1")[0] is False
    assert server.command("simulat HW") == (True, "OK")

    with zc.EventClient(server.evt_port) as events, server.client() as client:
        # Both starts in one write: the second is in hand when the first is
        # answered, before the main loop could read anything else.
        client.send_raw(b"start\nstart\n")
        ok, text = client.reply(60)
        assert not ok and text.startswith("error starting sequencer 1 - "), text
        assert client.reply(60) == (False, "system is in error state")
        events.wait_for(lambda lines: any(line.startswith("SYS_alarm acq.-module 1 error - error cancelling data "
                                                          "request - ") for line in lines))
    assert server.command("exit") == (True, "OK")
