"""The module report ("modinfo") of the simulated demo systems, per module
kind:
- the device demo (config/zyndcsDemoDev.cfg): before "online" the shutter
  and the temperature controller say "offline" (the controller in one line),
  the preamplifier shows its settings; online the shutter shows its status
  register and the controller its state, identity and readings; the groups
  stand in their order, two blank lines apart;
- the temperature controller's faults from $ZYNTEC_SIM_FAULTS: a device
  error shows with its number, instance and parameter, a failing identity
  read shows "no info available" while the readings stay, and the next
  report reads the identity again;
- the basic-module demo lists both basic modules with their supply
  telemetry, the ASIC demo its ASIC module, the AO demo its camera head."""

import os
import re
import shutil

import pytest

import zyndcsclient as zc
from conftest import demo_online, take_online

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
NO_INS = {"INS_ROOT": None, "INS_USER": None}

BOARD = r"  board index: 0x[0-9A-F]{8}\n"
PREAMP = (r"preamp 1 \(Preamplifier 1\): 8 channels, revision 3\n" + BOARD +
          r"  bus-cmd: 0x[0-9A-F]{4}\n    - (no|1 millisecond|10 milliseconds|100 milliseconds) state delay\n"
          r"    - (no )?clock-stretching \(read\)\n    - (no )?clock-stretching \(write\)\n"
          r"    - ACK-signal (ignored|enabled)\n")
NUMBER = r"-?\d+\.\d{3}"
TEC_IDENTITY = r"  type = \d+, serial number = \d+, version \d+\n  firmware \d+ \(build \d+\) <[^>\n]*>\n"
TEC_READINGS = (r"  temperature (regulation not active|not stable|is stable|status unknown)\n"
                rf"  temperature set point: {NUMBER} degC\n  object temperature: {NUMBER} degC\n"
                rf"  heat exchanger: {NUMBER} degC\n  base plate: {NUMBER} degC\n"
                rf"  peltier: {NUMBER} V, {NUMBER} A, {NUMBER} VA\n  driver input: {NUMBER} V\n"
                rf"  medium internal supply: {NUMBER} V\n")


def dev_demo(launch, workdir, env=None):
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemoDev."):
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    server = launch("-sim", "-cfg", workdir / "zyndcsDemoDev.cfg", env=env)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    return server


def modinfo(server):
    ok, text = server.command("modinfo")
    assert ok, text
    return text


def test_device_demo_offline_then_online(launch, workdir):
    server = dev_demo(launch, workdir)
    text = modinfo(server)
    assert re.fullmatch(PREAMP + r"\n\nshutter 1 \(Shutter 1\): offline\n" + BOARD + r"\n\nTEC 1 \(TEC 1\): offline\n",
                        text), text

    take_online(server)
    text = modinfo(server)
    assert re.fullmatch(PREAMP + r"\n\nshutter 1 \(Shutter 1\): status register = 0x[0-9a-f]{8}\n" + BOARD +
                        r"\n\nTEC 1 \(TEC 1\): ready\n" + TEC_IDENTITY + TEC_READINGS, text), text
    assert server.command("state") == (True, "ONLINE")


def test_temperature_controller_faults_stay_in_their_lines(launch, workdir):
    # The base plate (1063) is read only by the status read, the serial
    # number (102) only by the identity read.
    server = dev_demo(launch, workdir, env={"ZYNTEC_SIM_FAULTS": "deverr 130 2 1000 on ?VR0427;error 05 on ?VR0066"})
    take_online(server)
    text = modinfo(server)
    tec = text[text.index("TEC 1 (TEC 1): "):]
    assert re.fullmatch(r"TEC 1 \(TEC 1\): error 130 \(instance 2, param = 1000\)\n"
                        r"  no info available - [^\n]*error 5 - [^\n]*\n" + TEC_READINGS, tec), tec

    tec = modinfo(server)
    tec = tec[tec.index("TEC 1 (TEC 1): "):]
    assert re.fullmatch(r"TEC 1 \(TEC 1\): error 130 \(instance 2, param = 1000\)\n" + TEC_IDENTITY + TEC_READINGS,
                        tec), tec
    assert server.command("state") == (True, "ONLINE")


@pytest.mark.parametrize("demo, pattern", [
    # Both basic modules, each with its supply telemetry.
    ("zyndcsDemoZyn2", r"ZYNII 1 \(Basic module SS\):\n" + BOARD + r"(  [^\n:]+: -?\d+\.\d{6} \S*\n)+"
                       r"\nZYNII 2 \(Basic module DS\):\n" + BOARD + r"(  [^\n:]+: -?\d+\.\d{6} \S*\n)+"),
    ("zyndcsDemoAsic", r"SCA 1 \(Sidecar 1\): [^\n]*\n" + BOARD),
    ("zyndcsDemoAo", r"AO camera 1 \(AO camera\): (OK|OVER-ILLUMIANTION!)\n"
                     r"  board index: 0x[0-9A-F]{8}, REV-\d+, SYNC-(MASTER|SLAVE)\n"),
])
def test_each_demo_lists_its_modules(launch, workdir, demo, pattern):
    server = demo_online(launch, workdir, demo, env=NO_INS)
    text = modinfo(server)
    assert re.search(r"(^|\n\n\n)" + pattern + r"(\n\n|$)", text), text
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
