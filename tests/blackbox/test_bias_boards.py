"""The bias generator, firmware bias and clock boards seen from a client: a
simulated link carrying one board of each kind builds, goes online and
answers their keywords; values outside a board's limits, indexes outside its
tables and values that do not parse are refused with the board's text,
nothing changes and the server stays up; it ends without leaving a process."""

import os

import pytest

from conftest import status, system_online

# VIDAR, DADI, B24, C20B20 and C24 boards behind one simulated link.
BOARDS_SYSTEM = (
    'DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.SPEC VIDAR2\nDET.CLDC1.MAXDC 64\n"
    "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 2\nDET.CLDC2.SPEC DADI\nDET.CLDC2.MAXDC 32\n"
    "DET.CLDC3.DEVIDX 1\nDET.CLDC3.BOARDID 3\nDET.CLDC3.SPEC B24\nDET.CLDC3.MAXDC 28\n"
    "DET.CLDC4.DEVIDX 1\nDET.CLDC4.BOARDID 4\nDET.CLDC4.SPEC C20B20\nDET.CLDC4.MAXDC 25\n"
    "DET.CLDC5.DEVIDX 1\nDET.CLDC5.BOARDID 5\nDET.CLDC5.SPEC C24\n"
)


@pytest.fixture
def online(launch, workdir):
    server = system_online(launch, workdir, "boards", BOARDS_SYSTEM)
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    with pytest.raises(ProcessLookupError):
        os.kill(server.pid, 0)


def test_every_board_kind_goes_online_with_its_defaults(online):
    cases = [
        ("DET.CLDC1.HVGU", "9.500"),
        ("DET.CLDC1.HVGL", "1.000"),
        ("DET.CLDC1.DCNM1", '"LB_VOD12"'),
        ("DET.CLDC2.DCNM1", '"IBIASP_BIAS_TOP"'),
        ("DET.CLDC3.DCNM21", '"Bipolar_B5_CH0"'),
        ("DET.CLDC4.DCNM21", '"CLK_BANK1"'),
        ("DET.CLDC4.DC21", "3.000"),
        ("DET.CLDC5.DCNM5", '"FAST_B0_LOW"'),
        ("DET.CLDC5.CURRT5", "0.000"),
    ]
    for key, want in cases:
        assert status(online, key) == want, key
    assert online.command("state") == (True, "ONLINE")


def test_a_b24_pair_is_stored_together(online):
    assert status(online, "DET.CLDC3.DC27") != "3.000"
    assert online.command("setup DET.CLDC3.DC3 3.0") == (True, "OK")
    assert status(online, "DET.CLDC3.DC3") == "3.000"
    assert status(online, "DET.CLDC3.DC27") == "3.000"
    assert status(online, "DET.CLDC3.CURRT3") == "0.000"
    # The C20B20 board has no pairs: its entry 3 stands alone.
    assert online.command("setup DET.CLDC4.DC3 2.5") == (True, "OK")
    assert status(online, "DET.CLDC4.DC3") == "2.500"
    assert status(online, "DET.CLDC4.DC23") != "2.500"


def refusal(command, text):
    """The reply a refused command gets: the server names the keyword."""
    verb, key = command.split()[:2]
    return f"failed to {'set' if verb == 'setup' else 'retrieve'} {key} - {text}"


def check_refusals(server, cases):
    for command, text, key in cases:
        before = status(server, key)
        assert server.command(command) == (False, refusal(command, text)), command
        assert server.command("ping") == (True, "OK"), command
        assert status(server, key) == before, command


