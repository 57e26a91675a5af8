"""The commands dictionary, pinfo, settime, timeout and ldmacro over the
command port of the simulated demo system, online, from one table run in
order by a client without login and a logged-in one: the replies of each
command's forms and faults, and what they change, read back - the
descriptions of a loaded dictionary (and of none that failed to load), the
lines of a description at the default width of 70, at a width given and
unformatted, the link time-out in DET.DEV1.TIMEOUT, and the setup keywords
a command macro sets, up to the line that fails. A dictionary that fails is
named to a client without login as it was given, to a logged-in one by its
path. "pinfo" reads a name of at most 63 characters and the number that
follows as the width, any text without one as the default width. The
numbers of settime and timeout are taken as whole words; a refused word
changes nothing.

A macro ends at its first failing line with that line's own reply (a word
that is no command quoted whole, a command's refusal), run by "ldmacro", by
"setup DET.MACRO" (behind the setup's "failed to set DET.MACRO - ") or as
the configuration's start-up macro (the reply of "online"); only a line
that is no text (no UTF-8, a control character) is named by its file and
line instead. The lines before it have run, the lines after it have not."""

import pytest

import zyndcsclient as zc
from conftest import copy_demo, demo_online

LOGIN = "login engineer zyn-demo"  # the demo's account
ANON, TRUSTED = "client without login", "logged-in client"

# A keyword of the longest name pinfo reads (63 characters).
LONG_KEY = "DET.TEST." + "L" * 54
EXTRA_DIC = """DICTIONARY "test additions"
VERSION "7"
KEYWORD DET.TEST.WORDS
TYPE integer
UNIT s
COMMENT "Test keyword"
DESCRIPTION "A description long enough to wrap: the words of this sentence run over"
DESCRIPTION "several lines at every width the command takes by default or is told."
KEYWORD {long_key}
TYPE string
"""
# Not a dictionary: refused at its first statement, whatever follows.
BAD_DIC = "KEYWORD DET.BAD.KEY\nDESCRIPTION never loaded\n"
LATER_DIC = 'DICTIONARY "outside the path"\nKEYWORD DET.LATER.KEY\nTYPE string\n'

MACROS = {
    "keys.mac": "# setup keywords\nsetup DET.SEQ1.DIT 2.5\n// and the base name\nsetup DET.FRAM.FILENAME macimg\n",
    "stop.mac": "setup DET.SEQ1.DIT 3.5\nnosuch 1\nsetup DET.FRAM.FILENAME late\n",
    "self.mac": "ldmacro self.mac\n",
}


def starts(prefix):
    return lambda text: text.startswith(prefix)


def wrapped(width):
    """A description in lines of at most `width` characters, the widest of
    them wider than 60 (the width a default of 60 would give)."""
    def check(text):
        lines = text.split("\n")
        return (lines[0] == "Keyword: DET.TEST.WORDS" and len(lines) > 6
                and max(map(len, lines)) <= width and max(map(len, lines)) > width - 10)
    return check


def lacks(part):
    return lambda text: part not in text


ONE_LINE = ("Keyword: DET.TEST.WORDS; Type: integer; Unit: s; Header: no; Comment: Test keyword; Description: A "
            "description long enough to wrap: the words of this sentence run over several lines at every width the "
            "command takes by default or is told.")
KEYS = "status DET.SEQ1.DIT DET.FRAM.FILENAME"

