"""A number a command reads is the whole word the client wrote. Read up to
its first character that is no digit, "dwelltime 1 2.5 0" would apply
factor 1 and addend 2, "frame DIT win 0,0,16,1e3" would set a window one row
high, "dkill 1 1e3" would drop the server's own data client, "aoshift 1 1 1
2147483648" would shift by 1 and "open 2147483648" would open some free
port; "frame DIT gen 2.5" and "aogain 1 2 2.5" named no value. In every number's place of these commands "2.5", "1e3", "0x10", "5x"
and 2147483648 are refused with "invalid value <word> for <what it stands
for>" and nothing changes: what they would have changed reads back the
same. "5", "+5" and "05" are still the number 5."""

import zyndcsclient as zc
from conftest import demo_online
from test_module_index import VALUE_FORMS, answers, online
from test_full_system import copy_config

NO_INT = ("2.5", "1e3", "0x10", "5x", "2147483648")
FIVE = ("5", "+5", "05")

# What the full system's commands below would change, read back.
FULL_SNAPSHOT = [
    "state",
    "status DET.SEQ1.PRGFILE DET.SEQ1.STATUS DET.CLDC1.CLKHI1",
    "getpat 1 1",  # patclk and dwelltime change it
    "getpat 1 5",
    "vget 1",
    "teldata 1",  # the channel telchan selects
    "getframes",  # the windows and flags frame sets
]

# The commands' other forms, on the full system: command form ({n}: the
# number), what the number stands for.
FULL_FORMS = VALUE_FORMS + [
    ("dwelltime 1 2 {n}", "the dwell-time addend"),
    ("dwelltime -module 1 {n} 0", "the dwell-time factor"),
    ("frame DIT win 0,{n},8,8", "the window"),
    ("frame DIT win 0,0,{n},8", "the window"),
    ("frame -module 1 DIT win 0,0,16,{n}", "the window"),
    ("clkmon {n} 1", "the monitor number"),
    ("clkmon -module 1 1 {n}", "the clock number"),
    ("telchan -module 1 {n}", "the channel number"),
    ("minpulse {n}", "the clock number"),
    ("getseq {n}", "the program part"),
    ("frame DIT gen {n}", "frame DIT gen"),
    ("frame DIT store {n}", "frame DIT store"),
    ("frame -module 1 DIT break {n}", "frame DIT break"),
]
# Any system's: 0 is a free port on which "open" answers "<host>:<port>".
OPEN_FORMS = [
    ("open {n}", "the port number"),
    ("open {n}:ascii", "the port number"),
]

# The AO commands, on the AO demo, and what they would change.
AO_FORMS = [
    ("aoshift 1 {n} 1 1", "the clock number"),
    ("aoshift 1 1 {n} 1", "the edge"),
    ("aoshift 1 1 1 {n}", "the shift"),
    ("aoshift 1 1 1 1 {n}", "the go-on flag"),
    ("aoshift {n} 1 1", "the clock number"),
    ("aoshift -module 1 1 1 {n}", "the shift"),
    ("aoclk 1 {n} 5", "the clock number"),
    ("aoclk 1 1 {n}", "the pattern number"),
    ("aoclk -module 1 1 {n}", "the pattern number"),
    ("aogain 1 {n} 100", "the quadrant"),
    ("aogain 1 2 {n}", "the gain"),
    ("aogain -module 1 2 {n}", "the gain"),
    ("aogain {n} 100", "the quadrant"),
]
AO_SNAPSHOT = ["state", "aoclk 1 5", "getpat 1 5",
               "status DET.AO1.GAIN DET.CLDC1.DC1 DET.CLDC1.DC2 DET.CLDC1.DC3 DET.CLDC1.DC4"]  # aogain's


def read_back(server, snapshot):
    """The snapshot's answers, and the server's descriptors: a port that
    "open" opened would be one more."""
    return answers(server, snapshot), server.fd_count()


def refuse_every_word(server, forms, snapshot):
    """Each form with each word that is no int answers "invalid value
    <word> for <what>", and afterwards the snapshot reads back the same."""
    before = read_back(server, snapshot)
    for form, what in forms:
        for word in NO_INT:
            command = form.format(n=word)
            assert server.command(command, 60) == (False, f"invalid value {word} for {what}"), command
        assert read_back(server, snapshot) == before, form


def five_every_way(server, forms):
    """Each form answers the same for "5", "+5" and "05", and no refusal of
    the number: the word is the number 5."""
    for form, _ in forms:
        replies = answers(server, [form.format(n=word) for word in FIVE])
        assert not replies[0][1].startswith("invalid value"), (form, replies[0])
        assert replies == [replies[0]] * len(FIVE), (form, replies)


def open_every_way(server):
    """"0", "+0" and "00" open a free port each."""
    for form, _ in OPEN_FORMS:
        for word in ("0", "+0", "00"):
            ok, reply = server.command(form.format(n=word))
            assert ok and int(reply.rsplit(":", 1)[1]) > 0, (form, word, reply)


def test_every_number_is_a_whole_word_on_the_full_system(launch, workdir):
    server = online(launch, workdir, copy_config(workdir))
    assert server.command("setup DET.CLDC1.CLKHI1 4.0") == (True, "OK")
    before = answers(server, FULL_SNAPSHOT)
    assert [ok for ok, _ in before] == [True] * len(FULL_SNAPSHOT), before
    refuse_every_word(server, FULL_FORMS + OPEN_FORMS, FULL_SNAPSHOT)
    five_every_way(server, FULL_FORMS)
    open_every_way(server)


def test_every_number_is_a_whole_word_on_the_ao_system(launch, workdir):
    server = demo_online(launch, workdir, "zyndcsDemoAo", env={"INS_ROOT": None, "INS_USER": None})
    # Pattern 5 with the clock edges that aoshift moves and aoclk shows.
    (workdir / "edges.clk").write_text('DET.CLK.NUM 2\nDET.PAT5.NAME "Edges"\nDET.PAT5.NSTAT 2\n'
                                      'DET.PAT5.CLK1 "11"\nDET.PAT5.CLK2 "01"\nDET.PAT5.DTV "100,100"\n'
                                      'DET.PAT5.DTM "1,1"\n')
    assert server.command("setup DET.SEQ1.CLKFILE edges.clk") == (True, "OK")
    assert server.command("login engineer zyn-demo") == (True, "OK")  # aogain's
    assert [ok for ok, _ in answers(server, AO_SNAPSHOT)] == [True] * len(AO_SNAPSHOT)
    refuse_every_word(server, AO_FORMS, AO_SNAPSHOT)
    five_every_way(server, AO_FORMS)
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
