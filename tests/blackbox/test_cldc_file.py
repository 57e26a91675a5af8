"""The demo detector's voltage configuration file seen from outside: the
simulated demo builds and goes online with config/zyndcsDemo.v, a voltage file
set while online is taken, and a bad one is refused with its reason while the
server carries on. (The binary register port answers no register reads yet;
the voltages that reach the simulated board are read back over the link by
the unit test DemoVoltages in tests/unit/core/zyndcsSrvSetupCldc_test.cpp.)"""

import os
import shutil

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def demo_copy(workdir):
    """The demo configuration and its files, in a directory of the test."""
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemo."):
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    return workdir / "zyndcsDemo.cfg"


def test_demo_goes_online_with_its_voltage_file_and_refuses_a_bad_one(launch, workdir):
    cfg = demo_copy(workdir)
    server = launch("-v", "1", "-sim", "-cfg", cfg)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)

    (workdir / "other.v").write_text("DET.CLDC.DC2 1.5;\nDET.CLDC.DCOFF NaN;\n")
    assert server.command("setup DET.CLDC1.FILE other.v") == (True, "OK")
    (workdir / "bad.v").write_text("# two statements\nDET.CLDC.DC1 1;\nDET.CLDC.DCGN2 0;\n")
    assert server.command("setup DET.CLDC1.FILE bad.v") == (
        False, "failed to set DET.CLDC1.FILE - invalid gain (zero) - line 3")
    assert server.command("setup DET.CLDC1.FILE zyndcsDemo.v") == (True, "OK")
    assert server.command("state") == (True, "ONLINE")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
