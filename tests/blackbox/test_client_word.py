"""Files and numbers taken on a client's word, over the command port of the
simulated demo system: a client that is not logged in reads setup files only
through the configuration search path, and no error text or event line shows
what another file holds; impossible numbers (NaN, infinities, negative times
and counts, values beyond their type) are refused with a text and leave the
stored value as it was, while a header block count of 0 or below asks for the
configured count; a relative "-cfg" finds the files the configuration
names (the voltages reach the board when going online, as with an absolute
"-cfg"), and a voltage file that cannot be read makes "online" fail with a
text naming it.

A refusal that quotes a client's word (or a file's) cuts it between two
UTF-8 characters and stays within 255 bytes, whatever the word's length and
the width of its characters, for a client with and without login; a macro
file that is no text is named by its line, none of its bytes quoted; a
client without login learns a dictionary by the name it gave, never where
the installation keeps it.

Every command "help" lists (with the QOR profile the words it adds), from
a client with and without login, followed by words of 1 to 400 bytes of
characters of 1 to 4 bytes and of bytes that are no UTF-8: every reply is
strict UTF-8, every refusal at most 255 bytes, a word that is UTF-8 quoted
in whole characters; and followed by words of bytes that are no UTF-8, of
characters of 2, 3 and 4 bytes and of control characters at each length
that puts one of them across byte 255 of the refusal (worked out from the
refusal of a short word of the same kind): every such refusal ends in
whole characters and escapes and keeps the words its handler wrote after
the client's word. Over an ascii port, an ascii0 port and standard input
alike, bytes that are no UTF-8 come back as \\xNN and a long word gives way
so that the refusal keeps its end; the event port carries a value a client
gave the same way, to the clients connected and to one that connects later."""

import os
import re
import shutil
import subprocess

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
PASSWORDS = "jnrkdd.uus"
LOGIN = "login engineer zyn-demo"  # the demo's account
NO_INS = {"INS_ROOT": None, "INS_USER": None}


def demo_into(directory):
    """The demo configuration, its files and its password file in
    `directory`."""
    directory.mkdir(parents=True, exist_ok=True)
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemo.") or name == PASSWORDS:
            shutil.copy(os.path.join(CONFIG, name), directory / name)
    return directory / "zyndcsDemo.cfg"


def started(launch, *args, **kwargs):
    server = launch("-v", "1", "-sim", *args, env=NO_INS, **kwargs)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines or "SYS_subState error" in lines)
    return server


def test_a_client_without_login_reads_only_the_configuration_path(launch, workdir):
    cfg = demo_into(workdir / "cfg")
    secret = workdir / "secret.sup"
    secret.write_text("TOP:SECRET:LINE value\n")
    (workdir / "x").write_text("TOP:SECRET:LINE value\n")
    (workdir / "cfg" / "good.sup").write_text("DET.NDIT 4\n")
    os.symlink(secret, workdir / "cfg" / "leak.sup")
    server = started(launch, "-cfg", cfg)

    with zc.EventClient(server.evt_port) as events:
        for name in (str(secret), "../x", "../secret.sup", "./leak.sup", "leak.sup", "$HOME/x"):
            for command in (f"setup {name}", f"setup -file {name}"):
                ok, text = server.command(command)
                assert not ok, command
                assert text == f"setup file {name} outside the configuration path requires login", text
        # A file the search path finds is read as before.
        assert server.command("setup good.sup") == (True, "OK")
        assert server.command("status DET.NDIT") == (True, "DET.NDIT 4")
        events.poll(0.2)
        assert not any("SECRET" in line for line in events.lines), events.lines

    # A logged-in client names any file; a bad line is named by file and
    # line, and no more of it is quoted than the keyword's beginning.
    assert server.command(LOGIN) == (True, "OK")
    ok, text = server.command(f"setup {secret}")
    assert not ok
    assert str(secret) in text and "line 1" in text, text
    long_line = workdir / "long.sup"
    long_line.write_text("K" * 40 + ":REST-OF-THE-LINE value\n")
    ok, text = server.command(f"setup {long_line}")
    assert not ok and str(long_line) in text and "line 1" in text, text
    assert "K" * 32 + "..." in text and "K" * 33 not in text and "REST" not in text, text
    (workdir / "abs.sup").write_text("DET.NDIT 6\n")
    assert server.command(f"setup {workdir / 'abs.sup'}") == (True, "OK")
    assert server.command("status DET.NDIT") == (True, "DET.NDIT 6")


