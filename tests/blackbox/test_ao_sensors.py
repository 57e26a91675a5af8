"""The AO camera demo's sensors, over-illumination detector, front-end
boards and clock shifts seen from a client (config/zyndcsDemoAo.cfg): the
over-illumination bit set through the engineering access latches after two
readings in a row, raises one alarm "AO1-OI" in the log and is cleared by
"aoreset ovrillum" together with the simulated bit; a temperature limit
below the simulated temperature raises the sensor alarm "AO1-TEMP", which
is withdrawn once acknowledged and back inside the limits; the
"aoreset", "aoshift" and "aoclk" commands answer their argument forms,
camera ranges and texts, and "aoclk" shows a loaded pattern's clock edges;
the event port publishes the head's AO1_* and SENS1_* attributes; the
server stays up throughout."""


import zyndcsclient as zc
from conftest import status
from test_ao import online, refused  # noqa: F401 (online is a fixture)

OVR_BIT = 1 << 18


def catlog_lines(server, part):
    ok, reply = server.command("catlog")
    assert ok, reply
    return [line for line in reply.splitlines() if part in line]


def status_word(server):
    ok, reply = server.command("rdaddr 2 0x1000 1")
    assert ok, reply
    return int(reply.split()[1], 16)


def test_over_illumination_latches_and_resets(online, workdir):
    # The demo's account for the engineering access.
    assert online.command("login engineer zyn-demo") == (True, "OK")
    # The other bits of the board status stay as they are.
    assert online.command(f"wraddr 2 0x1000 {status_word(online) | OVR_BIT:#x}") == (True, "OK")
    assert status(online, "DET.AO1.OVRILLUM") == "F", "one reading only counts"
    assert status(online, "DET.AO1.OVRILLUM") == "T"
    assert status(online, "DET.AO1.OVRILLUM") == "T"
    assert len(catlog_lines(online, "ALARM(AO1-OI)")) == 1

    assert online.command("aoreset ovrillum") == (True, "OK")
    assert status(online, "DET.AO1.OVRILLUM") == "F"
    assert status_word(online) & OVR_BIT == 0
    assert online.command("state") == (True, "ONLINE")


def last_value(lines, name):
    """The value of the last event line of that attribute, or None."""
    values = [line[len(name) + 1:] for line in lines if line.startswith(name + " ")]
    return values[-1] if values else None


def test_temperature_limit_raises_and_withdraws_the_sensor_alarm(online):
    with zc.EventClient(online.evt_port) as events:
        assert online.command("setup DET.AO1.TEMPCHK T DET.AO1.TEMPMAX 10") == (True, "OK")
        temp = float(status(online, "DET.AO1.TEMP"))
        events.wait_for(lambda lines: last_value(lines, "SENS1_tempError") == "2")
        raised = catlog_lines(online, "ALARM(AO1-TEMP)")
        assert len(raised) == 1
        number = raised[0].split("ALARM(AO1-TEMP)-", 1)[1].split(":", 1)[0]

        # Back inside the band, but not yet acknowledged: the alarm stands.
        limit = temp + 5.0
        assert online.command(f"setup DET.AO1.TEMPMAX {limit:.2f}") == (True, "OK")
        status(online, "DET.AO1.TEMP")
        events.poll(0.0)
        assert last_value(events.lines, "SENS1_tempError") == "2"

        assert online.command(f"ack {number}") == (True, "OK")
        status(online, "DET.AO1.TEMP")
        events.wait_for(lambda lines: last_value(lines, "SENS1_tempError") == "0")
    assert online.command("state") == (True, "ONLINE")


def test_reset_command_forms(online):
    for command in ("aoreset temp", "aoreset 1 rhum", "aoreset -module 1 PRESSURE", "aoreset all",
                    "aoreset 1 afe", "aoreset 0 ovrillum"):
        assert online.command(command) == (True, "OK"), command
    for command, text in [
        ("aoreset", "missing parameter"),
        ("aoreset foo", "function not available"),
        ("aoreset 1", "function not available"),
        ("aoreset 2 temp", "camera index out of range [0,1]"),
        ("aoreset -module -1 temp", "camera index out of range [0,1]"),
    ]:
        refused(online, command, text)


