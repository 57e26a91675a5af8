"""The display-data gateway as programs: the broker zynwexbroker, the gateway
zynwex reading a frame export, and the subscriber tool zyn-wexsub. Frames
come from the test exporter zynShmFrames; no detector server is involved.
zynwex names a word that neither it nor its framework knows, and its usage
says that the verbose level is not used."""

import contextlib
import itertools
import os
import re
import select
import signal
import subprocess
import time

import pytest

import zyndcsclient as zc
import zynipc as ipc

_names = itertools.count(1)

DATA_LINE = re.compile(r"^Data received \(id=(\d+)\): NX=(\d+), NY=(\d+)$")


def program(name):
    return os.path.join(zc.bin_dir(), name)


def unique(prefix):
    return f"{prefix}{os.getpid()}x{next(_names)}"


def key_file(name):
    return f"/tmp/zynshmio_{os.getuid()}_{name}"


@pytest.fixture
def free_name():
    """free_name(name): makes the key file of export name `name` (a leading
    ":" dropped) at a key where nothing stands, and returns the name. The
    files refused on the way are held until the test ends, and go then
    with the key files the server did not remove (before the servers stop,
    which make no key file then: the fixture's check for files left behind
    counts a held file that names the instance)."""
    made = []
    held = []

    def make(name):
        made.append(ipc.make_key_free_file(key_file(name.lstrip(":")), held))
        return name

    yield make
    for path in made + held:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