# keyword, a good value; each is refused with every bad value its kind has
NUMERIC_KEYWORDS = [
    ("DET.SEQ1.DIT", "0.5", "time"),
    ("DET.NDIT", "3", "count1"),
    ("DET.NDITSKIP", "1", "count0"),
    ("DET.FRAM1.BREAK", "2", "count0"),
]
BAD_FOR_ALL = ["NaN", "nan", "inf", "-inf", "1e308", "abc"]
BAD_FOR_KIND = {
    "time": ["-1", "-0.5", "1e10"],
    "count1": ["-1", "0", "2147483648", "99999999999", "1.5"],
    "count0": ["-1", "-5", "2147483648", "1.5"],
}


def test_impossible_numbers_are_refused_and_nothing_is_stored(launch, workdir):
    server = started(launch, "-cfg", demo_into(workdir / "cfg"))
    assert go_online(server) == (True, "OK")  # the frame types come with the acquisition process
    assert server.command("setup DET.NDIT 3") == (True, "OK")
    for keyword, good, kind in NUMERIC_KEYWORDS:
        assert server.command(f"setup {keyword} {good}") == (True, "OK"), keyword
        ok, before = server.command(f"status {keyword}")
        assert ok, before
        for bad in BAD_FOR_ALL + BAD_FOR_KIND[kind]:
            for command in (f"setup {keyword} {bad}", f"setup DET.NDIT 7 {keyword} {bad}"):
                assert server.command(command) == (False, f"invalid value {bad} for {keyword}"), command
                assert server.command(f"status {keyword}") == (True, before), command
        # Nothing of a refused transaction is applied, not even its good pairs.
        if keyword != "DET.NDIT":
            assert server.command("status DET.NDIT") == (True, "DET.NDIT 3")
    # "define" checks the same way.
    assert server.command("define DET.NDIT -5") == (False, "invalid value -5 for DET.NDIT")
    assert server.command("define DET.SEQ1.DIT NaN") == (False, "invalid value NaN for DET.SEQ1.DIT")
    assert server.command("status DET.NDIT") == (True, "DET.NDIT 3")
    # Voltages: the board's reader refuses what is no finite number in range.
    for keyword in ("DET.CLDC1.DC2", "DET.CLDC1.CLKHI1"):
        ok, before = server.command(f"status {keyword}")
        assert ok, before
        for bad in ("NaN", "inf", "-inf", "1e308"):
            assert server.command(f"setup {keyword} {bad}") == (
                False, f"failed to set {keyword} - invalid parameter value"), bad
            assert server.command(f"status {keyword}") == (True, before)


def test_header_block_count_of_zero_or_below_restores_the_configured_one(launch, workdir):
    server = started(launch, "-cfg", demo_into(workdir / "cfg"))
    ok, configured = server.command("status DET.FRAM.NUMBLOCK")
    assert ok and configured != "DET.FRAM.NUMBLOCK 40", configured
    for value, shown in [("40", "DET.FRAM.NUMBLOCK 40"), ("0", configured), ("40", "DET.FRAM.NUMBLOCK 40"),
                         ("-3", configured)]:
        assert server.command(f"setup DET.FRAM.NUMBLOCK {value}") == (True, "OK"), value
        assert server.command("status DET.FRAM.NUMBLOCK") == (True, shown), value
    for bad in ("1.5", "2147483648", "NaN"):
        assert server.command(f"setup DET.FRAM.NUMBLOCK {bad}") == (
            False, f"invalid value {bad} for DET.FRAM.NUMBLOCK"), bad
        assert server.command("status DET.FRAM.NUMBLOCK") == (True, configured), bad


