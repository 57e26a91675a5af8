"""The AO camera demo seen from a client: config/zyndcsDemoAo.cfg builds a
standard AO head with its sequencer and clock/bias board on one board, goes
online in simulation and answers its DET.AO keywords through "setup" and
"status" with the texts of the keyword table; register writes made through
the engineering access show in the head's delays; "aogain" sets one
quadrant's high voltage on the linked board; a gain on all quadrants
leaves an uncalibrated quadrant's voltage alone; the image size keywords and
the binning reach the head; an exposure is refused while no head has its
data link on; the server stays up throughout."""

import pytest

from conftest import demo_online, status

# No instrument environment: the password file comes from the configuration.
NO_INS = {"INS_ROOT": None, "INS_USER": None}


@pytest.fixture
def online(launch, workdir):
    server = demo_online(launch, workdir, "zyndcsDemoAo", env=NO_INS)
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def refused(server, command, text):
    ok, reply = server.command(command)
    assert not ok, reply
    assert reply.endswith(text), reply


def test_keyword_table_both_directions(online):
    # Values that do not parse or lie outside a table's ranges.
    for command, text in [
        ("setup DET.AO1.MASTER t", "AO camera 1 - invalid parameter value"),
        ("setup DET.AO1.INITFILE9 zyndcsDemoAo.det", "AO camera 1 - index out of range [1, 8]"),
        ("setup DET.AO1.QUAD5.HVCAL2 35.5", "AO camera 1 - invalid quadrant"),
        ("setup DET.AO1.QUAD1.HVCAL4 35.5", "AO camera 1 - invalid calibarion point index"),
        ("setup DET.AO1.QUAD1.EQSLOPE 0", "AO camera 1 - out of range"),
        ("setup DET.AO1.QUAD3.HVDCNUM 65", "AO camera 1 - bias index of range [1, 64]"),
        ("setup DET.AO1.GAIN 2001", "AO camera 1 - gain out of range [1,2000]"),
        ("setup DET.AO1.DELAY0 5", "AO camera 1 - delay index out of range [1, 16]"),
        ("status DET.AO1.DELAY43", "index out of range [1, 16]"),
        ("status DET.AO1.QUAD1.HVCAL4", "invalid calibration point index"),
    ]:
        refused(online, command, text)

    assert online.command("setup DET.AO1.QUAD.HVCAL2 35.5") == (True, "OK")
    for q in range(1, 5):
        assert status(online, f"DET.AO1.QUAD{q}.HVCAL2") == "35.500"
    assert online.command("setup DET.AO1.AFEDELAY 20") == (True, "OK")
    assert status(online, "DET.AO1.AFEDELAY") == "4"
    assert online.command("setup DET.AO1.QUAD3.HVDCNUM 12") == (True, "OK")
    assert status(online, "DET.AO1.QUAD3.HVDCNUM") == "12"
    assert online.command("setup DET.AO1.INITFILE2 zyndcsDemoAo.det") == (True, "OK")
    assert status(online, "DET.AO1.INITFILE2").endswith('zyndcsDemoAo.det"')
    assert online.command("setup DET.AO1.INITFILE2 None") == (True, "OK")
    assert status(online, "DET.AO1.INITFILE2") == '""'

    # The default setup's data link and the demo's gain model.
    assert status(online, "DET.AO1.DATALINK") == "T"
    assert status(online, "DET.AO1.QUAD2.HVCAL3") == "4.000"
    assert status(online, "DET.AO1.REGFILE") == '""'
    assert online.command("setup DET.AO1.DELAY5 150") == (True, "OK")
    assert status(online, "DET.AO1.DELAY5") == "150"


def test_register_writes_show_in_the_delays(online):
    assert online.command("login engineer zyn-demo") == (True, "OK")
    steps = [
        (["wraddr 2 0xA203 0x00120A0B"], {7: "11", 8: "18"}),
        (["wraddr 2 0xA20C 0x0000027F"], {25: "15"}),
        (["wraddr 2 0xA601 0x00F29590", "wraddr 2 0xA600 0"], {30: "0", 31: "0", 32: "0", 33: "0"}),
        (["wraddr 2 0xA600 2"], {30: "21", 31: "10", 32: "21", 33: "10"}),
    ]
    for commands, delays in steps:
        for command in commands:
            assert online.command(command) == (True, "OK")
        for n, value in delays.items():
            assert status(online, f"DET.AO1.DELAY{n}") == value, (commands, n)


