"""The engineering access commands on the simulated demo system: register
reads and writes along a typed route, the register test, the interface
registers, procedure-call argument checks, word blocks from a file, the
interface diagnostic and the refusals that keep the hardware untouched."""

import re

import zyndcsclient as zc

from test_cldc import NO_INS, demo_copy, online_demo


def engineer(launch, workdir):
    """The demo online, with a logged-in client: the writing words need it."""
    server = online_demo(launch, workdir, NO_INS)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server


def words_of(reply):
    return re.findall(r"0x[0-9a-f]{8}", reply)


def test_register_words_go_out_and_come_back(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    assert server.command("wraddr 2 0x8200 0x1234") == (False, "permission denied - wraddr requires login")
    assert server.command("login engineer zyn-demo") == (True, "OK")
    assert server.command("wraddr 2 0x8200 0x1234") == (True, "OK")
    assert server.command("rdaddr 2 0x8200 1") == (True, "result:\n0x00001234 ")
    assert server.command("rdaddr -dev 1 2   0x8200  1") == (True, "result:\n0x00001234 ")

    ok, reply = server.command("rdaddr 5 2 0x4000 500")
    assert ok, reply
    assert reply.startswith("result:\n")
    assert len(words_of(reply)) == 128
    assert reply.count("\n") == 32

    assert server.command("testaddr 5 2 0x4000 16") == (True, "OK")


def test_register_commands_refuse_bad_lists(launch, workdir):
    server = engineer(launch, workdir)
    seventeen = " ".join(["5"] * 17)
    cases = [
        ("rdaddr 0x100 8", "no header specified"),
        ("rdaddr 2 5", "no data specified"),
        ("rdaddr 2 0x100 0", "no data specified"),
        ("rdaddr 2 0x100 -4", "no data specified"),
        (f"rdaddr {seventeen} 2 0x100 1", "too large header"),
        ("rdaddr dev2 2 0x100 1", "invalid device index"),
        ("rdaddr", "invalid command line"),
        ("wraddr 2 0x8200 1 zz 3", "invalid number <zz>"),
        (f"wraddr {seventeen} 2 0x100 1", "invalid route - too large header"),
        ("wraddr 2 0 1", "invalid address (0x00000000)"),
        ("testaddr 2 0x8200 0", "no data specified"),
        ("testaddr 2 0x8200 8193", "too many data words (at most 8192)"),
        ("testaddr 0x8200 4", "no header specified"),
        ("ior foo 0x10", "invalid destination"),
        ("ior cfg xyz", "syntax error"),
        ("iow cfg 4", "missing parameter"),
        ("rpc 1 0", "missing argument"),
        ("rpc 1 0 -MON_THR", "no valid payload size"),
        ("rpc 1 0 5 -1", "no valid payload size"),
        ("rpc 1 0 5 65537", "no valid payload size"),
        ("iotest", "the i/o-test can only be executed in the core-shell!"),
        ("checkdev", "cannot query device - system must be in LOADED-state"),
        ("task dev3 x.py", "device 3 is not defined"),
    ]
    for line, text in cases:
        assert server.command(line) == (False, text), line
    # Nothing of the refused writes reached the board.
    assert server.command("wraddr 2 0x8200 7") == (True, "OK")
    assert server.command("wraddr 2 0x8200 1 zz 3") == (False, "invalid number <zz>")
    assert server.command("rdaddr 2 0x8200 1") == (True, "result:\n0x00000007 ")


def test_unknown_address_fails_with_the_interface_text_and_the_server_goes_on(launch, workdir):
    server = engineer(launch, workdir)
    ok, reply = server.command("rdaddr 2 0x7777 1")
    assert not ok
    assert reply.startswith("read failed - "), reply
    assert server.command("wraddr 2 0x8201 5") == (True, "OK")
    assert server.command("rdaddr 2 0x8201 1") == (True, "result:\n0x00000005 ")


def test_interface_local_register_reads_in_both_notations(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    ok, reply = server.command("ior local 0x10")
    assert ok, reply
    m = re.fullmatch(r"result: 0x([0-9a-f]{8}) \((-?\d+)\)", reply)
    assert m, reply
    assert int(m.group(1), 16) == int(m.group(2)) & 0xFFFFFFFF


def test_ld_writes_every_block_or_nothing(launch, workdir):
    server = engineer(launch, workdir)
    good = workdir / "good.ld"
    good.write_text("# two blocks\n2 0x8200 0x11 !\n2 0x8201\n   0x22 # trailing comment\n")
    assert server.command(f"ld {good}") == (True, "OK")
    assert server.command("rdaddr 2 0x8200 1") == (True, "result:\n0x00000011 ")
    assert server.command("rdaddr 2 0x8201 1") == (True, "result:\n0x00000022 ")

    bad = workdir / "bad.ld"
    bad.write_text("2 0x8200 0x33 !\n2 0x8201 0x4x4\n")
    assert server.command(f"ld {bad}") == (False, "invalid number <0x4x4>")
    assert server.command("rdaddr 2 0x8200 1") == (True, "result:\n0x00000011 ")

    missing = workdir / "missing.ld"
    assert server.command(f"ld {missing}") == (False, f"unable to open file <{missing}> - No such file or directory")


def test_checkdev_reports_an_idle_interface_and_leaves_it_offline(launch, workdir):
    import zyndcsclient as zc

    server = launch("-v", "1", "-sim", "-cfg", demo_copy(workdir), env=NO_INS)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        ok, reply = server.command("checkdev")
        assert ok, reply
        assert reply.startswith("Device: "), reply
        assert "Status: link channel up\n" in reply, reply
        assert "Board 1: " in reply, reply
        assert server.command("checkdev 5") == (True, "Device: invalid index")
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)


def test_converter_board_online_answers_its_report_and_keywords(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    ok, reply = server.command("adcinfo 1")
    assert ok, reply
    assert reply.startswith("ADC module 1 (first in chain):\nunits: 4\nenabled: 4\n"), reply
    assert re.search(r"status register: 0x[0-9a-f]{8} \(HW\), 0x01100204 \(SW\)$", reply), reply
    assert server.command("adcinfo 2") == (False, "ADC module index out of range [0,1]")

    assert server.command("status DET.ADC1.SWSTAT") == (True, "DET.ADC1.SWSTAT 0x01100204")
    assert server.command("status DET.ADC1.BOARDID") == (True, "DET.ADC1.BOARDID 2")
    ok, reply = server.command("setup DET.ADC1.DELAY 1025")
    assert not ok
    assert reply.endswith("ADC module 1 - conversion strobe delay out of range [0,1024]"), reply
    assert server.command("setup DET.ADC1.DELAY 12") == (True, "OK")
    assert server.command("status DET.ADC1.DELAY") == (True, "DET.ADC1.DELAY 12")
    assert server.command("rdaddr 5 5 2 0x3001 1") == (True, "result:\n0x0000000c ")


def test_converter_follows_led_setting_and_sequencer_stop(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    # The control word in the module and on the board, bit 25 switching the
    # LEDs off.
    cases = [("F", "0x03100204"), ("T", "0x01100204")]
    for flag, word in cases:
        assert server.command(f"setup DET.LED {flag}") == (True, "OK")
        assert server.command("status DET.LED") == (True, f"DET.LED {flag}")
        assert server.command("status DET.ADC1.SWSTAT") == (True, f"DET.ADC1.SWSTAT {word}")
        assert server.command("rdaddr 5 5 2 0x3000 1") == (True, f"result:\n{word} ")

    # Every stop of the sequencers resets the converter's data chain once.
    ok, before = server.command("rdaddr 5 5 2 0x3003 1")
    assert ok, before
    assert server.command("seq stop") == (True, "OK")
    ok, after = server.command("rdaddr 5 5 2 0x3003 1")
    assert ok, after
    assert int(words_of(after)[0], 16) == int(words_of(before)[0], 16) + 1


def test_converter_values_are_published_on_the_event_port(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    with zc.EventClient(server.evt_port) as events:
        assert server.command("setup DET.ADC1.DELAY 17") == (True, "OK")
        events.wait_for(lambda lines: "ADC1_delay 17" in lines)
        lines = events.lines
    for expected in ["ADC1_num 4", "ADC1_bitPix 16", "ADC1_enable 4", "ADC1_convert1 1"]:
        assert expected in lines, expected
