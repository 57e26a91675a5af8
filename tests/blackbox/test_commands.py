"""The service commands over the ascii command port: replies, errors, the
words of the command table that help lists under both site profiles, extra
ports, the log ring, login and the event port."""

import datetime
import os
import re
import signal

import pytest

import zyndcsclient as zc

LONG_WORD = "w" * 64
LONGEST_WORD = "u" * 63

# command, success expected, reply (exact)
SIMPLE_COMMANDS = [
    ("version", True, "v1.6.0"),
    ("ping", True, "OK"),
    ("state", True, "LOADED"),
    ("nop 2.5", True, "OK"),
    ("nop 10", True, "OK"),
    ("nosuchword", False, "invalid command - nosuchword is not defined"),
    ("EXIT", False, "invalid command - EXIT is not defined"),
    ("Exit", False, "invalid command - Exit is not defined"),
    (LONG_WORD, False, "invalid command - string is too long"),
    (LONGEST_WORD, False, f"invalid command - {LONGEST_WORD} is not defined"),
    ("status -id -1", False, "parameter syntax error - invalid component id"),
]


@pytest.mark.parametrize("command, ok, text", SIMPLE_COMMANDS, ids=[c[0][:20] for c in SIMPLE_COMMANDS])
def test_simple_commands(server, command, ok, text):
    assert server.command(command) == (ok, text)


def test_evtport_names_the_event_port(server):
    assert server.command("evtport") == (True, str(server.evt_port))


def test_help_lists_the_command_words(server):
    ok, text = server.command("help")
    assert ok
    words = text.split()
    for word in ("version", "ping", "exit", "state", "open", "close", "catlog", "login", "help"):
        assert word in words, text
    assert "Exit" not in words


# The command table: every word the server registers, in registration
# order. With the site profile QOR eleven words come first and "recover" is
# spelled "Recover".
TABLE_WORDS = """
    recover catlog open close evtport ping nop version login logout lock unlock dictionary init reset off standby
    online exit simulat stopsim setup status state define ack start end abort pause cont wait evtwait dump expdrv
    merge help tel vget info acqinfo adcinfo boardinfo sysinfo modinfo pinfo statistics getpat getseq minpulse
    pulsecnt lasterr debug settime tsu rdaddr wraddr task rpc ior iow ld ldmacro dacchan telchan teldata rstdfe
    rstdev scard scawr checkdev iotest testaddr checkpat checkseq checktim simerr aoreset aogain aoshift aoclk
    sensrst cldc restore sv sverr seq sdebug svclk shutter tec geosnap frame acq acqproc acqcmd diskcreat diskdel
    dkill rtd timeout clkmon dwelltime getframes ldclk ldseq patclk test save prgparam prginit prgrun prgstep
    seqwait""".split()
QOR_FIRST = "Exit Init Reset Enable Disable RecStart RecAbort RecStop RecWait Start Stop Recover".split()


@pytest.mark.parametrize("profile, table", [
    (None, TABLE_WORDS),
    ("QOR", QOR_FIRST + TABLE_WORDS[1:]),
], ids=["KWO", "QOR"])
def test_help_lists_every_word_of_the_command_table(launch, empty_cfg, profile, table):
    server = launch("-cfg", empty_cfg, profile=profile)
    ok, text = server.command("help")
    assert ok, text
    heading, *words = text.split()
    assert heading == "commands:"
    missing, extra = sorted(set(table) - set(words)), sorted(set(words) - set(table))
    assert sorted(words) == sorted(table), f"missing {missing}, not in the table {extra}"


@pytest.mark.parametrize("word, synopsis", [("exit", "exit"), ("catlog", "catlog [clr]")])
def test_help_of_one_word_gives_synopsis_and_help(server, word, synopsis):
    ok, text = server.command(f"help {word}")
    assert ok
    lines = [line.strip() for line in text.splitlines()]
    assert lines[0] == synopsis, text
    assert {"exit": "Exit the DCS application.", "catlog": "Show logged messages"}[word] in text


def test_help_of_an_unknown_word_fails_naming_it(server):
    ok, text = server.command("help nosuchword")
    assert not ok and "nosuchword" in text


def test_lasterr_answers(server):
    ok, _ = server.command("lasterr")
    assert ok


def test_requests_on_one_connection_are_answered_in_order(server):
    with server.client() as client:
        client.send("version\nnosuchword\r\nping\n")
        assert client.reply() == (True, "v1.6.0")
        assert client.reply() == (False, "invalid command - nosuchword is not defined")
        assert client.reply() == (True, "OK")


def test_overlong_request_fails_and_the_connection_goes_on(server):
    with server.client() as client:
        ok, text = client.request("ping " + "x" * 5000)
        assert not ok and text
        assert client.request("ping") == (True, "OK")


# ---------------------------------------------------------------------------
# Profile QOR


QOR_COMMANDS = [
    ("state", True, "NotOperational"),
    ("EXIT", False, "invalid command - EXIT is not defined"),
]


@pytest.mark.parametrize("command, ok, text", QOR_COMMANDS, ids=[c[0] for c in QOR_COMMANDS])
def test_qor_profile_commands(launch, command, ok, text):
    server = launch(profile="QOR")
    assert server.command(command) == (ok, text)


