"""Detector configurations and read modes seen from outside: the demo starts
with its detector configuration and its two read modes, a read mode is
switched by name or id (offline the names only, ONLINE with the programs),
an unknown read mode is refused and keeps the previous one, a detector
configuration that fails its check leaves the one in force, and the event
port sends the read-mode block when the list changes."""

import os

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def sim_system(workdir, detcfg):
    """A simulated link with a clock/bias board and a sequencer that runs the
    demo's clock patterns; `detcfg` is the detector configuration's text."""
    (workdir / "modes.det").write_text(detcfg)
    config = workdir / "system.cfg"
    config.write_text(
        'DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
        "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.MAXCLK 4\nDET.CLDC1.MAXDC 4\n"
        "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
        f"DET.SEQ1.CLKFILE {os.path.join(CONFIG, 'zyndcsDemo.clk')}\n"
        "DET.DETCFG modes.det\n")
    return config


# The demo's two programs, by absolute path.
TWO_MODES = (
    "DET.NAME \"bb\"\n"
    f"DET.READ1.NAME fast\nDET.READ1.DESC \"fast one\"\nDET.READ1.SEQ1 {os.path.join(CONFIG, 'zyndcsDemo.seq')}\n"
    f"DET.READ2.NAME slow\nDET.READ2.DESC \"slow one\"\nDET.READ2.SEQ1 {os.path.join(CONFIG, 'zyndcsDemoSlow.seq')}\n"
    "DET.READ.DEFAULT 1\n")


def test_demo_starts_with_its_read_modes_and_switches_by_name_in_standby(launch, workdir):
    # In config/, which holds the installation: the clients' files go to a
    # data directory of the test's own.
    (workdir / "data").mkdir()
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG,
                    env={"DATAROOT": workdir})
    assert server.command("status DET.READ.AVAIL") == (True, 'DET.READ.AVAIL "1:fast|2:slow"')
    assert server.command("status DET.READ.CURNAME") == (True, 'DET.READ.CURNAME "fast"')
    assert server.command("standby") == (True, "OK")
    assert server.command("setup DET.READ.CURNAME slow") == (True, "OK")
    assert server.command("status DET.READ.CURID") == (True, "DET.READ.CURID 2")
    assert server.command("state") == (True, "STANDBY")

    refused = [("setup DET.READ.CURNAME Fast", "invalid read-mode (Fast)"),
               ("setup DET.READ.CURNAME none", "invalid read-mode (none)"),
               ("setup DET.READ.CURID 3", "invalid read-mode id (3)")]
    for command, reply in refused:
        assert server.command(command) == (False, reply)
        assert server.command("status DET.READ.CURNAME") == (True, 'DET.READ.CURNAME "slow"')

    assert server.command("status DET.CHIP3.GAIN DET.CHIP2.X") == (True, "DET.CHIP3.GAIN 2.00, DET.CHIP2.X 2")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert "zyndcsSRV: loading <" + os.path.join(CONFIG, "zyndcsDemo.det") + ">" in server.stdout_text()


def test_online_switch_loads_the_new_program_and_stays_online(launch, workdir):
    server = launch("-v", "1", "-sim", "-cfg", sim_system(workdir, TWO_MODES))
    assert server.command("online") == (True, "OK")
    assert server.command("status DET.SEQ1.PRGFILE") == (
        True, 'DET.SEQ1.PRGFILE "' + os.path.join(CONFIG, "zyndcsDemo.seq") + '"')
    assert server.command("setup DET.READ.CURID 2") == (True, "OK")
    assert server.command("state") == (True, "ONLINE")
    assert server.command("status DET.SEQ1.PRGFILE DET.READ.CURNAME") == (
        True, 'DET.SEQ1.PRGFILE "' + os.path.join(CONFIG, "zyndcsDemoSlow.seq") + '", DET.READ.CURNAME "slow"')
    assert server.command("exit") == (True, "OK")


def test_detector_configuration_that_fails_its_check_keeps_the_one_in_force(launch, workdir):
    server = launch("-v", "1", "-sim", "-cfg", sim_system(workdir, TWO_MODES))
    (workdir / "nodefault.det").write_text("DET.NAME \"other\"\nDET.READ1.NAME only\n")
    assert server.command("setup DET.DETCFG nodefault.det") == (
        False, "failed to set DET.DETCFG - default read-mode (0) is not defined")
    (workdir / "badchip.det").write_text("DET.READ1.NAME only\nDET.READ.DEFAULT 1\nDET.CHIP33.NX 5\n")
    ok, reply = server.command("setup DET.DETCFG badchip.det")
    assert not ok
    assert reply.startswith("failed to set DET.DETCFG - ") and "chip index out of range [1, 32] - line 3" in reply
    assert server.command("status DET.NAME DET.READ.AVAIL") == (True, 'DET.NAME "bb", DET.READ.AVAIL "1:fast|2:slow"')
    assert server.command("setup DET.READ.CURNAME slow") == (True, "OK")
    assert server.command("exit") == (True, "OK")


def test_event_port_sends_the_read_mode_block_when_the_list_changes(launch, workdir):
    server = launch("-v", "1", "-sim", "-cfg", sim_system(workdir, TWO_MODES))
    (workdir / "three.det").write_text(TWO_MODES + "DET.READ7.NAME \"extra mode\"\n")
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_readModeUpdate 1" in lines)
        assert '_ReadMode(slow) "slow one"' in events.lines
        # The first command that updates the event port publishes what the
        # start-up changed; its own lines end with the idle sub-state (an
        # idle line from before the command must not end the wait).
        events.lines.clear()
        assert server.command("setup DET.READ.CURNAME fast") == (True, "OK")
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        events.lines.clear()
        # A switch changes the current mode, not the list.
        assert server.command("setup DET.READ.CURNAME slow") == (True, "OK")
        events.wait_for(lambda lines: "SYS_readMode slow" in lines and "SYS_subState idle" in lines)
        assert "SYS_readModeClear 1" not in events.lines
        events.lines.clear()
        assert server.command("setup DET.DETCFG three.det") == (True, "OK")
        events.wait_for(lambda lines: "SYS_readModeUpdate 1" in lines)
        block = events.lines[events.lines.index("SYS_readModeClear 1"):events.lines.index("SYS_readModeUpdate 1")]
        assert block == ["SYS_readModeClear 1", '_ReadMode(fast) "fast one"', '_ReadMode(slow) "slow one"',
                         '_ReadMode(extra_mode) ""']
    assert server.command("exit") == (True, "OK")
