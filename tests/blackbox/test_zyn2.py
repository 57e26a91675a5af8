"""The basic-module demo seen from a client: config/zyndcsDemoZyn2.cfg builds
one module of each analog variant, goes online in simulation and answers
every DET.ZYNII keyword through "setup" and "status"; a simulated filter is
stored as the bandwidth the board picks; index, value and variant rules
reach the client with the module prefix; the output switch and the
detector configuration's init file work; the server stays up throughout.
The same demo on the stand-in second-generation front-end server with the
basic-module firmware behind it: settings, readings and the module report
come from the firmware, and "cldc enable"/"cldc disable" switch the
modules' outputs by procedure call."""

import itertools
import os
import shutil

import pytest

import zyndcsclient as zc
from conftest import demo_online, status, take_online

DEMO = "zyndcsDemoZyn2"


@pytest.fixture
def online(launch, workdir):
    server = demo_online(launch, workdir, DEMO)
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def set_key(server, key, value):
    return server.command(f"setup {key} {value}")


# Every status keyword of the family, with what a fresh module answers.
STATUS_KEYS = [
    ("NAME", '"Basic module SS"', '"Basic module DS"'),
    ("SPEC", '"ZYNII-SS"', '"ZYNII-DS"'),
    ("DEVIDX", "1", "1"),
    ("BOARDID", "0", "1"),
    ("ROUTE", '"2"', '"5,2"'),
    ("FITS", "T", "T"),
    ("INITFILE2", '""', '""'),
    ("RSTFILE8", '""', '""'),
    ("REGFILE", '""', '""'),
    ("STATUS", '"disabled"', '"disabled"'),
    ("AUTOENA", "F", "F"),
    ("PA", "0.000000", "0.000000"),
    ("PATEL", "0.000000", "0.000000"),
    ("PAPOS", "0.000000", "0.000000"),
    ("PANEG", "0.000000", "0.000000"),
    ("TEL1", "3.300000", "0.000000"),
    ("TEL3", "6.500000", "3.300000"),
    ("AQOFFSET1", "0.000000", "0.000000"),
    ("AQGAIN2", "1.000000", "1.000000"),
    ("AQFILTER1", "1.000E+06", "1.000E+06"),
    ("AQSHORT1", "F", "F"),
    ("AQCANCEL2", "F", "F"),
    ("AQCROSS", "F", "F"),
    ("AQBYPASS1", "F", "F"),
    ("MON1.ENA", "T", "T"),
    ("MON2.INVERT", "F", "F"),
    ("MON3.SIGNAL", "0", "0"),
    ("MON4.NAME", '"Signal-0"', '"Signal-0"'),
]


def test_every_keyword_answers_on_both_variants(online):
    for key, single, dual in STATUS_KEYS:
        assert status(online, f"DET.ZYNII1.{key}") == single, key
        assert status(online, f"DET.ZYNII2.{key}") == dual, key
    assert status(online, "DET.ZYNII1") == '"disabled"'
    # The init file of the detector configuration, resolved.
    assert status(online, "DET.ZYNII1.INITFILE1").endswith('zyndcsDemoZyn2.ini"')


def test_setup_round_trips_and_simulated_filters(online):
    cases = [
        ("DET.ZYNII1.AQFILTER1", "700000", "DET.ZYNII1.AQFILTER1", "5.000E+05"),
        ("DET.ZYNII2.AQFILTER2", "7000000", "DET.ZYNII2.AQFILTER2", "1.000E+07"),
        ("DET.ZYNII1.AQGAIN2", "2.5", "DET.ZYNII1.AQGAIN2", "2.500000"),
        ("DET.ZYNII2.AQOFFSET2", "-0.25", "DET.ZYNII2.AQOFFSET2", "-0.250000"),
        ("DET.ZYNII1.AQOFFSET2", "1", "DET.ZYNII1.AQOFFSET2", "0.000000"),  # not this variant's
        ("DET.ZYNII1.PA", "1.5", "DET.ZYNII1.PATEL", "1.500000"),
        ("DET.ZYNII1.PA", "1.5", "DET.ZYNII1.TEL9", "1.500000"),
        ("DET.ZYNII2.PAPOS", "4", "DET.ZYNII2.TEL13", "4.000000"),
        ("DET.ZYNII2.AQCROSS", "T", "DET.ZYNII2.AQCROSS", "T"),
        ("DET.ZYNII1.AQSHORT2", "T", "DET.ZYNII1.AQSHORT2", "T"),
        ("DET.ZYNII1.MON3.SIGNAL", "7", "DET.ZYNII1.MON3.NAME", '"Signal-7"'),
        ("DET.ZYNII2.MON1.INVERT", "T", "DET.ZYNII2.MON1.INVERT", "T"),
        ("DET.ZYNII1.AUTOENA", "T", "DET.ZYNII1.AUTOENA", "T"),
        ("DET.ZYNII2.FITS", "F", "DET.ZYNII2.FITS", "F"),
        ("DET.ZYNII.AQGAIN1", "3", "DET.ZYNII2.AQGAIN1", "3.000000"),  # every module
    ]
    for key, value, read, want in cases:
        assert set_key(online, key, value) == (True, "OK"), key
        assert status(online, read) == want, (key, read)


