"""The APD bias board, the AO camera bias board and the ZODU bias generator
seen from a client: one simulated link carrying the three builds and goes
online; the APD channels follow the output switch, the AO board shows its
computed ranges and converts a high voltage to its DAC code, the ZODU
generator converts against its reference; a zero high-voltage gain and
out-of-range values are refused, nothing changes and the server stays up."""

import os

import pytest

from conftest import status, system_online

# APD (4 entries), AOBIAS (28) and ZODU (21) behind one simulated link.
CAMERA_BIAS_SYSTEM = (
    'DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.BOARDID 2\nDET.CLDC1.SPEC APD\nDET.CLDC1.MAXDC 4\n"
    "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 3\nDET.CLDC2.SPEC AOBIAS\nDET.CLDC2.MAXDC 28\n"
    "DET.CLDC3.DEVIDX 1\nDET.CLDC3.BOARDID 4\nDET.CLDC3.SPEC ZODU\nDET.CLDC3.MAXDC 21\n"
)


@pytest.fixture
def online(launch, workdir):
    server = system_online(launch, workdir, "camera-bias", CAMERA_BIAS_SYSTEM)
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    with pytest.raises(ProcessLookupError):
        os.kill(server.pid, 0)


def test_apd_channels_follow_the_output_switch(online):
    for channel in (1, 2):
        assert status(online, f"DET.CLDC1.APDENA{channel}") == "F"
    assert online.command("setup DET.CLDC1.ENABLE T") == (True, "OK")
    for channel in (1, 2):
        assert status(online, f"DET.CLDC1.APDENA{channel}") == "T"
        assert status(online, f"DET.CLDC1.FAULT{channel}") == "F"
    assert status(online, "DET.CLDC1.DCNM2") == '"BIAS0_PRV"'
    assert online.command("setup DET.CLDC1.ENABLE F") == (True, "OK")
    assert status(online, "DET.CLDC1.APDENA1") == "F"


def test_ao_and_zodu_conversions(online):
    assert status(online, "DET.CLDC2.DCRA1") == '"[-7.360, 273.740]"'
    assert status(online, "DET.CLDC2.HVGU") == "9.500"
    assert online.command("setup DET.CLDC2.DC1 100") == (True, "OK")
    assert status(online, "DET.CLDC2.DCX1") == "0x00001872"
    assert status(online, "DET.CLDC3.DCNM21") == '"VHIGH"'
    assert online.command("setup DET.CLDC3.DC1 1.2") == (True, "OK")
    assert status(online, "DET.CLDC3.DCX1") == "0x00007ae1"
    assert online.command("state") == (True, "ONLINE")


def refusal(command, text):
    verb, key = command.split()[:2]
    return f"failed to {'set' if verb == 'setup' else 'retrieve'} {key} - {text}"


# (command, the board's refusal text, a keyword whose answer must not change)
REFUSED = [
    ("setup DET.CLDC2.HVGU 0", "invalid parameter value", "DET.CLDC2.HVGU"),
    ("setup DET.CLDC2.HVGL 0", "invalid parameter value", "DET.CLDC2.HVGL"),
    ("setup DET.CLDC2.DC1 300", "bias voltage VHV-H1 out of range [-7.3600, 273.7400]", "DET.CLDC2.DCX1"),
    ("setup DET.CLDC1.DC2 6.0", "bias 1 BIAS0_PRV out of range [0.0000, 5.0000] - 6.0000", "DET.CLDC1.DC2"),
    ("setup DET.CLDC3.DC2 2.6", "bias voltage VDDA2 out of range [0.0000, 2.5000]", "DET.CLDC3.DCX2"),
    ("status DET.CLDC1.FAULT3", "invalid apd-channel index", "DET.CLDC1.DC1"),
    ("status DET.CLDC1.APDENA0", "invalid apd-channel index", "DET.CLDC1.DC1"),
]


def test_refused_values_change_nothing_and_the_server_stays_up(online):
    for command, text, key in REFUSED:
        before = status(online, key)
        assert online.command(command) == (False, refusal(command, text)), command
        assert online.command("ping") == (True, "OK"), command
        assert status(online, key) == before, command
    assert online.command("state") == (True, "ONLINE")
