"""The system build-up seen from outside: the demo configuration builds and
goes online in simulation, a configuration the build-up refuses leaves a
running server in the error sub-state, and "init" re-reads the file in force
or, when the new one is bad, leaves the system as it was."""

import os

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")

SIM_SYSTEM = (
    'DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.MAXCLK 4\nDET.CLDC1.MAXDC 4\n"
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
)


def test_demo_configuration_builds_and_goes_online_in_simulation(launch, workdir):
    (workdir / "data").mkdir()
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG,
                    env={"DATAROOT": workdir})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert "SYS_state LOADED" in events.lines
        assert server.command("state") == (True, "LOADED")
        assert server.command("online") == (True, "OK")
        assert server.command("state") == (True, "ONLINE")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
        assert server.command("off") == (True, "OK")
        assert server.command("state") == (True, "LOADED")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    out = server.stdout_text()
    for line in ("zyndcsSRV: created zyn interface /dev/zyn0_com",
                 "zyndcsSRV: creating CLDC module instance 1",
                 "zyndcsSRV: creating sequencer instance 1",
                 "zyndcsSRV: presetting"):
        assert line in out


def test_refused_interface_type_leaves_a_running_server_in_the_error_sub_state(launch, workdir):
    config = workdir / "foo.cfg"
    config.write_text('DET.DEV1.NAME "sim"\nDET.DEV1.TYPE FOO\n')
    server = launch("-v", "1", "-cfg", config)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState error" in lines)
    assert server.command("state") == (True, "LOADED")
    assert server.command("ping") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert "zyndcsSRV: unsupported interface type (FOO)" in server.stdout_text()


def test_init_reads_the_file_again_and_a_bad_file_changes_nothing(launch, workdir):
    config = workdir / "system.cfg"
    config.write_text(SIM_SYSTEM)
    server = launch("-v", "1", "-sim", "-cfg", config)
    assert server.command("init") == (True, "OK")
    assert server.command("state") == (True, "LOADED")

    config.write_text(SIM_SYSTEM + 'DET.CLDC1.NAME "unterminated\n')
    ok, text = server.command("init")
    assert not ok
    assert text.startswith("failed to set DET.SYSCFG - "), text
    # The system in force still builds, goes online and off again.
    assert server.command("online") == (True, "OK")
    assert server.command("state") == (True, "ONLINE")
    assert server.command("init") == (False, "system is already in operational state")
    assert server.command("off") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