def test_output_switch(online):
    assert set_key(online, "DET.ZYNII2.ENABLE", "T") == (True, "OK")
    assert status(online, "DET.ZYNII2.STATUS") == '"enabled"'
    assert status(online, "DET.ZYNII1.STATUS") == '"disabled"'
    assert set_key(online, "DET.ZYNII.ENABLE", "F") == (True, "OK")
    assert status(online, "DET.ZYNII2") == '"disabled"'
    ok, reply = set_key(online, "DET.ZYNII.ENABLE", "maybe")
    assert not ok and "invalid parameter value" in reply


def test_refusals_reach_the_client_and_change_nothing(online):
    cases = [
        ("setup DET.ZYNII1.INITFILE9 x", "ZYN2 1 - index out of range [1, 8]"),
        ("setup DET.ZYNII2.AUTOENA x", "ZYN2 2 - invalid parameter value"),
        ("setup DET.ZYNII1.AQGAIN3 1", "ZYN2 1 - index out of range [1, 2]"),
        ("setup DET.ZYNII1.AQFILTER1 nan", "ZYN2 1 - invalid parameter value"),
        ("setup DET.ZYNII1.MON5.ENA T", "ZYN2 1 - index out of range [1, 4]"),
        ("status DET.ZYNII1.TEL21", "index out of range [1, 20]"),
        ("status DET.ZYNII3.NAME", "DET.ZYNIIi index out of range"),
        # No sequencer to load a program into, whatever names it.
        ("setup DET.SEQ1.PRGFILE zyndcsDemo.seq", "no sequencer module configured"),
        ("ldseq zyndcsDemo.seq", "no sequencer module configured"),
        ("ldseq 1 zyndcsDemo.seq", "no sequencer module configured"),
    ]
    for command, text in cases:
        ok, reply = online.command(command)
        assert not ok, command
        assert text in reply, (command, reply)
    assert online.command("ldseq zyndcsDemo.seq") == (False, "no sequencer module configured")
    assert status(online, "DET.ZYNII2.AUTOENA") == "F"
    assert status(online, "DET.ZYNII1.AQGAIN1") == "1.000000"
    assert online.command("ping")[0]


def test_offline_settings_are_kept_for_online(launch, workdir):
    source = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    for suffix in (".cfg", ".det", ".ini"):
        shutil.copy(os.path.join(source, "config", DEMO + suffix), workdir / (DEMO + suffix))
    server = launch("-v", "1", "-sim", "-cfg", workdir / (DEMO + ".cfg"))
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert set_key(server, "DET.ZYNII1.AQFILTER1", "700000") == (True, "OK")
        assert set_key(server, "DET.ZYNII1.REGFILE", "zyndcsDemoZyn2.ini") == (True, "OK")
        assert status(server, "DET.ZYNII1.AQFILTER1") == "7.000E+05"  # stored as given
        assert status(server, "DET.ZYNII1.PATEL") == "0.000000"
        assert status(server, "DET.ZYNII1.MON1.ENA") == "F"
        assert status(server, "DET.ZYNII1.MON1.SIGNAL") == "-1"
        assert set_key(server, "DET.ZYNII1.INITFILE3", "None") == (True, "OK")
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    assert status(server, "DET.ZYNII1.AQFILTER1") == "5.000E+05"  # sent by Enable
    assert status(server, "DET.ZYNII1.MON1.SIGNAL") == "0"


