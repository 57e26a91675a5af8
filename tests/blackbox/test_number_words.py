"""A number a command reads is the whole word the client wrote. Read up to
its first character that is no digit, "dwelltime 1 2.5 0" would apply
factor 1 and addend 2, "frame DIT win 0,0,16,1e3" would set a window one row
high, "dkill 1 1e3" would drop the server's own data client, "aoshift 1 1 1
2147483648" would shift by 1 and "open 2147483648" would open some free
port; "frame DIT gen 2.5" and "aogain 1 2 2.5" named no value. In every number's place of these commands "2.5", "1e3", "0x10", "5x"
and 2147483648 are refused with "invalid value <word> for <what it stands
for>" and nothing changes: what they would have changed reads back the
same. "5", "+5" and "05" are still the number 5.

A word no number opens ("NaN", "inf", "x") is refused in a number's place
as well: taken for the end of the numbers, "dwelltime 1 1 NaN" would apply
factor 1 and addend 1 to every sequencer and "getpat 1 NaN" list pattern 0.
So is a word after the last number a command takes ("dwelltime 1 2 5 0",
"frame DIT win 0,0,16,8,9"), and a window side below 0, which the frame
would not take as written. A port is 0 to 65535, and a pause beyond int
milliseconds is no pause.

Where a command reads a word its own way, that reading holds: vget,
checkpat and checkseq read their whole text as the module and take module 1
for one that is no number ("2x", "2.5", "0x2"); cldc reads "2x disable" as
module 2, function x and value disable; open takes a protocol word that is
no number for the default protocol."""

import zyndcsclient as zc
from conftest import demo_online
from test_module_index import VALUE_FORMS, answers, online
from test_full_system import copy_config

NO_INT = ("2.5", "1e3", "0x10", "5x", "2147483648")
NO_NUMBER = ("NaN", "inf", "x")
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


# The forms in whose number's place a word no number opens is refused too:
# not seqwait's and tel's, whose grammars take a word there for the event
# and the identifier, nor open's, which answers "missing port number".
def word_forms(forms):
    return [(form, what) for form, what in forms if not form.startswith(("seqwait", "tel ", "open"))]


# A word after the last number each command takes ({w}); it is named for
# "the end of the command", in a window for the window.
FULL_SURPLUS = [
    ("getpat 1 1 {w}", "the end of the command"),
    ("getseq 1 0 {w}", "the end of the command"),
    ("minpulse 1 33 {w}", "the end of the command"),
    ("pulsecnt 1 33 {w}", "the end of the command"),
    ("dwelltime 1 2 5 {w}", "the end of the command"),
    ("dwelltime -module 1 2 5 {w}", "the end of the command"),
    ("patclk 1 1 63 1 {w}", "the end of the command"),
    ("prgrun 1 0 0 10 {w}", "the end of the command"),
    ("prgstep 1 0 0 10 {w}", "the end of the command"),
    ("telchan 1 0 {w}", "the end of the command"),
    ("telchan -module 1 0 {w}", "the end of the command"),
    ("clkmon 1 1 1 {w}", "the end of the command"),
    ("dacchan 1 0 1.0 {w}", "the end of the command"),
    ("tel 1 dc 1 {w}", "the end of the command"),
    ("dkill 1 3 {w}", "the end of the command"),
    ("frame DIT gen 1 {w}", "the end of the command"),
    ("frame 1 DIT win 0,0,16,8 {w}", "the end of the command"),
    ("frame DIT win 0,0,16,8,{w}", "the window"),
]
AO_SURPLUS = [
    ("aoshift 1 1 1 1 0 {w}", "the end of the command"),
    ("aoshift -module 1 1 1 1 0 {w}", "the end of the command"),
    ("aoclk 1 1 5 {w}", "the end of the command"),
    ("aogain 1 2 100 {w}", "the end of the command"),
]
SURPLUS = ("0", "9", "NaN")


def surplus_forms(forms):
    """The surplus forms as number forms: {n} is the word after the last."""
    return [(form.replace("{w}", "{n}"), what) for form, what in forms]