SMALL_FAILURES = [
    ("ack 99999999999999999999", "invalid alarm-id <99999999999999999999>"),
    ("ack -1", "invalid alarm-id <-1>"),
    ("frame DIT break 99999999999", "invalid value 99999999999 for frame DIT break"),
    ("frame DIT break -1", "value out of range (-1)"),
    ("frame nosuch store T", "frame <NOSUCH> is currently not defined"),
    ("open 0:4", "invalid protocol - use ascii, ascii0, bin, default or 0 to 3"),
    ("open 0:-1", "invalid protocol - use ascii, ascii0, bin, default or 0 to 3"),
]


def test_small_failures_are_no_success(launch, workdir):
    server = started(launch, "-cfg", demo_into(workdir / "cfg"))
    assert go_online(server) == (True, "OK")  # the frame types come with the acquisition process
    for command, text in SMALL_FAILURES:
        assert server.command(command) == (False, text), command
    assert server.command("status DET.FRAM1.BREAK") == (True, "DET.FRAM1.BREAK 3")
    # The good forms still work.
    assert server.command("frame DIT break 4") == (True, "OK")
    ok, text = server.command("open 0:ascii")
    assert ok and re.fullmatch(r".+:\d+", text), text


# A keyword longer than a status request takes, of characters of 2, 3 and 4
# bytes: the refusal shows its start cut between two characters.
LONG_KEYWORD_CHARS = ["\u00e9", "\u20ac", "\U0001f600"]


