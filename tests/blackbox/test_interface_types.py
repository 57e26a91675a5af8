"""Interface kinds seen from outside: the demo system built on a
third-generation interface goes online in simulation, and the data-channel
keywords of a second-generation interface at protocol 1 reach the stand-in
front-end server and are read back from it."""

import os
import re
import shutil

import zyndcsclient as zc
from test_tsu import front_end  # noqa: F401  (fixture)

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def demo_with_interface(workdir, kind, name):
    """The demo system with another first interface, beside copies of the
    files it names (found next to the configuration)."""
    for entry in os.listdir(CONFIG):
        if entry.startswith("zyndcsDemo"):
            shutil.copy(os.path.join(CONFIG, entry), workdir / entry)
    with open(os.path.join(CONFIG, "zyndcsDemo.cfg"), encoding="ascii") as f:
        text = f.read()
    text, types = re.subn(r"(?m)^DET\.DEV1\.TYPE\s+\S+", f"DET.DEV1.TYPE       {kind}", text)
    text, names = re.subn(r'(?m)^DET\.DEV1\.NAME\s+"[^"]*"', f'DET.DEV1.NAME       "{name}"', text)
    assert types == 1 and names == 1
    path = workdir / f"demo-{kind}.cfg"
    path.write_text(text)
    return path


def test_demo_on_a_third_generation_interface_goes_online_in_simulation(launch, workdir):
    config = demo_with_interface(workdir, "zyn2v3", "fe3host:4000")
    server = launch("-v", "1", "-sim", "-cfg", config, cwd=workdir)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        assert server.command("state") == (True, "ONLINE")
        assert server.command("status DET.DEV1.TYPE") == (True, 'DET.DEV1.TYPE "zyn2v3"')
        assert server.command("off") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert "zyndcsSRV: created zyn2v3 interface" in server.stdout_text()


def test_channel_keywords_of_a_procedure_call_interface(launch, workdir, front_end):  # noqa: F811
    fe = front_end()
    config = workdir / "zyn2.cfg"
    config.write_text(f'DET.DEV1.NAME "127.0.0.1:{fe.port}"\nDET.DEV1.TYPE zyn2\n'
                      "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n")
    server = launch("-cfg", config)
    assert server.command("setup DET.DEV1.PROTOCOL 1") == (True, "OK")
    # Offline: kept by the interface, sent when it goes online.
    assert server.command("setup DET.DEV1.CHAN3.SHIFT 2") == (True, "OK")
    assert server.command("online") == (True, "OK")
    assert server.command("setup DET.DEV1.CHAN2.BITS 12") == (True, "OK")
    assert server.command("status DET.DEV1.CHAN2.BITS") == (True, "DET.DEV1.CHAN2.BITS 12")
    assert server.command("status DET.DEV1.CHAN3.SHIFT") == (True, "DET.DEV1.CHAN3.SHIFT 2")
    assert server.command("setup DET.DEV1.CHAN1.SRC3 T") == (True, "OK")
    assert server.command("status DET.DEV1.CHAN1.SRC3") == (True, "DET.DEV1.CHAN1.SRC3 T")
    assert server.command("status DET.DEV1.CHAN1.DROP2") == (True, "DET.DEV1.CHAN1.DROP2 F")
    ok, text = server.command("setup DET.DEV1.CHAN5.BITS 12")
    assert not ok and text.endswith("invalid channel index"), text
    assert server.command("ping") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
