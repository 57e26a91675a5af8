"""The "tsu" command on a system with a second-generation interface: the
server reaches the stand-in front-end server zynbFe2Sim over loopback,
goes online without simulation, drives the time-stamp unit, and recovers
after the front-end server was lost and came back on the same port."""

import pytest


@pytest.fixture
def front_end(fe2_sim):
    """A two-board zynbFe2Sim on 127.0.0.1; port 0 asks for a free one."""
    return lambda port=0: fe2_sim("-boards", "2", port=port)


def system_cfg(workdir, ports):
    lines = []
    for i, port in enumerate(ports, start=1):
        lines += [f'DET.DEV{i}.NAME "127.0.0.1:{port}"', f"DET.DEV{i}.TYPE zyn2"]
    lines += ["DET.CLDC1.DEVIDX 1", "DET.CLDC1.ROUTE 2"]
    path = workdir / "zyn2.cfg"
    path.write_text("\n".join(lines) + "\n")
    return path


def test_tsu_on_one_interface(launch, workdir, front_end):
    fe = front_end()
    server = launch("-cfg", system_cfg(workdir, [fe.port]))
    assert server.command("online") == (True, "OK")
    assert server.command("tsu cvt 1.5") == (True, "sec = 1, nsec = 0x000000001DCD6500")
    for cmd in ("tsu start", "tsu stop", "tsu trigger", "tsu start at 12.25", "tsu start now", "tsu 1 stop"):
        assert server.command(cmd) == (True, "OK"), cmd
    ok, text = server.command("tsu config")
    assert ok
    assert [line.split(" = ")[0] for line in text.split("\n")] == [
        "start_sec", "start_nsec", "start", "period_sec", "period_nsec", "period", "nshot", "status"]
    for cmd, answer in (("tsu foo", "invalid TSU function"),
                        ("tsu start soon", "invalid TSU command"),
                        ("tsu start at", "missing parameter value"),
                        ("tsu start at 1 1000000000", "invalid parameter value"),
                        ("tsu start in -1", "invalid parameter value"),
                        ("tsu cvt many", "invalid parameter value"),
                        ("tsu cvt", "invalid parameter value"),
                        ("tsu 7 stop", "device index out of range [0,1]"),
                        ("tsu", "missing parameter")):
        assert server.command(cmd) == (False, answer), cmd
    assert server.command("setup DET.DEV1.PROTOCOL 1") == (True, "OK")
    assert server.command("tsu cvt 1.5") == (True, "sec = 1, nsec = 0x00001DCD65000000")
    for cmd in ("tsu start", "tsu trigger", "tsu start in 2", "tsu stop"):
        assert server.command(cmd) == (True, "OK"), cmd


def test_two_interfaces_start_together(launch, workdir, front_end):
    a, b = front_end(), front_end()
    server = launch("-cfg", system_cfg(workdir, [a.port, b.port]))
    assert server.command("online") == (True, "OK")
    assert server.command("setup DET.DEV1.PROTOCOL 1") == (True, "OK")
    assert server.command("setup DET.DEV2.PROTOCOL 1") == (True, "OK")
    assert server.command("tsu start") == (True, "OK")
    assert server.command("tsu 3 stop") == (False, "device index out of range [0,2]")
    ok1, one = server.command("tsu 1 config")
    ok2, two = server.command("tsu 2 config")
    assert ok1 and ok2
    start = lambda text: [l for l in text.split("\n") if l.startswith("start = ")][0]  # noqa: E731
    assert start(one) == start(two)
    assert server.command("tsu stop") == (True, "OK")


def test_lost_front_end_server_and_recovery(launch, workdir, front_end):
    fe = front_end()
    server = launch("-cfg", system_cfg(workdir, [fe.port]))
    assert server.command("online") == (True, "OK")
    port = fe.port
    fe.stop()
    ok, text = server.command("tsu stop")
    assert not ok
    assert text
    assert server.command("ping") == (True, "OK")
    again = front_end(port)
    assert again.port == port
    assert server.command("online") == (True, "OK")
    assert server.command("tsu stop") == (True, "OK")