# (command, the board's refusal text, a keyword whose answer must not change)
REFUSED = [
    ("setup DET.CLDC1.DC1 31", "bias voltage 0 LB_VOD12 out of range [0.0000, 30.0000] - 31.0000",
     "DET.CLDC1.DC1"),
    ("setup DET.CLDC3.DC5 -1", "bias 4 Unipolar_B1_CH0 out of range [0.0000, 5.0000] - -1.0000",
     "DET.CLDC3.DC5"),
    ("setup DET.CLDC4.DC21 6.0", "bias 20 CLK_BANK1 out of range [2.0000, 5.0000] - 6.0000",
     "DET.CLDC4.DC21"),
    ("setup DET.CLDC3.DC29 1.0", "dc voltage index out of range [1, 28]", "DET.CLDC3.DC28"),
    ("setup DET.CLDC1.HVGU volts", "invalid parameter value", "DET.CLDC1.HVGU"),
    ("setup DET.CLDC2.DC1 99", "bias 0 IBIASP_BIAS_TOP out of range [0.0000, 24.0000] - 99.0000",
     "DET.CLDC2.DC1"),
    ("setup DET.CLDC3.DC3 nan", "invalid parameter value", "DET.CLDC3.DC3"),
    ("setup DET.CLDC1.DC1 inf", "invalid parameter value", "DET.CLDC1.DC1"),
    ("setup DET.CLDC2.DC1 1e400", "invalid parameter value", "DET.CLDC2.DC1"),
    ("setup DET.CLDC1.HVGU -inf", "invalid parameter value", "DET.CLDC1.HVGU"),
    ("setup DET.CLDC4.DC0 1", "dc voltage index out of range [1, 25]", "DET.CLDC4.DC1"),
    ("setup DET.CLDC1.DC65 1", "dc voltage index out of range [1, 64]", "DET.CLDC1.DC64"),
    ("status DET.CLDC3.CURRT0", "bias channel number out of range", "DET.CLDC3.DC1"),
    ("status DET.CLDC3.CURRT29", "invalid bias-channel index", "DET.CLDC3.DC28"),
    ("status DET.CLDC4.CURRT26", "invalid bias-channel index", "DET.CLDC4.DC25"),
    ("status DET.CLDC5.CURRT45", "invalid bias-channel index", "DET.CLDC5.DC44"),
]


def test_refused_values_change_nothing_and_the_server_stays_up(online):
    check_refusals(online, REFUSED)
    assert online.command("state") == (True, "ONLINE")


# The clock board's keywords carry their index on the last part of the
# name (MON.NAME1, FBANK.LIMIT2).
C24_REFUSED = [
    ("setup DET.CLDC5.FBANK.LIMIT5 0.5", "index out of range [1, 4]", "DET.CLDC5.FBANK.LIMIT4"),
    ("setup DET.CLDC5.SCLK.RELIMIT9 0.5", "index out of range [1, 8]", "DET.CLDC5.SCLK.RELIMIT8"),
    ("setup DET.CLDC5.FBANK.LIMIT1 high", "invalid parameter value", "DET.CLDC5.FBANK.LIMIT1"),
    ("setup DET.CLDC5.MON.ENA1 X", "invalid parameter value", "DET.CLDC5.MON.ENA1"),
    ("setup DET.CLDC5.PBANK.SOURCE1 two", "invalid parameter value", "DET.CLDC5.PBANK.SOURCE1"),
    ("status DET.CLDC5.MON.NAME5", "index out of range [1, 4]", "DET.CLDC5.MON.NAME4"),
]


def test_clock_board_keywords_by_their_index(online):
    cases = [
        ("DET.CLDC5.MON.NAME1", '"Signal-0"'),
        ("DET.CLDC5.MON.ENA1", "T"),
        ("DET.CLDC5.MON.SIGNAL1", "0"),
        ("DET.CLDC5.PBANK.SOURCE2", "1"),
        ("DET.CLDC5.FBANK.ENA4", "T"),
    ]
    for key, want in cases:
        assert status(online, key) == want, key
    check_refusals(online, C24_REFUSED)
    # A bank enable that is neither T nor F is ignored, not refused.
    assert online.command("setup DET.CLDC5.PBANK.ENA1 X") == (True, "OK")
    assert status(online, "DET.CLDC5.PBANK.ENA1") == "T"
    assert online.command("setup DET.CLDC5.FBANK.LIMIT2 0.5") == (True, "OK")
    assert status(online, "DET.CLDC5.FBANK.LIMIT2") == "0.500000"
    # A setting reaches the port its index names, and only that one.
    assert online.command("setup DET.CLDC5.MON.SIGNAL2 3") == (True, "OK")
    assert status(online, "DET.CLDC5.MON.NAME2") == '"Signal-3"'
    assert status(online, "DET.CLDC5.MON.NAME1") == '"Signal-0"'


def test_entry_index_on_the_first_part_still_names_one_entry(online):
    # DC3.MARGIN carries its index before the last part: entry 3 changes,
    # its neighbours (and every board but the one named) keep their margin.
    before = {key: status(online, key) for key in ("DET.CLDC5.DC4.MARGIN", "DET.CLDC3.DC3.MARGIN")}
    assert online.command("setup DET.CLDC5.DC3.MARGIN 0.25") == (True, "OK")
    assert status(online, "DET.CLDC5.DC3.MARGIN") == "0.250"
    assert before["DET.CLDC5.DC4.MARGIN"] != "0.250"
    for key, value in before.items():
        assert status(online, key) == value, key
    check_refusals(online, [("setup DET.CLDC5.DC45.MARGIN 0.25", "dc voltage index out of range [1, 44]",
                             "DET.CLDC5.DC44.MARGIN")])