@pytest.mark.parametrize("word", ["Exit", "exit"])
def test_qor_profile_ends_with_either_exit_word(launch, word):
    server = launch(profile="QOR")
    words = server.command("help")[1].split()
    assert "Exit" in words and "exit" in words
    ok, text = server.command(f"help {word}")
    assert ok and "Exit the DCS application." in text
    assert server.command(word) == (True, "OK")
    assert server.wait() == 0


# ---------------------------------------------------------------------------
# Extra command ports


def test_open_and_close_an_extra_port(launch):
    server = launch(env={"HOSTNAME": "bbhost"})
    ok, text = server.command("open 0")
    assert ok, text
    match = re.fullmatch(r"bbhost:(\d+)", text)
    assert match, text
    port = int(match.group(1))
    assert port not in (server.cmd_port, server.evt_port)

    with zc.CommandClient(port) as early:
        assert early.request("ping") == (True, "OK")
        assert server.command(f"close {port}") == (True, "OK")
        assert not zc.port_accepts(port)
        # Clients connected before the close keep their connection.
        assert early.request("version") == (True, "v1.6.0")
    assert server.command("ping") == (True, "OK")


@pytest.mark.parametrize("protocol", ["ascii", "ascii0"])
def test_open_with_a_protocol(server, protocol):
    ok, text = server.command(f"open 0:{protocol}")
    assert ok, text
    with zc.CommandClient(int(text.rsplit(":", 1)[1]), protocol) as client:
        assert client.request("version") == (True, "v1.6.0")
        assert client.request("nosuchword") == (False, "invalid command - nosuchword is not defined")


@pytest.mark.parametrize("command, error", [
    ("open", "missing port number"),
    ("open abc", "missing port number"),
    ("open 0:7", "invalid protocol - use ascii, ascii0, bin, default or 0 to 3"),
    ("open 0 bin", "invalid port <0 bin> - use <port[:protocol]>"),
    ("close", "missing port number"),
    ("close 0", "invalid port"),
])
def test_port_commands_refuse_bad_ports(server, command, error):
    assert server.command(command) == (False, error)


def test_close_of_a_port_that_is_not_open_fails(server):
    ok, text = server.command("close 1")
    assert not ok and "1" in text


# ---------------------------------------------------------------------------
# Log ring


LOG_LINE = re.compile(r"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}): (.*)")


def test_catlog_shows_the_break_with_utc_time_and_clears(server):
    os.kill(server.pid, signal.SIGUSR1)

    # The break is logged at the next command after the signal arrived.
    def logged():
        assert server.command("ping") == (True, "OK")
        ok, text = server.command("catlog")
        assert ok
        return "received <BREAK> command" in text and text

    text = zc.wait_until(logged, timeout=10)
    assert text, "catlog never showed the break"
    lines = text.splitlines()
    for line in lines:
        assert LOG_LINE.fullmatch(line), line
    stamp, message = LOG_LINE.fullmatch(lines[-1]).groups()
    assert message == "received <BREAK> command"
    logged_at = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - logged_at).total_seconds()) < 600

    assert server.command("catlog clr") == (True, "OK")
    assert server.command("catlog") == (True, "")

    # A break after the clear is listed alone, not as the emptied lines
    # before it.
    os.kill(server.pid, signal.SIGUSR1)
    text = zc.wait_until(logged, timeout=10)
    assert text, "catlog never showed the break after the clear"
    assert len(text.splitlines()) == 1 and LOG_LINE.fullmatch(text.splitlines()[0]), text


# ---------------------------------------------------------------------------
# Login


LOGINS = [
    ("login wrong", False),
    ("login tester wrong", False),
    ("login nobody secret", False),
    ("login tester secret", True),
    ("login secret", True),
]


@pytest.mark.parametrize("command, ok", LOGINS, ids=[c[0] for c in LOGINS])
def test_login_checks_the_password_file(launch, workdir, command, ok):
    (workdir / "jnrkdd.uus").write_text("# test accounts\n\ntester secret\n")
    server = launch()
    expected = "OK" if ok else "authentication failed - invalid name or password"
    assert server.command(command) == (ok, expected)


# ---------------------------------------------------------------------------
# Event port


INITIAL_EVENTS = ["SrvName0 zyndcs", "SYS_version v1.6.0", "SYS_state LOADED", "SYS_subState idle"]


def test_event_client_gets_the_status_then_busy_and_idle(server):
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: len(lines) >= len(INITIAL_EVENTS))
        assert events.lines[: len(INITIAL_EVENTS)] == INITIAL_EVENTS
        seen = len(events.lines)

        assert server.command("state") == (True, "LOADED")

        def busy_then_idle(lines):
            later = lines[seen:]
            return ("SYS_subState busy" in later
                    and "SYS_subState idle" in later[later.index("SYS_subState busy") + 1:])

        events.wait_for(busy_then_idle)


def test_every_event_client_gets_the_changes(server):
    with zc.EventClient(server.evt_port) as first, zc.EventClient(server.evt_port) as second:
        for events in (first, second):
            events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("ping") == (True, "OK")
        for events in (first, second):
            events.wait_for(lambda lines: "SYS_subState busy" in lines)