class Processes:
    """Programs started by a test. At the end each gets SIGTERM (the frame
    exporter and zynwex then remove their shared memory), SIGKILL after a
    few seconds, and is reaped."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.started = []

    def start(self, *args, env=None):
        proc = subprocess.Popen([program(args[0])] + [str(a) for a in args[1:]], cwd=self.workdir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=env, start_new_session=True)
        self.started.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.terminate()
            try:
                proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()


@pytest.fixture
def procs(workdir):
    p = Processes(workdir)
    yield p
    p.close()


@pytest.fixture
def broker(procs):
    """The broker on a free port; its address."""
    proc = procs.start("zynwexbroker", "-u", "tcp://127.0.0.1:0")
    address = proc.stdout.readline().strip()
    assert address.startswith("tcp://127.0.0.1:"), proc.stderr.read()
    return address


def dead_address():
    return f"tcp://127.0.0.1:{zc.free_port()}"


def read_line(stream, pattern, timeout=30.0):
    """The first line of the pipe `stream` that contains `pattern`, waiting
    at most `timeout` seconds; the lines before it are dropped."""
    fd = stream.fileno()
    pending = _pending.get(stream, b"")
    deadline = time.monotonic() + timeout
    while True:
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            _pending[stream] = pending
            if pattern in line.decode(errors="replace"):
                return line.decode(errors="replace")
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(0.0, left))
        chunk = os.read(fd, 65536) if ready else b""
        if not chunk:
            raise AssertionError(f"no line with {pattern!r}")
        pending += chunk


_pending = {}


def run(*args, env=None, timeout=30):
    return subprocess.run([program(args[0])] + [str(a) for a in args[1:]], capture_output=True, text=True,
                          env=env, timeout=timeout)


def usage():
    """The usage text as -h prints it (its exact wording is a unit test's)."""
    done = run("zyn-wexsub", "--help")
    assert (done.returncode, done.stderr) == (0, "")
    return done.stdout


def test_wexsub_help_prints_the_usage():
    text = usage()
    assert text.startswith("zyn-wexsub [options]\nOptions:\n") and text.endswith("Show options\n\n")


@pytest.mark.parametrize("words", [
    ["bogus"],
    ["-s", "a", "b", "c"],
    ["-t", "abc"],
    ["-t", "3x"],
    ["-t", "99999999999"],
    ["--test", "1.5"],
])
def test_wexsub_bad_command_line_prints_the_usage_before_registering(words):
    # The broker address is dead: registering would say so.
    env = dict(os.environ, PYX_WEX=dead_address())
    done = run("zyn-wexsub", *words, env=env)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", usage())


def test_wexsub_without_broker_fails_to_register():
    done = run("zyn-wexsub", "-u", dead_address(), "-t", "1")
    assert (done.returncode, done.stdout, done.stderr) == (1, "", "Error registering subscriber\n")


def catches(pid, signo):
    """True once process `pid` has a handler of its own for signal `signo`."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) >> (signo - 1) & 1)
    return False


def test_wexsub_debug_level_default_stream_and_sigint(procs, broker):
    # "-s" last without a value keeps ds1; "debug" selects the middleware's
    # DEBUG level, whose lines name the stream.
    sub = procs.start("zyn-wexsub", "-l", "debug", "-u", broker, "-s")
    assert "subscribed to stream ds1 at " + broker in read_line(sub.stderr, "subscribed to stream")
    read_line(sub.stderr, "stream ds1 publisher: none")
    # The handlers are installed right after registering: wait until the
    # process catches SIGINT, or the signal would end it before they are.
    assert zc.wait_until(lambda: catches(sub.pid, signal.SIGINT), timeout=30)
    sub.send_signal(signal.SIGINT)
    out, _ = sub.communicate(timeout=30)
    assert (sub.returncode, out) == (0, "\nInterrupt signal: 2\n")


@pytest.mark.parametrize("words", [
    [],
    ["-nbuf", "2000000000", "-nx", "99999999999", "-ny", "-7"],
    ["-nbuf", "-5", "-log", "-3", "-v", "x"],
    ["-type", "W" * 300, "-log", "9"],
    ["-stream", "", "-broker", ""],
    ["stray", "-log", "1"],
])
def test_zynwex_refuses_an_invalid_export_name_whatever_the_other_values(words):
    done = run("zynwex", *words, "-shm", "bad/name")
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == "zynwex: invalid id name"
    assert not any(mark in done.stderr for mark in ("Sanitizer", "runtime error"))


@pytest.mark.parametrize("type_word, logged", [
    ("IPC", "publisher IPC on stream ds1"),
    ("template", "publisher TEMPLATE on stream ds1"),
    ("other", "no publisher: frames of export"),
])
def test_zynwex_type_chooses_the_publisher_and_sigterm_ends_it(procs, free_name, type_word, logged):
    gateway = procs.start("zynwex", "-type", type_word, "-shm", free_name(unique("gwT")))
    assert logged in read_line(gateway.stdout, "zynwex: ")
    gateway.send_signal(signal.SIGTERM)
    gateway.communicate(timeout=30)
    assert gateway.returncode == 0


def test_zynwex_help_prints_the_usage():
    done = run("zynwex", "-h")
    assert done.returncode == 0
    assert "-shm <export name>" in done.stdout and "-nbuf <n>" in done.stdout
    # The verbose level is read and left unused: the usage promises no more.
    assert "  -verbose <n>, -v <n> read, not used by the program\n" in done.stdout


# A word that neither zynwex nor its framework knows is named (a typo would
# otherwise leave its setting at the default unseen); the program goes on,
# here to the export name the registry refuses.
@pytest.mark.parametrize("words, word", [
    (["-strem", "s1"], "-strem"),
    (["-nbuf", "2", "-verbos", "1"], "-verbos"),
    (["-log", "0", "-Shm", "x"], "-Shm"),
    (["-type", "ipc", "--nbuf", "1"], "--nbuf"),
])
def test_zynwex_names_a_word_it_does_not_know(words, word):
    done = run("zynwex", *words, "-shm", "bad/name")
    assert done.returncode == 1
    assert done.stderr.splitlines() == [f'zynwex: unknown option "{word}"', "zynwex: invalid id name"]


def start_gateway(procs, broker, free_name, stream, nx, ny, interval_ms):
    """zynwex reading a fresh export of test frames, published on `stream`."""
    export = free_name(unique("gwE"))
    gateway = procs.start("zynwex", "-shm", export, "-stream", stream, "-broker", broker)
    read_line(gateway.stdout, "zynwex: publisher WEX")
    frames = procs.start("zynShmFrames", export, nx, ny, 0, "-interval", interval_ms)
    read_line(frames.stdout, "ready")
    return gateway, frames


def data_ids(text):
    ids = []
    for line in text.splitlines():
        match = DATA_LINE.match(line)
        assert match, line
        ids.append(int(match.group(1)))
    return ids


def test_frames_reach_the_subscriber_through_zynwex(procs, broker, free_name):
    sub = procs.start("zyn-wexsub", "-u", broker, "-s", "gw", "-t", 3)
    start_gateway(procs, broker, free_name, "gw", 16, 16, 20)
    out, err = sub.communicate(timeout=60)
    assert sub.returncode == 0, err
    assert out.count("NX=16, NY=16") == 3
    ids = data_ids(out)
    assert ids == list(range(ids[0], ids[0] + 3))


def test_a_stopped_subscriber_slows_neither_zynwex_nor_another_subscriber(procs, broker, free_name):
    stopped = procs.start("zyn-wexsub", "-u", broker, "-s", "slow")
    gateway, _ = start_gateway(procs, broker, free_name, "slow", 240, 240, 2)
    # Without -t it goes on sample after sample.
    first = data_ids(read_line(stopped.stdout, "Data received"))[0]
    assert data_ids(read_line(stopped.stdout, "Data received")) == [first + 1]
    stopped.send_signal(signal.SIGSTOP)
    # 400 samples of 112 KB: far more than the stopped one's queue and
    # socket buffers hold.
    other = procs.start("zyn-wexsub", "-u", broker, "-s", "slow", "-t", 400)
    out, err = other.communicate(timeout=300)
    assert other.returncode == 0, err
    # A subscriber that falls behind (a loaded machine) loses the samples
    # beyond its queue, as the middleware drops them; held up by the stopped
    # one it would receive nothing more. So: every sample in order, none twice.
    ids = data_ids(out)
    assert len(ids) == 400 and all(a < b for a, b in zip(ids, ids[1:])), ids
    assert gateway.poll() is None
    stopped.send_signal(signal.SIGCONT)
