"""The debug stream seen from outside: with standard output not a terminal
(here a file), "setup DET.CON.XTERM 1" opens the stream that ZYNB_DEBUG
names and the verbose lines go there instead of standard output;
"setup DET.CON.XTERM 0" closes it and they come back. A stream that cannot
be opened fails the setup naming the file and why, and leaves the logging
values as they were."""

import time

import zyndcsclient as zc

# The verbose lines of one command: "clrlog"-free, repeatable and immediate.
MARK_COMMAND = "setup DET.WIN.NX 0"


def new_text(path, before):
    """The text a file gained since it held `before` characters."""
    if not path.exists():
        return ""
    return path.read_text(errors="replace")[before:]


def settle(server):
    """A command answered after the previous one: its output is written."""
    assert server.command("ping")[0]


def verbose_lines_of(server, command):
    """Runs `command` and returns what it wrote to standard output and to
    the debug file, by the growth of each."""
    out_before = len(server.stdout_text())
    ok, reply = server.command(command)
    assert ok, reply
    settle(server)
    # Standard output is a file the server writes without waiting for us.
    deadline = time.monotonic() + 5
    out = server.stdout_text()[out_before:]
    while "zyndcsSRV" not in out and time.monotonic() < deadline:
        time.sleep(0.05)
        out = server.stdout_text()[out_before:]
    return out


def test_xterm_flag_opens_and_closes_the_debug_stream(launch, workdir):
    debug = workdir / "debug.log"
    server = launch("-sim", "-v", "1", env={"ZYNB_DEBUG": str(debug)})
    assert verbose_lines_of(server, MARK_COMMAND), "verbose lines reach standard output first"

    with zc.EventClient(server.evt_port) as events:
        assert server.command("setup DET.CON.XTERM 1") == (True, "OK")
        events.wait_for(lambda lines: "SYS_xterm 1" in lines)
    assert server.command("status DET.CON.XTERM") == (True, "DET.CON.XTERM T")
    assert debug.exists(), "the stream is opened by the setup"

    out_before = len(server.stdout_text())
    debug_before = len(debug.read_text())
    assert server.command(MARK_COMMAND) == (True, "OK")
    settle(server)
    gained = new_text(debug, debug_before)
    assert "zyndcsSRV" in gained, gained
    assert "zyndcsSRV" not in server.stdout_text()[out_before:]

    assert server.command("setup DET.CON.XTERM 0") == (True, "OK")
    assert server.command("status DET.CON.XTERM") == (True, "DET.CON.XTERM F")
    debug_before = len(debug.read_text())
    assert verbose_lines_of(server, MARK_COMMAND), "standard output again once the stream is closed"
    assert new_text(debug, debug_before) == ""


def test_a_debug_stream_that_cannot_open_fails_the_setup(launch, workdir):
    target = workdir / "no-such-folder" / "debug.log"
    server = launch("-sim", "-v", "1", env={"ZYNB_DEBUG": str(target)})
    ok, reply = server.command("setup DET.CON.VERBOSE 3 DET.CON.XTERM 1")
    assert not ok
    # The client (not logged in) learns the file relative to the folder it
    # lies in, not where that folder is.
    assert reply == "unable to open debug stream - cannot open no-such-folder/debug.log - No such file or directory"
    assert server.command("status DET.CON.XTERM") == (True, "DET.CON.XTERM F")
    assert server.command("status DET.CON.VERBOSE") == (True, "DET.CON.VERBOSE 1")
    assert not target.parent.exists()
    assert server.command("ping")[0]