def test_shift_and_clock_commands(online):
    for command, text in [
        ("aoshift 3 1", "missing parameter"),
        ("aoshift 1 x 1", "invalid value x for the edge"),
        ("aoshift 2 3 1 2", "AO camera index out of range [1,1]"),
        ("aoshift 1 5 1", "AO camera 1 - edge value out of range [1,2,3]"),
        ("aoshift -module 1 9 1 1", "AO camera 1 - clock-shift index out of range [1, 8]"),
        ("aoclk 1", "missing parameter"),
        ("aoclk 2 1 0", "AO camera index out of range [1,1]"),
        ("aoclk 1 512", "AO camera 1 - pattern index out of range [0, 512]"),
        ("aoclk -module 1 1 511", "AO camera 1 - pattern 511 is not valid"),
    ]:
        refused(online, command, text)
    assert online.command("aoshift 1 1 0") == (True, "OK"), "a shift of 0 changes nothing"
    assert online.command("state") == (True, "ONLINE")


def test_clock_edges_of_a_loaded_pattern(online, workdir):
    # Pattern 5: clock entry 1 (lines 1 and 2) is (1, 0) then (1, 1).
    patterns = workdir / "edges.clk"
    patterns.write_text('DET.CLK.NUM 2\nDET.PAT5.NAME "Edges"\nDET.PAT5.NSTAT 2\n'
                        'DET.PAT5.CLK1 "11"\nDET.PAT5.CLK2 "01"\nDET.PAT5.DTV "100,100"\nDET.PAT5.DTM "1,1"\n')
    # Beside the configuration: the search path finds it for anyone.
    assert online.command("setup DET.SEQ1.CLKFILE edges.clk") == (True, "OK")
    assert online.command("aoclk 1 5") == (True, "1011 0.0 0.0")
    assert online.command("aoclk -module 1 1 5") == (True, "1011 0.0 0.0")


def names_once_complete(lines):
    """The attribute names seen, once the head's last one has arrived."""
    names = {line.split(" ", 1)[0] for line in lines}
    return names if "AO1_afeClampR" in names else None


def test_event_port_publishes_the_head(online):
    with zc.EventClient(online.evt_port) as events:
        names = events.wait_for(names_once_complete)
    for name in ["AO1_name", "SENS1_rhum", "SENS1_temp", "SENS1_pressure", "SENS1_tempError", "AO1_dataLink",
                 "AO1_serialLink", "AO1_master", "AO1_gain", "AO1_nx", "AO1_ny", "AO1_overIllumination",
                 "SENS1_overIllumination", "AO1_delay1", "AO1_delay42", "AO1_viph4", "AO1_vsph1", "AO1_afeGain8",
                 "AO1_afeClamp1", "AO1_afeInput8", "AO1_afeClampL", "AO1_afeClampR"]:
        assert name in names, name
    assert "AO1_delay43" not in names


def test_over_illumination_aborts_a_running_exposure(online, workdir):
    assert online.command("login engineer zyn-demo") == (True, "OK")
    assert online.command("setup DET.AO1.EXPABORT T") == (True, "OK")
    # More frames than the test waits for: the exposure runs until aborted.
    assert online.command("frame DIT store 1") == (True, "OK")
    assert online.command("frame DIT break 1000000") == (True, "OK")
    ok, reply = online.command("start")
    assert ok, reply
    assert online.command(f"wraddr 2 0x1000 {status_word(online) | OVR_BIT:#x}") == (True, "OK")
    # The periodic query sees the bit twice, latches it and aborts.
    assert online.command("setup DET.CON.POLLINT 100 DET.CON.POLL T") == (True, "OK")
    assert online.command("wait", timeout=30) == (True, "aborted")
    assert status(online, "DET.AO1.OVRILLUM") == "T"