def demo_on_front_end(workdir, port):
    """The demo configuration copied into workdir with its interface moved to
    the stand-in front-end server at `port`: normal operation, protocol level
    2 (the output switch is a procedure there). Returns the system file."""
    source = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    config = os.path.join(os.path.abspath(source), "config")
    for suffix in (".det", ".ini"):
        shutil.copy(os.path.join(config, DEMO + suffix), workdir / (DEMO + suffix))
    values = {"DET.CON.OPMODE": "normal", "DET.DEV1.NAME": f'"127.0.0.1:{port}"', "DET.DEV1.TYPE": "zyn2"}
    lines = []
    with open(os.path.join(config, DEMO + ".cfg")) as demo:
        for line in demo:
            words = line.split()
            key = words[0] if words else ""
            lines.append(f"{key} {values.pop(key)}" if key in values else line.rstrip("\n"))
    assert not values, f"demo configuration lacks {values}"
    lines.append("DET.DEV1.PROTOCOL 2")
    path = workdir / "zyn2fe.cfg"
    path.write_text("\n".join(lines) + "\n")
    return path


def test_over_the_second_generation_interface(launch, workdir, fe2_sim):
    fe = fe2_sim("-fw", "0:ZYNII-SS", "-fw", "1:ZYNII-DS")
    server = take_online(launch("-v", "1", "-cfg", demo_on_front_end(workdir, fe.port)))

    # The firmware answers with what the hardware applied: its bandwidths
    # (one table per variant), the preamplifier reading of its DAC, and
    # channel k of its telemetry reading k + 0.25.
    cases = [
        ("DET.ZYNII1.AQFILTER1", "700000", "DET.ZYNII1.AQFILTER1", "5.000E+05"),
        ("DET.ZYNII2.AQFILTER2", "700000", "DET.ZYNII2.AQFILTER2", "1.000E+06"),
        ("DET.ZYNII1.PA", "1.5", "DET.ZYNII1.PATEL", "1.500000"),
        ("DET.ZYNII2.MON2.SIGNAL", "3", "DET.ZYNII2.MON2.SIGNAL", "3"),
    ]
    for key, value, read, want in cases:
        assert set_key(server, key, value) == (True, "OK"), key
        assert status(server, read) == want, (key, read)
    assert status(server, "DET.ZYNII2.TEL19") == "18.250000"

    ok, report = server.command("modinfo")
    assert ok, report
    for module, name, channels in ((1, "Basic module SS", 11), (2, "Basic module DS", 19)):
        lines = report.split(f"ZYNII {module} ({name}):\n", 1)[1].splitlines()
        block = list(itertools.takewhile(lambda line: line.startswith("  "), lines))
        listed = [line.strip() for line in block if line.startswith("  CH")]
        assert listed == [f"CH{k}: {k + 0.25:.6f} V" for k in range(channels)], block

    for command, state in (("cldc enable", '"enabled"'), ("cldc disable", '"disabled"')):
        assert server.command(command) == (True, "OK"), command
        assert status(server, "DET.ZYNII1.STATUS") == state
        assert status(server, "DET.ZYNII2.STATUS") == state
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0

    # What reached the firmware: the filter requests of each variant, and
    # the outputs on and off on both modules.
    log = fe.stop()
    answered = [line for line in log if " channel 1 code 0x" in line and "status 0x00000000" in line]
    for module, kind, filter_code in ((0, "ZYNII-SS", "0x10020009"), (1, "ZYNII-DS", "0x10040009")):
        codes = [line.split(" code ")[1].split()[0] for line in answered if f"{kind} module {module} " in line]
        assert filter_code in codes, (kind, codes)
        switches = [code for code in codes if code in ("0x00090002", "0x00090003")]
        # (going off at the exit switches the outputs off once more)
        assert switches[:2] == ["0x00090002", "0x00090003"], (kind, switches)
        assert set(switches[2:]) <= {"0x00090003"}, (kind, switches)