# who, command ({work}: the server's directory, {introot}: $INTROOT), whether
# it succeeds, its reply (a text, or a test of the text).
STEPS = [
    # dictionary: the dictionary's own load and texts; nothing loads until
    # a good one.
    (ANON, "pinfo DET.TEST.WORDS", False, "no description found for parameter <DET.TEST.WORDS>"),
    (ANON, "dictionary", False, "no dictionary name given"),
    (ANON, "dictionary nosuch", False, "dictionary nosuch not found"),
    (TRUSTED, "dictionary nosuch", False, starts("dictionary nosuch not found in /")),
    (ANON, "dictionary bad", False, "bad: not a dictionary file (the first statement must be DICTIONARY) - line 1"),
    (TRUSTED, "dictionary bad", False,
     "{introot}/config/bad.did: not a dictionary file (the first statement must be DICTIONARY) - line 1"),
    (ANON, "pinfo DET.BAD.KEY", False, "no description found for parameter <DET.BAD.KEY>"),
    (ANON, "dictionary {work}/later.did", False,
     "dictionary {work}/later.did outside the configuration path requires login"),
    (ANON, "dictionary extra other", False, "unexpected <other> after the file name <extra>"),
    (ANON, "pinfo DET.TEST.WORDS", False, "no description found for parameter <DET.TEST.WORDS>"),
    (ANON, "dictionary extra", True, "OK"),
    (TRUSTED, "dictionary {work}/later.did", True, "OK"),
    (ANON, "pinfo DET.LATER.KEY 0", True, "Keyword: DET.LATER.KEY; Type: string; Header: no"),
    # pinfo: width 70 unless given, 0 unformatted.
    (ANON, "pinfo", False, "missing parameter"),
    (ANON, "pinfo DET.NOSUCH.KEY", False, "no description found for parameter <DET.NOSUCH.KEY>"),
    (ANON, "pinfo DET.TEST.WORDS", True, wrapped(70)),
    (ANON, "pinfo DET.TEST.WORDS 30", True, wrapped(30)),
    (ANON, "pinfo DET.TEST.WORDS 0", True, ONE_LINE),
    # No number after the name: the default width; the digits that open a
    # word are the width, below 0 unformatted; more words are not read.
    (ANON, "pinfo DET.TEST.WORDS abc", True, wrapped(70)),
    (ANON, "pinfo DET.TEST.WORDS 30abc", True, wrapped(30)),
    (ANON, "pinfo DET.TEST.WORDS 30 20", True, wrapped(30)),
    (ANON, "pinfo DET.TEST.WORDS -1", True, ONE_LINE),
    # The name is its first 63 characters; the width is read right behind.
    (ANON, "pinfo " + LONG_KEY + " 0", True, "Keyword: " + LONG_KEY + "; Type: string; Header: no"),
    (ANON, "pinfo " + LONG_KEY + "MORE", True, lambda text: "Type: string\n" in text and "MORE" not in text),
    (ANON, "pinfo " + LONG_KEY + "0", True, "Keyword: " + LONG_KEY + "; Type: string; Header: no"),
    (ANON, "pinfo DET.NOSUCH." + "Y" * 80 + " 0", False,
     "no description found for parameter <DET.NOSUCH." + "Y" * 52 + ">"),
    # settime: the system time, seconds as a float, seconds and nanoseconds,
    # one device; the demo has one interface.
    (ANON, "settime", True, "OK"),
    (ANON, "settime 12.5", True, "OK"),
    (ANON, "settime 100 -7", True, "OK"),
    (ANON, "settime -dev 1 0", True, "OK"),
    (ANON, "settime -dev 0 100 5", True, "OK"),
    (ANON, "settime -dev 2", False, "invalid device index"),
    (ANON, "settime -dev 2 0", False, "invalid device index"),
    (ANON, "settime -dev -3", False, "invalid device index"),
    (ANON, "settime -dev 4294967297 0", False, "invalid device index"),
    (ANON, "settime abc", False, "invalid parameter value"),
    (ANON, "settime 12abc", False, "invalid parameter value"),
    (ANON, "settime nan", False, "invalid parameter value"),
    (ANON, "settime 1 x", False, "invalid parameter value (x)"),
    (ANON, "settime -1 0", False, "invalid parameter value (-1)"),
    (ANON, "settime 5 1000000000", False, "invalid parameter value (1000000000)"),
    # timeout: every interface, read back.
    (ANON, "timeout", False, "missing parameter"),
    # A text that no number opens reads no time-out at all.
    (ANON, "timeout x", False, "missing parameter"),
    (ANON, "timeout -abc", False, "missing parameter"),
    (ANON, "timeout 7", True, "OK"),
    (ANON, "status DET.DEV1.TIMEOUT", True, "DET.DEV1.TIMEOUT 7"),
    (ANON, "timeout 2.5", False, "invalid parameter value (2.5)"),
    (ANON, "timeout 5x", False, "invalid parameter value (5x)"),
    (ANON, "timeout 4294967303", False, "invalid parameter value (4294967303)"),
    (ANON, "status DET.DEV1.TIMEOUT", True, "DET.DEV1.TIMEOUT 7"),
    # ldmacro: runs commands, so only for a logged-in client; its lines
    # apply in order up to the first that fails.
    (ANON, "ldmacro keys.mac", False, "permission denied - ldmacro requires login"),
    (ANON, KEYS, True, lacks("macimg")),
    (TRUSTED, "ldmacro", False, "missing parameter"),
    (TRUSTED, "ldmacro nosuch.mac", False, starts("unable to open file - ")),
    (TRUSTED, "ldmacro keys.mac extra", False, "unexpected <extra> after the file name <keys.mac>"),
    (ANON, KEYS, True, lacks("macimg")),
    (TRUSTED, "ldmacro keys.mac", True, "OK"),
    (ANON, KEYS, True, 'DET.SEQ1.DIT 2.5, DET.FRAM.FILENAME "macimg"'),
    (TRUSTED, "ldmacro stop.mac", False, "invalid command - nosuch is not defined"),
    (ANON, KEYS, True, 'DET.SEQ1.DIT 3.5, DET.FRAM.FILENAME "macimg"'),
    (TRUSTED, "ldmacro self.mac", False, lambda text: text.endswith("self.mac is already running")),
    (TRUSTED, "ldmacro {work}/keys.mac", True, "OK"),
    (ANON, KEYS, True, 'DET.SEQ1.DIT 2.5, DET.FRAM.FILENAME "macimg"'),
]