@pytest.mark.parametrize("char", LONG_KEYWORD_CHARS, ids=["2-byte", "3-byte", "4-byte"])
def test_a_long_keyword_is_named_in_whole_characters(launch, workdir, char):
    server = started(launch, "-cfg", demo_into(workdir / "cfg"))
    keyword = "DET." + char * 120
    size = len(keyword.encode())
    kept = "DET." + char * ((63 - 4) // len(char.encode()))
    for request in (f"status {keyword}", f"status DET.NDIT {keyword}"):
        ok, text = server.command(request.encode())
        assert not ok
        shown = text.encode("latin-1").decode("utf-8")  # strict: a character cut in two raises
        assert shown == f"parameter name is too long - {kept}... ({size} characters, at most 63)", shown
    assert server.command("status DET.NDIT")[0]


def set_voltage(server):
    """The set value of bias voltage 2 as the board reports it."""
    ok, text = server.command("tel dc 2")
    assert ok, text
    return [float(x) for x in re.findall(r"-?\d+\.\d+", text)][-1]


def go_online(server):
    with zc.EventClient(server.evt_port) as events:
        reply = server.command("online")
        if reply[0]:
            events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    return reply


@pytest.mark.parametrize("where", ["root", "above", "sibling"])
def test_a_relative_configuration_path_finds_the_voltage_file(launch, workdir, where):
    root = workdir / "repo"
    cfg = demo_into(root / "config")
    absolute = started(launch, "-cfg", cfg)
    assert go_online(absolute) == (True, "OK")
    expected = set_voltage(absolute)
    assert expected != 0.0

    # "config/zyndcsDemo.cfg" from the repository root, "repo/config/..."
    # from the directory above it, "../repo/config/..." from a sibling.
    cwd = {"root": root, "above": workdir, "sibling": workdir / "elsewhere"}[where]
    cwd.mkdir(exist_ok=True)
    relative = started(launch, "-cfg", os.path.relpath(cfg, cwd), cwd=str(cwd))
    assert go_online(relative) == (True, "OK")
    assert set_voltage(relative) == expected
    # Every file the configuration names was found where it lies.
    log = relative.stdout_text() + relative.stderr_text()
    assert "cannot access" not in log, log


def test_a_missing_voltage_file_makes_online_fail(launch, workdir):
    cfg = demo_into(workdir / "cfg")
    cfg.write_text(cfg.read_text().replace("zyndcsDemo.v", "missing.v"))
    server = started(launch, "-cfg", cfg)
    ok, text = go_online(server)
    assert not ok
    assert "cannot access voltage file" in text and "missing.v" in text, text


# Words of a given size in bytes: a few ASCII letters, then characters of 2,
# 3 or 4 bytes, so that across the sizes every byte bound (the 63 or 127
# bytes a command reads, the 255 of a reply) falls at every place inside a
# character.
WORD_CHARS = {"2-byte": "\u00e9", "3-byte": "\u20ac", "4-byte": "\U0001f600"}
WORD_SIZES = [1, 2, 3, 4, 62, 63, 64, 65, 66, 126, 127, 128, 129, 130, 253, 254, 255, 256, 257, 400]
MAX_REFUSAL = 255


def sized_word(char, size):
    width = len(char.encode())
    return "x" * (size % width) + char * (size // width)


# command id, the command with {w} for the word and {macro} for a macro file
# that opens with the word and goes on in bytes that are no text
QUOTING = [
    ("cldc", "cldc {w}"),
    ("cldc module", "cldc 1 {w} 2"),
    ("simerr", "simerr {w}"),
    ("pinfo", "pinfo {w}"),
    ("dictionary", "dictionary {w}"),
    ("dictionary path", "dictionary /{w}"),
    ("ldmacro binary file", "ldmacro {macro}"),
    ("ldmacro", "ldmacro {w}"),
    ("words after a file name", "save {w} {w}"),
    ("open", "open 1 {w}"),
    ("diskcreat", "diskcreat {w}"),
    ("aogain", "aogain {w} 1"),
    ("scawr", "scawr {w}"),
    ("acqcmd", "acqcmd {w}"),
]
ANONYMOUS, LOGGED_IN = "without login", "logged in"


@pytest.mark.parametrize("who", [ANONYMOUS, LOGGED_IN])
@pytest.mark.parametrize("command", [q[1] for q in QUOTING], ids=[q[0] for q in QUOTING])
def test_a_refusal_quotes_a_word_in_whole_characters_within_a_reply(launch, workdir, command, who):
    server = started(launch, "-cfg", demo_into(workdir / "cfg"))
    assert go_online(server) == (True, "OK")  # acqcmd reaches the acquisition process
    if who == LOGGED_IN:
        assert server.command(LOGIN) == (True, "OK")
    installation = os.path.dirname(os.path.realpath(zc.bin_dir()))
    macro = workdir / "binary.mac"
    wrong = []
    for name, char in WORD_CHARS.items():
        for size in WORD_SIZES:
            word = sized_word(char, size)
            macro.write_bytes(word.encode() + b"\x00\xff\xfe\x01 more\n")
            request = command.format(w=word, macro=macro)
            ok, text = server.command(request.encode())
            raw = text.encode("latin-1")  # the bytes the server sent
            case = f"{name} x {size} bytes: {text!r}"
            try:
                shown = raw.decode("utf-8")  # strict: a character cut in two raises
            except UnicodeDecodeError:
                wrong.append(f"not UTF-8, {case}")
                continue
            if len(raw) > MAX_REFUSAL:
                wrong.append(f"{len(raw)} bytes, {case}")
            if "{macro}" in command and size >= 2 and char in shown:
                wrong.append(f"the macro's bytes quoted, {case}")
            if command.startswith("dictionary") and who == ANONYMOUS and (
                    installation in shown or str(workdir) in shown or ("/" in shown and "/" not in request)):
                wrong.append(f"a path of the installation, {case}")
            assert server.command("ping") == (True, "OK"), case
    assert not wrong, "\n".join(wrong[:20])


# ---- every way a reply or an event line leaves the server ----

# request, the reply (a refusal) as every client receives it
STRICT_REPLIES = [
    (b"help ab\xe9cd", "help - ab\\xe9cd is not defined"),
    (b"nosuch\xe9\xff", "invalid command - nosuch\\xe9\\xff is not defined"),
    (b"help " + b"a" * 300, "help - " + "a" * 230 + "... is not defined"),
    (b"help x" + "\u20ac".encode() * 100, "help - x" + "\u20ac" * 76 + "... is not defined"),
]


def test_every_protocol_replies_in_strict_utf8_and_so_does_the_event_port(launch, empty_cfg):
    """The same refusals over an ascii port, an ascii0 port and standard
    input: bytes of the client's word that are no UTF-8 written as \\xNN, a
    long word cut between two characters so that the refusal keeps its end
    within 255 bytes. A value a client gave reaches the event port the same
    way, broadcast and in the lines a new event client gets first."""
    server = launch("-stdin", "-cfg", empty_cfg, stdin=subprocess.PIPE)
    ok, text = server.command("open 0:ascii0")
    assert ok, text
    with zc.CommandClient(int(text.rsplit(":", 1)[1]), "ascii0") as ascii0, zc.EventClient(server.evt_port) as events:
        for request, refusal in STRICT_REPLIES:
            for client in (server, ascii0):
                ok, text = client.request(request) if client is ascii0 else client.command(request)
                assert (ok, text.encode("latin-1").decode("utf-8")) == (False, refusal), request
            server.proc.stdin.write(request + b"\n")
        server.proc.stdin.flush()
        expected = [refusal for _, refusal in STRICT_REPLIES]
        zc.wait_until(lambda: len(server.stdout_text().splitlines()) >= len(expected), timeout=10)
        with open(os.path.join(server.log_dir, "stdout"), "rb") as out:
            assert out.read().decode("utf-8").splitlines() == expected
        assert server.command(b"define X ab\xe9cd") == (True, "OK")
        events.wait_for(lambda lines: "_Param(X) ab\\xe9cd" in lines)
    # A client that connects later gets the value with the parameters.
    with zc.EventClient(server.evt_port) as later:
        later.wait_for(lambda lines: "_Param(X) ab\\xe9cd" in lines)
    for line in events.lines + later.lines:
        line.encode("latin-1").decode("utf-8")  # strict: raises on a byte that is no UTF-8


# ---- every command of "help" with a word of every kind ----

# Words of characters of 1, 2, 3 and 4 bytes and of bytes that are no UTF-8
# (Latin-1, a byte that opens nothing, an overlong form, a surrogate, a
# character cut short), of 1 to 400 bytes: those of characters of w bytes
# in the w sizes from each byte bound a command reads a word with (63, 127
# and 255 bytes), so that each bound falls at every place inside one of
# them.
BOUNDS = [63, 127, 255]
NO_UTF8 = b"x\xe9\xff\xc0\xafy\xed\xa0\x80z\xe2\x82"


def table_words():
    """(kind, size in bytes, the word's bytes) of every word of the table."""
    words = [("1-byte", size, b"a" * size) for size in (1, 128, 400)]
    words += [("no UTF-8", size, (NO_UTF8 * size)[:size]) for size in (1, 64, 128, 256, 400)]
    for name, char in WORD_CHARS.items():
        width = len(char.encode())
        sizes = [bound + k for bound in BOUNDS for k in range(width)] + [400]
        words += [(name, size, sized_word(char, size).encode()) for size in sizes]
    return words


# Commands the table does not send: each reads no word and would end the
# server or take the system out of the online state the other commands
# need, start an exposure or the acquisition loop (the word is no
# "id=<id>"), or start the display program.
NOT_SENT = {
    "exit": "ends the server", "Exit": "ends the server",
    "off": "switches the system off", "init": "builds the system anew", "Init": "builds the system anew",
    "reset": "resets the system", "Reset": "resets the system",
    "standby": "takes the system to standby", "Disable": "takes the system to standby",
    "stopsim": "leaves the simulation for hardware that is not there",
    "start": "starts an exposure", "RecStart": "starts an exposure",
    "Start": "starts the acquisition loop", "Stop": "stops the acquisition loop",
    "rtd": "starts the display program",
}
# Sent by the client without login alone, which the login rule refuses: from
# a logged-in client the word is the program or script to start or the list
# a merge process is started for, and a front-end reset reads no word and
# takes most of a second.
ANONYMOUS_ONLY = {"acqproc", "task", "merge", "rstdfe"}
# Reports that read no word and take a tenth of a second and more: one word.
ONE_WORD = {"sysinfo", "modinfo"}
# Commands that write the file the word names go last: a logged-in "save"
# writes beside the configuration, where "setup" and "ldmacro" would read it.
WRITERS = ["boardinfo", "dump", "save", "sv", "sverr", "svclk"]


def table_server(launch, folder, profile):
    """The full system online, its configuration copied to `folder`."""
    cfg = folder / "cfg"
    shutil.copytree(CONFIG, cfg)
    # Without verbose lines: the table sends thousands of requests.
    server = launch("-sim", "-cfg", cfg / "zyndcsFull.cfg", env=NO_INS, profile=profile)
    with zc.EventClient(server.evt_port) as events:
        # Built up: idle, or "Ready" in the words of the QOR profile.
        events.wait_for(lambda lines: "SYS_subState idle" in lines or "SYS_subState Ready" in lines)
        assert server.command("online", timeout=60) == (True, "OK")
    return server


# ---- a refusal too long for a reply keeps its reason ----

# The units of the words whose refusals run past 255 bytes: a byte that is
# no UTF-8, characters of 2, 3 and 4 bytes, a control character; each with
# the form it takes in a refusal (a byte that opens no character and a
# control written out as \xNN, whoever quoted it).
UNITS = {
    "no UTF-8": (b"\x80", ["\\x80"]),
    "2-byte": ("\u00e9".encode(), ["\u00e9"]),
    "3-byte": ("\u20ac".encode(), ["\u20ac"]),
    "4-byte": ("\U0001f600".encode(), ["\U0001f600"]),
    "control": (b"\x01", ["\\x01"]),
}
# "merge" and "task" refuse a logged-in client's word as well (a list file
# or a script that is not there), so that their refusals are sent both ways.
BOUNDARY_LOGGED_IN = {"merge", "task"}
# A written-out byte cut short: "\x", "\x8" (and a lone "\" at the end).
CUT_ESCAPE = re.compile(r"\\x[0-9a-f]?(?![0-9a-f])|\\$")
CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")


def reference_words():
    """(kind, the short word) whose refusal gives each kind's fixed text."""
    return [(kind, b"xx" + unit * 3) for kind, (unit, _) in UNITS.items()]


def fixed_text(refusal, kind):
    """The refusal's text before and after the short word of `kind` and the
    bytes one unit takes in it; None when it does not quote the word."""
    for form in UNITS[kind][1]:
        word = "xx" + form * 3
        if word in refusal:
            return refusal[:refusal.index(word)], refusal[refusal.rindex(word) + len(word):], len(form.encode())
    return None


def boundary_words(before, width, unit):
    """Words that put a unit across byte 255 of the refusal at every place
    inside it: "xx", k ASCII letters, then units up to the one that
    straddles the boundary (one word past 255 for a unit of one byte)."""
    fixed = len(before.encode()) + 2
    words = []
    for pad in range(width):
        room = MAX_REFUSAL - fixed - pad
        if room <= 0 or (width > 1 and room % width == 0):
            continue
        words.append(b"xx" + b"x" * pad + unit * (room // width + 1))
        if width == 1:
            break
    return words


def refusal_faults(text, before, reason, forms):
    """What is wrong with a refusal of a word that ran past 255 bytes: not
    strict UTF-8, too long, a control character as sent, a written-out byte
    cut short, the reason lost."""
    raw = text.encode("latin-1")
    try:
        shown = raw.decode("utf-8")
    except UnicodeDecodeError:
        return ["not UTF-8"]
    wrong = [f"{len(raw)} bytes"] if len(raw) > MAX_REFUSAL else []
    if CONTROL.search(shown):
        wrong.append("a control character as sent")
    if CUT_ESCAPE.search(shown):
        wrong.append("a written-out byte cut short")
    if not any(form in shown for form in forms):
        return wrong  # another refusal, one that quotes no word ("filename is too long")
    if shown.startswith(before):
        # The same refusal as the short word's: it ends in the same words.
        if not shown.endswith(reason):
            wrong.append(f"without its reason {reason!r}")
    elif any(shown.removesuffix("...").endswith(form) for form in forms):
        # Another refusal (a word over a field's bound): it ends in its own words.
        wrong.append("ends in the client's word")
    return wrong


def boundary_faults(client, command, who):
    """`command` with words that take its refusal past 255 bytes, a unit
    across the boundary at every place: what is wrong with the refusals."""
    for _, word in reference_words():
        client.send(command.encode() + b" " + word)
    cases = []
    wrong = []
    for kind, word in reference_words():
        ok, text = client.reply(timeout=60)
        try:
            shown = None if ok else text.encode("latin-1").decode("utf-8")
        except UnicodeDecodeError:
            shown = None  # the word table names it
        if shown is not None and CONTROL.search(shown):
            wrong.append(f"a control character as sent, {who}: {command} {word!r}: {shown[-80:]!r}")
        found = None if shown is None else fixed_text(shown, kind)
        if found is not None:
            before, reason, width = found
            cases += [(kind, before, reason, word) for word in boundary_words(before, width, UNITS[kind][0])]
    for *_, word in cases:
        client.send(command.encode() + b" " + word)
    for kind, before, reason, word in cases:
        ok, text = client.reply(timeout=60)
        if not ok:
            wrong += [f"{fault}, {who}: {command} <{kind} x {len(word)} bytes>: {text.encode('latin-1')[-80:]!r}"
                      for fault in refusal_faults(text, before, reason, UNITS[kind][1])]
    return wrong


def word_table_faults(server, commands):
    """Each of `commands` with each word of the table and with the words
    that take its refusal past 255 bytes, from a client with and without
    login: what is wrong with the replies."""
    anonymous, trusted = server.client(), server.client()
    words = table_words()
    wrong = []
    ordered = [c for c in commands if c not in NOT_SENT and c not in WRITERS] + [c for c in WRITERS if c in commands]
    for command in ordered:
        chosen = [w for w in words if w[:2] == ("no UTF-8", 400)] if command in ONE_WORD else words
        assert trusted.request(LOGIN) == (True, "OK")  # "login" and "logout" with a word end it
        for who, client in [(ANONYMOUS, anonymous), (LOGGED_IN, trusted)]:
            if who == ANONYMOUS or command not in ANONYMOUS_ONLY:
                # All requests first, then the replies: one server, many requests.
                for _, _, word in chosen:
                    client.send(command.encode() + b" " + word)
                for name, size, _ in chosen:
                    ok, text = client.reply(timeout=60)
                    raw = text.encode("latin-1")
                    case = f"{who}: {command} <{name} x {size} bytes>: {raw[:120]!r}"
                    try:
                        shown = raw.decode("utf-8")
                    except UnicodeDecodeError:
                        wrong.append(f"not UTF-8, {case}")
                        continue
                    if not ok and len(raw) > MAX_REFUSAL:
                        wrong.append(f"{len(raw)} bytes, {case}")
                    if not ok and name != "no UTF-8" and "\\x" in shown:
                        wrong.append(f"a character written out, {case}")
            if command not in ONE_WORD and (
                    who == ANONYMOUS or command not in ANONYMOUS_ONLY or command in BOUNDARY_LOGGED_IN):
                wrong += boundary_faults(client, command, who)
            client.request("unlock")  # "lock" with a word takes the lock
        assert anonymous.request("ping") == (True, "OK"), command
    anonymous.close()
    trusted.close()
    return wrong


def test_every_command_answers_any_word_in_strict_utf8_and_refuses_within_a_reply(launch, workdir):
    """Every word "help" lists, and with the QOR profile the words it adds,
    from a client with and without login, followed by each word of the
    table: every reply is strict UTF-8, every refusal at most 255 bytes,
    and a refusal of a word that is UTF-8 quotes it in whole characters
    (the server wrote none of its bytes out as \\xNN); a refusal that a
    word takes past 255 bytes gives way in the word and keeps its reason;
    the server answers a ping after each command."""
    server = table_server(launch, workdir / "kwo", None)
    ok, listing = server.command("help")
    assert ok and listing.startswith("commands:\n"), listing
    wrong = word_table_faults(server, listing.split()[1:])
    server.stop()

    qor = table_server(launch, workdir / "qor", "QOR")
    ok, listing = qor.command("help")
    assert ok, listing
    # The words the profile adds are those spelled with a capital.
    added = [c for c in listing.split()[1:] if c[0].isupper()]
    assert "Recover" in added and "RecWait" in added, added
    wrong += word_table_faults(qor, added)
    assert not wrong, f"{len(wrong)} wrong replies:\n" + "\n".join(wrong[:30])
