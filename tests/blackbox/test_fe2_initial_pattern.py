"""The sequencer's initial pattern on a second-generation link, against the
stand-in front-end server zynbFe2Sim: above protocol level 2 the front end
gets one procedure call (0x000F0003) whose value is 1 when the initial
pattern, under the clock mask and with the high word cut to lines 33-44,
shows any clock, else 0; at level 2 the pattern goes to the registers
0x6002 and 0x6003 instead and no call is made.

A system at level 3 goes online, the stand-in saw the value the table
gives, and the pattern RAM (read back through the server from the stand-in)
gives the same value. One running system that changes its level shows the
path following the level, with the value of each new pattern."""

import pytest

from test_tsu import front_end  # noqa: F401  (fixture)

SEQ_BOARD = 1  # the second board of the chain: the call names it as the module
CALL = "zynbFe2Sim: rpc module %d channel 0 code 0x000f0003 size 8" % SEQ_BOARD
KEPT = "zynbFe2Sim: initial pattern module %d value " % SEQ_BOARD
REGISTERS = ("zynbFe2Sim: write board %d address 0x00006002 count 1" % SEQ_BOARD,
             "zynbFe2Sim: write board %d address 0x00006003 count 1" % SEQ_BOARD)
# The link keeper's ping (every 5 s, from its own thread): it may come
# between any two requests.
PING = "zynbFe2Sim: ping"


def initpat(line):
    """The DET.SEQ1.INITPAT digits that set clock line `line` (1-64) alone."""
    return "1" + "0" * (line - 1)


def sequencer_system(launch, workdir, fe, protocol, *setups):
    """A server on one zyn2 interface to `fe` with a sequencer on board 1,
    at `protocol`, with `setups` applied before online; returned offline."""
    config = workdir / "seq2.cfg"
    config.write_text("\n".join([
        f'DET.DEV1.NAME "127.0.0.1:{fe.port}"', "DET.DEV1.TYPE zyn2",
        "DET.SEQ1.DEVIDX 1", f"DET.SEQ1.BOARDID {SEQ_BOARD}", "DET.SEQ1.CLOCK 1e-8"]) + "\n")
    server = launch("-cfg", config)
    for setup in (f"setup DET.DEV1.PROTOCOL {protocol}",) + setups:
        assert server.command(setup) == (True, "OK"), setup
    return server


def ram_value(server):
    """1 when the initial-state pattern that the pattern RAM holds (pattern 0,
    read back with "getpat") shows a clock on lines 1-44, else 0."""
    ok, text = server.command("getpat 1 0")
    assert ok, text
    assert "<SeqInitState>, length = 1," in text, text
    high, low = text.split("\n")[1].split()[:2]
    return int(int(low, 2) != 0 or int(high, 2) & 0xFFF != 0)


def events(lines):
    """The stand-in's initial-pattern events in order, repeats of one event
    merged (going online sets the pattern more than once): "call V" for a
    call it took with value V, "registers" for the two register writes."""
    lines = [line for line in lines if line != PING]
    out = []
    for i, line in enumerate(lines):
        if line.startswith(KEPT):
            assert lines[i - 1] == CALL, lines[i - 1]
            event = "call " + line[len(KEPT):]
        elif line == REGISTERS[0]:
            assert lines[i + 1] == REGISTERS[1], lines[i + 1]
            event = "registers"
        else:
            continue
        if not out or out[-1] != event:
            out.append(event)
    return out


# setups before online, the value the front end must get
PATTERNS = [
    (("setup DET.SEQ1.INITPAT 0",), "0"),
    ((f"setup DET.SEQ1.INITPAT {initpat(3)}",), "1"),
    ((f"setup DET.SEQ1.INITPAT {initpat(33)}",), "1"),
    ((f"setup DET.SEQ1.INITPAT {initpat(44)}",), "1"),
    ((f"setup DET.SEQ1.INITPAT {initpat(45)}",), "0"),
    ((f"setup DET.SEQ1.INITPAT {initpat(3)}", "setup DET.SEQ1.CLK3 F"), "0"),
]
PATTERN_IDS = ["zero", "low-word", "line-33", "line-44", "above-line-44", "masked-line"]


@pytest.mark.parametrize("setups, value", PATTERNS, ids=PATTERN_IDS)
def test_level_3_goes_online_and_the_front_end_gets_the_value(launch, workdir, front_end, setups, value):  # noqa: F811
    fe = front_end()
    server = sequencer_system(launch, workdir, fe, 3, *setups)
    assert server.command("online") == (True, "OK")
    assert server.command("state") == (True, "ONLINE")
    assert str(ram_value(server)) == value
    lines = fe.stop()
    assert events(lines) == [f"call {value}"], [l for l in lines if "0x000f0003" in l or KEPT in l]
    assert not any(line in REGISTERS for line in lines)


def test_the_level_chooses_registers_or_the_call(launch, workdir, front_end):  # noqa: F811
    fe = front_end()
    server = sequencer_system(launch, workdir, fe, 2, f"setup DET.SEQ1.INITPAT {initpat(3)}")
    assert server.command("online") == (True, "OK")
    for setup in ("setup DET.DEV1.PROTOCOL 3",
                  "setup DET.SEQ1.INITPAT 0",
                  f"setup DET.SEQ1.INITPAT {initpat(40)}",
                  "setup DET.DEV1.PROTOCOL 2",
                  f"setup DET.SEQ1.INITPAT {initpat(5)}"):
        assert server.command(setup) == (True, "OK"), setup
    assert server.command("state") == (True, "ONLINE")
    assert events(fe.stop()) == ["registers", "call 0", "call 1", "registers"]
