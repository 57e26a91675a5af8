"""Output lines lost to a reader that is behind are counted, and the next
line that gets through comes behind one line that says how many
("zyndcs: <n> output lines lost"):
- the server at -verbose 2 whose standard output (a pipe), or whose debug
  stream (a FIFO that ZYNB_DEBUG names, "setup DET.CON.XTERM 1"), is not
  read while a client's requests are answered, and then read again: every
  "received command" line arrived whole or is counted, the counts and the
  lines that arrived add up to the requests, and the one notice stands on a
  line of its own right before the first line after the reader came back.
  The requests were answered meanwhile: the server never waited for its
  reader. The reader stops only once the merger-event relay is up: the
  server says so on a line of its own whenever the relay comes.
The other roads to standard output and error (replies to standard input,
the core shell, merge texts, an exposure driver's feedback) are checked for
their notice in test_closed_output.py."""

import fcntl
import os
import re

import pytest

import zyndcsclient as zc
from test_closed_output import RECEIVED, answered, drain, onto

NOTICE = re.compile(r"zyndcs: (\d+) output lines lost")
# Lines of about 35 characters: far more than the one-page pipe holds.
REQUESTS = 300


# The server's one line that comes on its own after the start: when the
# merger-event relay is up. Awaited before the reader stops, so that the
# lines lost meanwhile are the requests' alone.
RELAY_STANDS = re.compile(rb"zyndcsSRV: file-merger interface \(pid = \d+\) stands\n")


def take_until(reader, line):
    """Everything the non-blocking `reader` gives until `line` (a text, or a
    pattern of bytes) has come."""
    got = [b""]
    marker = line if isinstance(line, re.Pattern) else re.compile(re.escape(line.encode() + b"\n"))

    def arrived():
        got[0] += drain(reader)
        return marker.search(got[0]) is not None

    assert zc.wait_until(arrived, 20), got[0][-2000:]
    return got[0]


def stdout_pipe(launch, workdir, empty_cfg):
    """The server's standard output into a pipe the test reads."""
    reader, write_end = os.pipe()
    fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
    try:
        server = launch("-v", "2", "-cfg", empty_cfg, preexec_fn=onto(write_end, (1,)))
    finally:
        os.close(write_end)
    os.set_blocking(reader, False)
    take_until(reader, RELAY_STANDS)
    return server, reader


def debug_fifo(launch, workdir, empty_cfg):
    """The server's debug stream on a FIFO the test reads."""
    fifo = workdir / "debug"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
    server = launch("-v", "2", "-cfg", empty_cfg, env={"ZYNB_DEBUG": str(fifo)})
    # Before the debug stream opens, the line goes to standard output.
    assert zc.wait_until(lambda: RELAY_STANDS.search(server.stdout_text().encode()), 20), server.stdout_text()[-2000:]
    assert server.command("setup DET.CON.XTERM 1") == (True, "OK")
    return server, reader


@pytest.mark.parametrize("output", [stdout_pipe, debug_fifo], ids=["standard output", "debug stream"])
def test_every_line_a_stopped_reader_missed_is_counted(launch, workdir, empty_cfg, output):
    server, reader = output(launch, workdir, empty_cfg)
    try:
        os.set_blocking(reader, False)
        with server.client() as client:
            # The reader is level with the server, then stops reading.
            level = RECEIVED + "status DET.CON.XTERM>"
            assert client.request("status DET.CON.XTERM")[0]
            assert take_until(reader, level).endswith(level.encode() + b"\n")
            answered(client, "ping", (True, "OK"), REQUESTS)
            # It reads again: what the pipe held, then the next line.
            held = drain(reader)
            last = RECEIVED + "status DET.CON.VERBOSE>"
            assert client.request("status DET.CON.VERBOSE") == (True, "DET.CON.VERBOSE 2")
            lines = (held + take_until(reader, last)).decode().split("\n")
    finally:
        os.close(reader)

    assert lines[-2:] == [last, ""], lines[-5:]
    notice = NOTICE.fullmatch(lines[-3])
    assert notice, lines[-5:]
    arrived = lines[:-3]
    assert set(arrived) == {RECEIVED + "ping>"}, "whole lines only, the notice alone"
    assert len(arrived) + int(notice.group(1)) == REQUESTS
