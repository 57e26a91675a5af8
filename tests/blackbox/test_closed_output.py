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
  with the ignored SIGPIPE of a server (or of a supervisor that started it);
- every other road to standard output or error, with a reader that stopped
  reading (a pipe filled to its last byte): the replies to commands on
  standard input, the core shell's dialogue, "merge -abort" and "merge
  -history stdout", an exposure driver's feedback on "stdout", "stderr" and
  "mon" (standard error when ZYNB_DEBUG is not set). Each is used a hundred
  times while another client is served (the core shell, which replaces the
  command port, goes on taking its input); the texts are lost, not waited
  for, and once the reader reads again the next text arrives whole, behind
  one line that counts the lost ones ("zyndcs: <n> output lines lost";
  test_lost_output.py checks the counts add up)."""

import fcntl
import os
import re
import shlex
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
            # Named to the client (not logged in) within its folder.
            assert asking.reply() == (False, f"unable to open debug stream - cannot open debug - {reason}")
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


def test_shell_commands_start_with_the_default_sigpipe_action(launch, empty_cfg):
    """The server was started with SIGPIPE ignored (it ignores it itself as
    well); the command it runs for "!" must not inherit that."""
    def ignore_sigpipe():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)

    server = launch("-bshell", "-cfg", empty_cfg, stdin=subprocess.PIPE, preexec_fn=ignore_sigpipe)
    server.proc.stdin.write(b"!grep ^SigIgn: /proc/self/status\nexit\n")
    server.proc.stdin.close()
    assert server.wait(timeout=60) == 0
    out = server.stdout_text()
    ignored = [line.split()[1] for line in out.splitlines() if line.startswith("SigIgn:")]
    assert len(ignored) == 1, out
    assert int(ignored[0], 16) & (1 << (signal.SIGPIPE - 1)) == 0, out


# ---------------------------------------------------------------------------
# The other roads to standard output and error

USES = 100


class StoppedReader:
    """A pipe whose reader stopped reading: the capacity pinned to the
    smallest the system allows and filled to the last byte before the server
    starts, so that the first byte the server writes finds no room. The test
    keeps the read end; `resume()` makes the reader read again."""

    def __init__(self):
        self.read_end, self.write_end = os.pipe()
        fcntl.fcntl(self.read_end, fcntl.F_SETPIPE_SZ, 4096)
        self.capacity = fcntl.fcntl(self.read_end, fcntl.F_GETPIPE_SZ)
        flags = fcntl.fcntl(self.write_end, fcntl.F_GETFL)
        fcntl.fcntl(self.write_end, fcntl.F_SETFL, flags | os.O_NONBLOCK)
        for chunk in (b"x" * self.capacity, b"x"):
            try:
                while True:
                    os.write(self.write_end, chunk)
            except BlockingIOError:
                pass
        # The server gets a blocking pipe, as a logger's or a supervisor's is.
        fcntl.fcntl(self.write_end, fcntl.F_SETFL, flags)
        os.set_blocking(self.read_end, False)
        self.filled = int.from_bytes(fcntl.ioctl(self.read_end, termios.FIONREAD, b"\0\0\0\0"), "little")
        self.taken = b""

    def resume(self):
        """Reads what the pipe holds: the fill first (the server's texts
        found no room while it was full). The server may still be writing
        when the reader resumes (the last lines of a command a slow build
        is finishing): what got through behind the fill, once there was
        room, is the first of what arrives."""
        held = drain(self.read_end)
        assert held[:self.filled] == b"x" * self.filled, held[:200]
        self.taken = held[self.filled:]

    def arrives(self, text):
        """True once `text` came through the pipe since resume()."""
        self.taken += drain(self.read_end)
        return text.encode() in self.taken

    def hand_over(self):
        """The server holds the write end now: the test lets its own go."""
        os.close(self.write_end)
        self.write_end = -1

    def close(self):
        for fd in (self.read_end, self.write_end):
            if fd >= 0:
                os.close(fd)


def stdin_lines(server, lines):
    server.proc.stdin.write("".join(line + "\n" for line in lines).encode())
    server.proc.stdin.flush()


def through_stdin(server, workdir):
    """Replies to the commands read on standard input; the last line sets a
    value that another client then sees."""
    stdin_lines(server, ["version"] * USES + ["setup DET.EXP.DRVFB log"])
    with server.client() as other:
        assert zc.wait_until(lambda: other.request("status DET.EXP.DRVFB") == (True, 'DET.EXP.DRVFB "log"'), 60)
        assert other.request("ping") == (True, "OK")


def through_stdin_again(server):
    stdin_lines(server, ["version"])
    return "v1.6.0\n"


def through_shell(server, workdir):
    """The core shell's dialogue; its last line runs a command whose effect
    shows outside standard output."""
    marker = workdir / "shell-went-on"
    stdin_lines(server, ["ping"] * USES + [f"!touch {shlex.quote(str(marker))}"])
    assert zc.wait_until(marker.exists, 60), "the shell took its input"


def through_shell_again(server):
    stdin_lines(server, ["version", "exit"])
    return "cmd = <version>\n\nv1.6.0\n\n"


def requests(command, settled=None):
    """`command` sent USES times by one client, each answered as the first
    was, then another client served. With `settled`, the first answer is
    waited for until it is that one (the merger slots are made by the relay
    after the server's start: "merge -abort" is refused until they stand)."""
    def use(server, workdir):
        with server.client() as client:
            if settled is not None:
                assert zc.wait_until(lambda: client.request(command) == settled, 60), client.request(command)
            first = client.request(command)
            for i in range(USES - 1):
                assert client.request(command) == first, i
        assert server.command("ping") == (True, "OK")
    return use


def request_again(command, text):
    def again(server):
        server.command(command)
        return text
    return again


def feedback(channel):
    """An exposure driver selected USES times with its feedback on
    `channel`: each one writes that it was installed."""
    def use(server, workdir):
        assert server.command(f"setup DET.EXP.DRVFB {channel}") == (True, "OK")
        requests("expdrv select test")(server, workdir)
    return use


HISTORY = "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n"
INSTALLED = "test exposure driver installed\n"

# id: (server options, the server's descriptors on the pipe, its standard
# input a pipe, use of the road, the road once more after the reader came
# back -> the text that must arrive). The core shell ends on the "exit" of
# its second use.
ROADS = {
    "stdin replies": (["-stdin"], (1,), True, through_stdin, through_stdin_again),
    "core shell": (["-bshell"], (1,), True, through_shell, through_shell_again),
    "merge -abort": ([], (1,), False, requests("merge -abort 3", settled=(True, "OK")), request_again("merge -abort 4", "abort 4\n")),
    "merge -history stdout": ([], (1,), False, requests("merge -history stdout"),
                              request_again("merge -history stdout", HISTORY)),
    "feedback stdout": ([], (1,), False, feedback("stdout"), request_again("expdrv select test", INSTALLED)),
    "feedback stderr": ([], (2,), False, feedback("stderr"), request_again("expdrv select test", INSTALLED)),
    "feedback mon": ([], (2,), False, feedback("mon"), request_again("expdrv select test", INSTALLED)),
}


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
def test_a_reader_that_stops_reading_costs_texts_never_the_server(launch, workdir, empty_cfg, road):
    options, descriptors, with_stdin, use, again = road
    pipe = StoppedReader()
    try:
        server = launch(*options, "-cfg", empty_cfg, env={"ZYNB_DEBUG": None},
                        stdin=subprocess.PIPE if with_stdin else None, preexec_fn=onto(pipe.write_end, descriptors))
        pipe.hand_over()

        use(server, workdir)
        pipe.resume()
        text = again(server)
        assert zc.wait_until(lambda: pipe.arrives(text), 60), pipe.taken[-2000:]
        # What the reader missed is counted, once, before what it got then.
        notices = list(re.finditer(rb"^zyndcs: (\d+) output lines lost\n", pipe.taken, re.M))
        assert len(notices) == 1 and int(notices[0].group(1)) >= USES, pipe.taken[-2000:]
        assert notices[0].start() < pipe.taken.index(text.encode())
        if "-bshell" in options:
            assert server.wait(timeout=60) == 0
        else:
            assert server.command("ping") == (True, "OK")
            assert server.running()
    finally:
        pipe.close()