@pytest.fixture
def demo(launch, workdir):
    introot = workdir / "introot"
    (introot / "config").mkdir(parents=True)
    (introot / "config" / "extra.did").write_text(EXTRA_DIC.format(long_key=LONG_KEY))
    (introot / "config" / "bad.did").write_text(BAD_DIC)
    (workdir / "later.did").write_text(LATER_DIC)
    for name, text in MACROS.items():
        (workdir / name).write_text(text)
    server = demo_online(launch, workdir, "zyndcsDemo", env={"INTROOT": introot})
    return server, {"{work}": str(workdir), "{introot}": str(introot)}


def test_each_word_through_its_forms_and_faults(demo):
    server, places = demo

    def fill(text):
        for mark, value in places.items():
            text = text.replace(mark, value)
        return text

    with server.client() as anon, server.client() as trusted:
        assert trusted.request(LOGIN) == (True, "OK")
        clients = {ANON: anon, TRUSTED: trusted}
        wrong = []
        for who, command, ok, expected in STEPS:
            command = fill(command)
            got_ok, text = clients[who].request(command, timeout=60)
            matches = expected(text) if callable(expected) else text == fill(expected)
            if got_ok != ok or not matches:
                wrong.append(f"{who}: {command!r} -> {got_ok}, {text!r}")
            assert anon.request("ping") == (True, "OK")
    assert not wrong, "\n".join(wrong)


# (id, the failing line, the reply it ends the macro with; {file} the macro)
FAILING_LINES = [
    ("no command", b"nosuchcmd 1", "invalid command - nosuchcmd is not defined"),
    ("no command of 2-byte characters", "größe 1".encode(), "invalid command - größe is not defined"),
    ("a refused keyword", b"setup DET.NOSUCH.KEY 1", "parameter DET.NOSUCH.KEY is not defined"),
    ("no UTF-8", b"\xff\xfe 1", "macro line is no text - {file} line 2"),
    ("a control character", b"setup DET.SEQ1.DIT \x01", "macro line is no text - {file} line 2"),
]
# The commands that run a macro file, and what each puts in front of its reply.
MACRO_COMMANDS = [("ldmacro {file}", ""), ("setup DET.MACRO {file}", "failed to set DET.MACRO - ")]


def write_failing_macro(workdir, name, line):
    """A macro whose second line is `line`, between two base names."""
    (workdir / name).write_bytes(b"setup DET.FRAM.FILENAME before\n" + line + b"\nsetup DET.FRAM.FILENAME after\n")


def test_a_failing_macro_line_ends_the_macro_with_its_own_reply(demo, workdir):
    server, _ = demo
    wrong = []
    with server.client() as trusted:
        assert trusted.request(LOGIN) == (True, "OK")
        for n, (what, line, reply) in enumerate(FAILING_LINES):
            name = f"fail{n}.mac"
            write_failing_macro(workdir, name, line)
            for command, prefix in MACRO_COMMANDS:
                assert trusted.request("setup DET.FRAM.FILENAME unset") == (True, "OK")
                ok, text = trusted.request(command.format(file=name))
                got = (ok, text.encode("latin-1").decode("utf-8"))  # strict: the reply's characters whole
                if got != (False, prefix + reply.format(file=name)):
                    wrong.append(f"{what}, {command}: {got}")
                assert trusted.request("status DET.FRAM.FILENAME") == (True, 'DET.FRAM.FILENAME "before"')
    assert not wrong, "\n".join(wrong)


def test_a_failing_start_up_macro_line_is_the_reply_of_online(launch, workdir):
    _, line, reply = FAILING_LINES[0]
    cfg = copy_demo(workdir, "zyndcsDemo")
    write_failing_macro(workdir, "start.mac", line)
    cfg.write_text(cfg.read_text() + "\nDET.MACRO           start.mac\n")
    server = launch("-v", "1", "-sim", "-cfg", cfg)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    assert server.command("online", timeout=60) == (False, reply)
    assert server.command("status DET.FRAM.FILENAME") == (True, 'DET.FRAM.FILENAME "before"')
