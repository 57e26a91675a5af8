"""Output readers that go away or stop reading cost the server lines, never
its life or its service:
- standard output (and standard error) into a pipe whose reader closed, as
  "zyndcs ... 2>&1 | logger" leaves it when the logger ends: with -verbose 2
  the server keeps answering, goes online, takes an exposure and ends
  normally on "exit";
- ZYNB_DEBUG naming a FIFO without a reader, or a directory: "setup
  DET.CON.XTERM 1" is refused at once naming the file and why, another
  client is served meanwhile, nothing changes; once a reader waits, the same
  setup opens the stream and the verbose lines arrive there;
- a debug FIFO whose reader stops reading: another client's 1,000 requests
  are answered while the FIFO stays full; when the reader closes, the stream
  is closed with a line in the log ring, the server goes on and its verbose
  lines come back on standard output;
- the core shell's "!" commands start with the default signal actions, not
  with the ignored SIGPIPE of a server (or of a supervisor that started it)."""

import fcntl
import os
import shutil
import signal
import subprocess
import termios

import pytest

import zyndcsclient as zc
from conftest import take_online

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")

# The verbose line of every request at -verbose 2.
RECEIVED = "zyndcsSRV: received command <"


def demo_copy(workdir):
    """The demo configuration and its password file, in the test's folder."""
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemo.") or name == "jnrkdd.uus":
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    return workdir / "zyndcsDemo.cfg"


def onto(write_end, descriptors):
    """A preexec_fn that makes `descriptors` of the server the pipe's write
    end, as a shell's "| logger" or a supervisor's pipe does."""
    def redirect():
        for fd in descriptors:
            os.dup2(write_end, fd)
    return redirect


def answered(client, command, expected, count):
    """Sends `command` `count` times, one after the other; each reply must be
    `expected`."""
    for i in range(count):
        assert client.request(command) == expected, f"request {i + 1}"


@pytest.mark.parametrize("descriptors", [(1,), (1, 2)], ids=["stdout", "stdout and stderr"])
def test_a_closed_output_pipe_costs_lines_not_the_server(launch, workdir, descriptors):
    read_end, write_end = os.pipe()
    try:
        server = launch("-v", "2", "-sim", "-cfg", demo_copy(workdir), preexec_fn=onto(write_end, descriptors))
    finally:
        os.close(write_end)
    os.close(read_end)  # the logger ends

    with server.client() as client:
        answered(client, "status DET.CON.VERBOSE", (True, "DET.CON.VERBOSE 2"), 100)
    take_online(server)
    assert server.command("start") == (True, "OK")
    ok, text = server.command("wait", timeout=60)
    assert ok and text.startswith("success"), text
    assert list((workdir / "data").glob("*.fits")), "the exposure stored its frames"
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def fifo_reader(path):
    """A reader of FIFO `path` that never waits (the test reads only when
    it means to)."""
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def drain(fd):
    """Everything a non-blocking reader can take now."""
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return data
        if not chunk:
            return data
        data += chunk


def test_a_debug_stream_that_cannot_take_lines_is_refused_at_once(launch, workdir, empty_cfg):
    debug = workdir / "debug"
    server = launch("-v", "2", "-cfg", empty_cfg, env={"ZYNB_DEBUG": str(debug)})

    def make_fifo():
        os.mkfifo(debug)

    for make, reason in [(make_fifo, "FIFO without a reader"), (debug.mkdir, "Is a directory")]:
        make()
        with server.client() as asking, server.client() as other:
            asking.send("setup DET.CON.VERBOSE 3 DET.CON.XTERM 1")
            # The open would hold the whole server if it waited for a reader.
            assert other.request("ping") == (True, "OK"), reason
            assert asking.reply() == (False, f"unable to open debug stream - cannot open {debug} - {reason}")
        assert server.command("status DET.CON.XTERM") == (True, "DET.CON.XTERM F")
        assert server.command("status DET.CON.VERBOSE") == (True, "DET.CON.VERBOSE 2")
        if debug.is_dir():
            debug.rmdir()
        else:
            debug.unlink()

    # A reader waits: the same setup opens the stream, the lines go there.
    os.mkfifo(debug)
    reader = fifo_reader(debug)
    try:
        assert server.command("setup DET.CON.XTERM 1") == (True, "OK")
        assert server.command("ping") == (True, "OK")
        got = []
        assert zc.wait_until(lambda: got.append(drain(reader)) or RECEIVED.encode() + b"ping>" in b"".join(got), 20), got
        assert server.command("setup DET.CON.XTERM 0") == (True, "OK")
    finally:
        os.close(reader)
    assert server.command("ping") == (True, "OK")


def test_a_debug_reader_that_stops_reading_never_holds_the_server(launch, workdir, empty_cfg):
    debug = workdir / "debug"
    os.mkfifo(debug)
    reader = fifo_reader(debug)
    try:
        # The smallest pipe the system allows (one page); each request
        # writes a line of 35 characters, so the requests write far more
        # than it holds.
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
        capacity = fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ)
        requests = max(1000, capacity // 10)
        server = launch("-v", "2", "-cfg", empty_cfg, env={"ZYNB_DEBUG": str(debug)})
        assert server.command("setup DET.CON.XTERM 1") == (True, "OK")

        with server.client() as client:
            answered(client, "ping", (True, "OK"), requests)
        # The lines filled the FIFO up to less than one line (at most 1,024
        # characters) of its end; the rest were dropped.
        queued = fcntl.ioctl(reader, termios.FIONREAD, b"\0\0\0\0")
        assert int.from_bytes(queued, "little") > capacity - 1024, (queued, capacity)
    finally:
        os.close(reader)  # the reader goes away

    stdout_before = len(server.stdout_text())
    with server.client() as client:
        answered(client, "ping", (True, "OK"), 3)
        ok, log = client.request("catlog")
    assert ok, log
    assert f"debug stream {debug} closed - Broken pipe" in log, log
    # Standard output takes the verbose lines again.
    assert zc.wait_until(lambda: RECEIVED + "catlog>" in server.stdout_text()[stdout_before:], 20)
    assert server.command("status DET.CON.XTERM") == (True, "DET.CON.XTERM T")
    assert server.running()


def test_shell_commands_start_with_the_default_sigpipe_action(launch, workdir):
    """The server was started with SIGPIPE ignored (it ignores it itself as
    well); the command it runs for "!" must not inherit that."""
    def ignore_sigpipe():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    cfg = workdir / "empty.cfg"
    cfg.write_text("# no devices, no modules\n")
    server = launch("-bshell", "-cfg", cfg, stdin=subprocess.PIPE, preexec_fn=ignore_sigpipe)
    server.proc.stdin.write(b"!grep ^SigIgn: /proc/self/status\nexit\n")
    server.proc.stdin.close()
    assert server.wait(timeout=60) == 0
    out = server.stdout_text()
    ignored = [line.split()[1] for line in out.splitlines() if line.startswith("SigIgn:")]
    assert len(ignored) == 1, out
    assert int(ignored[0], 16) & (1 << (signal.SIGPIPE - 1)) == 0, out