def refuse_every_word(server, forms, snapshot, words=NO_INT):
    """Each form with each word of `words` answers "invalid value <word>
    for <what>", and afterwards the snapshot reads back the same."""
    before = read_back(server, snapshot)
    for form, what in forms:
        for word in words:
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
    refuse_every_word(server, word_forms(FULL_FORMS), FULL_SNAPSHOT, NO_NUMBER)
    refuse_every_word(server, surplus_forms(FULL_SURPLUS), FULL_SNAPSHOT, SURPLUS)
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
    refuse_every_word(server, AO_FORMS, AO_SNAPSHOT, NO_NUMBER)
    refuse_every_word(server, surplus_forms(AO_SURPLUS), AO_SNAPSHOT, SURPLUS)
    five_every_way(server, AO_FORMS)
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


# Window sides the frame would not take as written: a start below 0 keeps
# the old start, a size below 0 becomes the whole frame from 1.
OUTSIDE_WINDOWS = [
    ("0,0,8,-8", "-8"),
    ("0,0,-16,8", "-16"),
    ("-1,0,8,8", "-1"),
    ("0,-2147483648,8,8", "-2147483648"),
]


def test_a_window_the_frame_would_not_take_is_refused(launch, workdir):
    server = online(launch, workdir, copy_config(workdir))
    assert server.command("frame DIT win 0,0,16,8") == (True, "OK")
    before = answers(server, ["getframes"])
    for window, value in OUTSIDE_WINDOWS:
        assert server.command(f"frame DIT win {window}") == (
            False, f"invalid value {value} for the window (0 or more)"), window
    assert answers(server, ["getframes"]) == before
    # A start of 0 and a size of 0 (the whole frame) are taken.
    assert server.command("frame DIT win 0,0,0,0") == (True, "OK")


# Module words the commands read their own way: the whole text is the
# module, and one that is no number (or none) is module 1.
UNREADABLE_MODULE = ("2x", "2.5", "0x2", "x", "")
READ_AS_MODULE_ONE = ["vget {w}", "checkpat {w}", "checkseq {w}"]


def test_words_read_as_their_commands_read_them(launch, workdir):
    server = online(launch, workdir, copy_config(workdir))
    for form in READ_AS_MODULE_ONE:
        module_one = server.command(form.format(w="1"), 60)
        assert module_one[0], module_one
        for word in UNREADABLE_MODULE:
            assert server.command(form.format(w=word), 60) == module_one, form.format(w=word)

    # "2x disable": module 2, function x, value disable, refused as an
    # unknown function (logged in) or as a function that needs a login;
    # module 2 is not disabled.
    before = answers(server, ["vget 2", "status DET.CLDC2.STATUS"])
    assert server.command("cldc 2x disable") == (False, "unknown CLDC command")
    assert server.command("logout") == (True, "OK")
    assert server.command("cldc 2x disable") == (False, "no permission to execute command cldc <x>")
    assert answers(server, ["vget 2", "status DET.CLDC2.STATUS"]) == before

    # A protocol word that is no number is the default protocol: the port
    # named opens and answers as the command port does.
    port = zc.free_port()
    ok, reply = server.command(f"open {port}:xyz")
    assert ok and reply.endswith(f":{port}"), reply
    before_client = server.fd_count()
    with zc.CommandClient(port) as client:
        assert client.request("ping") == (True, "OK")
    ok, reply = server.command("open 0:nosuch")
    assert ok and int(reply.rsplit(":", 1)[1]) > 0, reply
    # A port above 65535 is none: refused, no port opened. The count is taken
    # once the server has dropped the closed client (one more listening port).
    descriptors = before_client + 1
    assert zc.wait_until(lambda: server.fd_count() == descriptors, timeout=10), server.fd_count()
    for port in ("65536", "70000", "2147483647"):
        assert server.command(f"open {port}") == (False, f"port number out of range [0,65535] ({port})"), port
        assert server.command(f"open {port}:ascii") == (
            False, f"port number out of range [0,65535] ({port})"), port
    assert server.fd_count() == descriptors


def test_a_pause_no_int_holds_is_refused(launch, workdir):
    """"nop" blocks every client: a number of milliseconds beyond int (or
    none at all) is refused at once, a word that is no number pauses not at
    all."""
    server = launch("-sim")
    for word in ("2147483648", "-2147483649", "1e300", "inf", "-inf", "NaN"):
        assert server.command(f"nop {word}", 10) == (False, f"invalid value {word} for the milliseconds"), word
    for word in ("x", "", "-4", "2.5"):
        assert server.command(f"nop {word}", 10) == (True, "OK"), word
