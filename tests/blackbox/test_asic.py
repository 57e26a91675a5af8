"""The ASIC demo system seen from outside: config/zyndcsDemoAsic.cfg goes
online in simulation with its micro-code uploaded to ASIC 1 through
CRC-checked blocks, answers its DET.SCA keywords, takes readout settings
(the exposure time following the exposure count alone), bias voltages and a
program file, and comes back after standby; its event port names the
micro-code file the ASIC loaded and the packet size of its data interface,
to new clients and after each change."""

import os
import shutil

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
NO_INS = {"INS_ROOT": None, "INS_USER": None}
PASSWORDS = "jnrkdd.uus"  # the demo's login: engineer zyn-demo


def demo_copy(workdir):
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemoAsic.") or name == PASSWORDS:
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    return workdir / "zyndcsDemoAsic.cfg"


def go_online(server):
    with zc.EventClient(server.evt_port) as events:
        ok, reply = server.command("online")
        assert ok, reply
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)


def status(server, key):
    ok, reply = server.command(f"status {key}")
    assert ok, reply
    return reply.split()[-1]


def test_asic_demo_goes_online_and_takes_its_settings(launch, workdir):
    server = launch("-sim", "-cfg", demo_copy(workdir), env=NO_INS)
    assert server.command("ping")[0]
    go_online(server)

    assert status(server, "DET.SCA1.ID") == "1"
    # NRD 3 came with the micro-code's register block.
    assert status(server, "DET.SCA1.NRD") == "3"
    # 64 x 2048 pixel times of 10 us.
    assert status(server, "DET.SCA1.TREAD") == "1.310720"

    # The exposure count alone scales the exposure time.
    one = float(status(server, "DET.SEQ1.EXPTIME"))
    assert one > 0
    for count in (3, 1):
        assert server.command(f"setup DET.SCA1.NEXP {count}") == (True, "OK")
        assert status(server, "DET.SCA1.NEXP") == str(count)
        assert float(status(server, "DET.SEQ1.EXPTIME")) == pytest.approx(count * one, rel=1e-6), count

    cases = [("DET.SCA1.NRD", "4", "4"), ("DET.SCA1.TFOWLER", "70000", "70000")]
    for key, value, answer in cases:
        assert server.command(f"setup {key} {value}") == (True, "OK")
        assert status(server, key) == answer

    for key, value in [("DET.SCA1.TFOWLER", "4294967296"), ("DET.SCA1.NRD", "x"), ("DET.SCA1.PKTSIZE", "4096")]:
        ok, reply = server.command(f"setup {key} {value}")
        assert not ok, key
        assert server.command("ping")[0]
    assert status(server, "DET.SCA1.TFOWLER") == "70000"

    # Bias channel 1 through the clock/bias keywords, read back from its DAC.
    assert server.command("setup DET.CLDC1.DC1 2.5") == (True, "OK")
    assert server.command("login engineer zyn-demo") == (True, "OK")
    ok, reply = server.command("tel dc 1")
    assert ok, reply
    assert reply.startswith("2.500 "), reply
    ok, reply = server.command("setup DET.CLDC1.DC1 3.5")
    assert not ok
    assert server.command("ping")[0]

    assert server.command("setup DET.SEQ1.DIT 10 DET.SEQ1.PRGFILE zyndcsDemoAsic.prg") == (True, "OK")
    # 10 s of frames of 1.31072 s: 7 groups.
    assert status(server, "DET.SCA1.NGRP") == "7"

    assert server.command("standby")[0]
    go_online(server)
    assert status(server, "DET.SCA1.TREAD") == "1.310720"


def event_values(server, names):
    """The values a new event client receives for `names`."""
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: all(any(line.startswith(name + " ") for line in lines) for name in names))
        return {name: next(line[len(name) + 1:] for line in events.lines if line.startswith(name + " "))
                for name in names}


def test_asic_event_values_follow_the_micro_code_and_the_packet_size(launch, workdir):
    config = demo_copy(workdir)
    shutil.copy(workdir / "zyndcsDemoAsic.mcd", workdir / "second.mcd")
    server = launch("-sim", "-cfg", config, env=NO_INS)
    go_online(server)
    names = ["SCA1_mcFile", "SCA1_packetSize"]

    got = event_values(server, names)
    assert got["SCA1_mcFile"].endswith("zyndcsDemoAsic.mcd"), got
    assert got["SCA1_mcFile"] == status(server, "DET.SCA1.MCFILE").strip('"')
    assert got["SCA1_packetSize"] == status(server, "DET.SCA1.PKTSIZE")

    with zc.EventClient(server.evt_port) as listening:
        listening.wait_for(lambda lines: "SYS_readModeUpdate 1" in lines)
        assert server.command("setup DET.SCA1.PKTSIZE 512") == (True, "OK")
        listening.wait_for(lambda lines: "SCA1_packetSize 512" in lines)
    assert event_values(server, names)["SCA1_packetSize"] == "512"

    assert server.command("login engineer zyn-demo") == (True, "OK")
    assert server.command("setup DET.SCA1.MCFILE second.mcd") == (True, "OK")
    got = event_values(server, names)
    assert got["SCA1_mcFile"].endswith("second.mcd"), got
    assert got["SCA1_packetSize"] == "512"