def test_quadrant_gain_and_image_size(online):
    assert online.command("login engineer zyn-demo") == (True, "OK")
    assert online.command("aogain 1 2 100") == (True, "OK")
    # 40 dB on the model 3 V / 4 V: 3.631 V on the quadrant's DC channel 3.
    assert float(status(online, "DET.CLDC1.DC3")) == pytest.approx(3.631, abs=0.01)
    assert status(online, "DET.AO1.GAIN") == "1", "one quadrant leaves the head's gain"
    refused(online, "aogain 3 2 100", "AO camera index out of range [0,1]")
    refused(online, "aogain 2 100", "AO camera index out of range [0,1]")
    refused(online, "aogain 1 5 100", "AO camera 1 - invalid quadrand")
    refused(online, "aogain 1", "missing parameter")
    refused(online, "aogain -module 1 2", "missing parameter")
    assert online.command("aogain -module 1 3 10") == (True, "OK")
    assert float(status(online, "DET.CLDC1.DC5")) == pytest.approx(3.0, abs=0.01)

    assert online.command("setup DET.AO1.GAIN 10") == (True, "OK")
    assert status(online, "DET.AO1.GAIN") == "10"

    assert online.command("setup DET.AO1.NX 120") == (True, "OK")
    assert status(online, "DET.AO1.NX") == "120"
    assert status(online, "DET.AO1.NY") == "240"
    refused(online, "setup DET.AO1.NX 121 DET.AO1.NY 241", "AO camera 1 - number of pixels is not a multiple of 2")
    assert status(online, "DET.AO1.NX") == "120"


def test_gain_leaves_an_uncalibrated_quadrant_out(online):
    # Quadrant 4 loses its model (V3 = V2); its channel is DC7 of the board.
    assert online.command("setup DET.AO1.GAIN 1") == (True, "OK")
    v1 = status(online, "DET.CLDC1.DC7")
    assert online.command("setup DET.AO1.QUAD4.HVCAL3 3") == (True, "OK")
    assert online.command("setup DET.AO1.GAIN 100") == (True, "OK")
    assert status(online, "DET.AO1.GAIN") == "100"
    # 40 dB on the model 3 V / 4 V for the others.
    for channel in ("DC1", "DC3", "DC5"):
        assert float(status(online, f"DET.CLDC1.{channel}")) == pytest.approx(3.631, abs=0.01), channel
    assert status(online, "DET.CLDC1.DC7") == v1
    # Named alone, the uncalibrated quadrant is refused.
    assert online.command("login engineer zyn-demo") == (True, "OK")
    refused(online, "aogain 1 4 100", "AO camera 1 - illegal gain conversion")
    assert status(online, "DET.CLDC1.DC7") == v1


def test_binning_resizes_the_head(online):
    # The head shows the sequencer's window divided by the binning; a size
    # named for the head in the same setup stands.
    assert online.command("setup DET.SEQ1.WIN.NX 200 DET.SEQ1.WIN.NY 100") == (True, "OK")
    assert (status(online, "DET.AO1.NX"), status(online, "DET.AO1.NY")) == ("200", "100")
    for command, size in [
        ("setup DET.BINX 2", ("100", "100")),
        ("setup DET.BINY 4 DET.AO1.NX 64", ("64", "25")),
        ("setup DET.BINX 1 DET.BINY 1", ("200", "100")),
    ]:
        assert online.command(command) == (True, "OK"), command
        assert (status(online, "DET.AO1.NX"), status(online, "DET.AO1.NY")) == size, command
    # A binning whose size the head refuses leaves the size it had.
    refused(online, "setup DET.BINX 8 DET.BINY 3", "AO camera 1 - number of pixels is not a multiple of 2")
    assert (status(online, "DET.AO1.NX"), status(online, "DET.AO1.NY")) == ("200", "100")
    assert online.command("state") == (True, "ONLINE")


def test_exposure_needs_a_data_link(online):
    assert online.command("setup DET.AO1.DATALINK F") == (True, "OK")
    refused(online, "start", "cannot start exposure - AO-datalink not enabled")
    assert status(online, "DET.AO1.DATALINK") == "F"
    assert online.command("state") == (True, "ONLINE")
