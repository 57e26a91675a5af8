"""Client side of the zyndcs server for the black-box tests.

Starts the real server program and speaks its wire protocols; holds no test
logic. Only the Python standard library is used.

- start_server(): runs <ZYN_BIN_DIR>/zyndcs (without ZYN_BIN_DIR, build/bin
  of the checkout this file lies in) with "-fd N" and reads the start-up
  answer the server writes to descriptor N: an ascii frame (flag '+' or
  '-', the decimal byte count, LF, then that many bytes); on success the
  bytes are "<command port> <event port>".
- CommandClient: text commands over ascii (flag, count, LF, bytes) or ascii0
  (flag, text, one NUL) framing.
- BinaryClient: 80-byte register requests of twenty little-endian uint32
  words (address, token | device << 16, count, route length, 16 hops), write
  data words after the header; replies are a uint32 status (plus the data
  words of a successful read).
- EventClient: collects the "name value" lines of the event port.
- Small helpers for free ports and the server's System V IPC records.
"""

import os
import random
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import time

HOST = "127.0.0.1"
# Without ZYN_BIN_DIR: the programs of the default build of the checkout this
# file lies in (tests/blackbox/ beneath its top), as "cmake -S . -B build" makes it.
DEFAULT_BIN_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                               "build", "bin")
START_TIMEOUT = 60.0  # generous: sanitizer builds start slowly
IO_TIMEOUT = 20.0
# A stopped server takes its acquisition processes down one after another,
# each within its own bounded wait: seconds on a loaded machine, and under
# the sanitizers. The grace costs nothing when the server ends at once.
STOP_GRACE = 30.0

TOKEN_WRITE = 0
TOKEN_READ = 1
TOKEN_PING = 64
TOKEN_STATUS = 4096
BIN_REQUEST_SIZE = 80
BIN_MAX_HOPS = 16


def bin_dir():
    return os.environ.get("ZYN_BIN_DIR", DEFAULT_BIN_DIR)


def server_program():
    return os.path.join(bin_dir(), "zyndcs")


class ProtocolError(Exception):
    """The peer sent something that is not a valid frame."""


class StartError(Exception):
    """The server did not answer its start-up descriptor with success.

    `answer` is the (ok, text) frame when one arrived, else None; `rest` the
    bytes the descriptor carried after it; `returncode` the exit status of
    the reaped process; `stderr` what it wrote to its standard error."""

    def __init__(self, message, answer=None, rest=b"", returncode=None, stderr=""):
        super().__init__(message)
        self.answer = answer
        self.rest = rest
        self.returncode = returncode
        self.stderr = stderr


# ---------------------------------------------------------------------------
# Byte streams with a deadline


class _Reader:
    """Buffered reads from a socket or a pipe descriptor with timeouts."""

    def __init__(self, fd_or_sock):
        self._src = fd_or_sock
        self._buf = bytearray()
        self.eof = False

    def _fileno(self):
        return self._src if isinstance(self._src, int) else self._src.fileno()

    def fill(self, timeout):
        """Waits up to `timeout` seconds for more bytes; False on timeout or EOF."""
        if self.eof:
            return False
        # poll, not select: a test that holds many connections has
        # descriptors beyond select's 1024.
        waiter = select.poll()
        waiter.register(self._fileno(), select.POLLIN)
        if not waiter.poll(max(timeout, 0.0) * 1000.0):
            return False
        try:
            if isinstance(self._src, int):
                data = os.read(self._src, 65536)
            else:
                data = self._src.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            data = b""
        if not data:
            self.eof = True
            return False
        self._buf += data
        return True

    def _need(self, deadline):
        if not self.fill(deadline - time.monotonic()):
            if self.eof:
                raise EOFError("peer closed the stream")
            raise TimeoutError("no data from the peer in time")

    def read_until(self, delimiter, deadline):
        """The bytes up to and including `delimiter`."""
        while True:
            index = self._buf.find(delimiter)
            if index >= 0:
                chunk = bytes(self._buf[: index + len(delimiter)])
                del self._buf[: index + len(delimiter)]
                return chunk
            self._need(deadline)

    def read_exact(self, n, deadline):
        while len(self._buf) < n:
            self._need(deadline)
        chunk = bytes(self._buf[:n])
        del self._buf[:n]
        return chunk

    def read_to_eof(self, deadline):
        while not self.eof:
            if not self.fill(deadline - time.monotonic()) and not self.eof:
                raise TimeoutError("stream did not end in time")
        chunk = bytes(self._buf)
        self._buf.clear()
        return chunk

    def take(self):
        """Everything buffered so far."""
        chunk = bytes(self._buf)
        self._buf.clear()
        return chunk


def _read_ascii_frame(reader, deadline):
    """One ascii frame: flag, decimal count, LF, count bytes -> (ok, text)."""
    flag = reader.read_exact(1, deadline)
    if flag not in (b"+", b"-"):
        raise ProtocolError(f"bad reply flag {flag!r}")
    header = reader.read_until(b"\n", deadline)[:-1]
    if not header.isdigit():
        raise ProtocolError(f"bad reply byte count {header!r}")
    body = reader.read_exact(int(header), deadline)
    return flag == b"+", body.decode("latin-1")


def _read_ascii0_frame(reader, deadline):
    """One ascii0 frame: flag, text, NUL -> (ok, text)."""
    flag = reader.read_exact(1, deadline)
    if flag not in (b"+", b"-"):
        raise ProtocolError(f"bad reply flag {flag!r}")
    body = reader.read_until(b"\0", deadline)[:-1]
    return flag == b"+", body.decode("latin-1")


def connect(port, timeout=IO_TIMEOUT):
    sock = socket.create_connection((HOST, port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


# ---------------------------------------------------------------------------
# Command port


class CommandClient:
    """A text-command connection; protocol 'ascii' or 'ascii0'."""

    def __init__(self, port, protocol="ascii", timeout=IO_TIMEOUT):
        if protocol not in ("ascii", "ascii0"):
            raise ValueError(f"unknown protocol {protocol!r}")
        self.port = port
        self.protocol = protocol
        self.timeout = timeout
        self.sock = connect(port, timeout)
        self._reader = _Reader(self.sock)

    def send(self, text):
        """Sends one request (a line end is added when missing)."""
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        if not data.endswith(b"\n") and not data.endswith(b"\0"):
            data += b"\n"
        self.sock.sendall(data)

    def send_raw(self, data):
        self.sock.sendall(data)

    def reply(self, timeout=None):
        """The next reply as (ok, text)."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        if self.protocol == "ascii":
            return _read_ascii_frame(self._reader, deadline)
        return _read_ascii0_frame(self._reader, deadline)

    def request(self, text, timeout=None):
        self.send(text)
        return self.reply(timeout)

    def closed_by_peer(self, timeout=IO_TIMEOUT):
        """True when the server closes the connection within `timeout`
        (pending reply bytes are discarded)."""
        deadline = time.monotonic() + timeout
        while not self._reader.eof and time.monotonic() < deadline:
            self._reader.fill(deadline - time.monotonic())
        return self._reader.eof

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------
# Binary port


def pack_bin_request(token, device=0, count=0, address=0, route=(), route_length=None):
    """The 80-byte request header."""
    hops = list(route)[:BIN_MAX_HOPS]
    hops += [0] * (BIN_MAX_HOPS - len(hops))
    length = len(route) if route_length is None else route_length
    words = [address, (token & 0xFFFF) | (device << 16), count, length] + hops
    return struct.pack("<20I", *words)


class BinaryClient:
    """A connection to a command port of protocol bin."""

    def __init__(self, port, timeout=IO_TIMEOUT):
        self.port = port
        self.timeout = timeout
        self.sock = connect(port, timeout)
        self._reader = _Reader(self.sock)

    def send(self, token, device=0, count=0, address=0, route=(), route_length=None, data=None):
        """Sends a request; `data` (uint32 words) follows the header."""
        payload = pack_bin_request(token, device, count, address, route, route_length)
        if data is not None:
            payload += struct.pack(f"<{len(data)}I", *data)
        self.sock.sendall(payload)

    def status(self, read_words=0, timeout=None):
        """The status word, plus `read_words` data words when the status is 0:
        (status, [words])."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        (status,) = struct.unpack("<I", self._reader.read_exact(4, deadline))
        words = []
        if status == 0 and read_words:
            raw = self._reader.read_exact(4 * read_words, deadline)
            words = list(struct.unpack(f"<{read_words}I", raw))
        return status, words

    def request(self, token, device=0, count=0, address=0, route=(), route_length=None, data=None, timeout=None):
        """Sends a request and returns its status word (data words of a read
        are taken off the stream and dropped; use send/status to see them)."""
        self.send(token, device, count, address, route, route_length, data)
        reads = count if token == TOKEN_READ else 0
        return self.status(reads, timeout)[0]

    def closed_by_peer(self, timeout=IO_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not self._reader.eof and time.monotonic() < deadline:
            self._reader.fill(deadline - time.monotonic())
        return self._reader.eof

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------
# Event port


class EventClient:
    """A listener on the event port; `lines` holds every complete line
    received so far, without its line end."""

    def __init__(self, port, timeout=IO_TIMEOUT):
        self.port = port
        self.timeout = timeout
        self.sock = connect(port, timeout)
        self._reader = _Reader(self.sock)
        self._partial = b""
        self.lines = []

    def poll(self, timeout=0.0):
        """Takes whatever arrives within `timeout` seconds into `lines`."""
        self._reader.fill(timeout)
        data = self._partial + self._reader.take()
        *complete, self._partial = data.split(b"\n")
        self.lines += [line.decode("latin-1") for line in complete]

    def values(self, name):
        """The value of every `<name> <value>` line received so far, in order."""
        self.poll(0.0)
        line = re.compile(re.escape(name) + r" (\S+)")
        return [m.group(1) for m in map(line.search, self.lines) if m]

    @property
    def closed(self):
        return self._reader.eof

    def wait_for(self, predicate, timeout=None):
        """Polls until predicate(lines) is true and returns its value; raises
        TimeoutError (with the lines seen) when it stays false."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            self.poll(0.0)
            value = predicate(self.lines)
            if value:
                return value
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.closed:
                raise TimeoutError(f"event lines did not match; got {self.lines!r}")
            self.poll(min(remaining, 0.2))

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------
# The server process


class Server:
    """A running server program started by start_server()."""

    def __init__(self, proc, start_reader, answer, protocol, log_dir):
        self.proc = proc
        self.pid = proc.pid
        self.start_answer = answer  # (ok, text) from the start-up descriptor
        self.cmd_port, self.evt_port = (int(word) for word in answer[1].split())
        self.protocol = protocol
        self.log_dir = log_dir
        self._start_reader = start_reader
        self._client = None

    # ---- output ----
    def stdout_text(self):
        with open(os.path.join(self.log_dir, "stdout"), "rb") as f:
            return f.read().decode("latin-1")

    def stderr_text(self):
        with open(os.path.join(self.log_dir, "stderr"), "rb") as f:
            return f.read().decode("latin-1")

    def wait_output(self, text, timeout=60):
        """Waits until the server's standard output holds `text`; true when it came."""
        return wait_until(lambda: text in self.stdout_text(), timeout)

    def start_rest(self, timeout=IO_TIMEOUT):
        """What the start-up descriptor carries after the first frame, up to
        its end; TimeoutError while some process still holds it open."""
        data = self._start_reader.read_to_eof(time.monotonic() + timeout)
        return data

    # ---- commands ----
    def client(self, protocol=None):
        """A new command connection to the main command port."""
        return CommandClient(self.cmd_port, protocol or self.protocol)

    def command(self, text, timeout=None):
        """Sends one command over a connection kept by this object: (ok, text)."""
        if self._client is None:
            self._client = self.client()
        return self._client.request(text, timeout)

    # ---- process ----
    def running(self):
        return self.proc.poll() is None

    def fd_count(self):
        """The descriptors the server keeps open. Those on files under /proc
        are left out: the server opens the kernel's tables there only for a
        look-up (whose process holds a connection's other end) and closes
        them at once, so a count that met one would change with the
        moment it was taken, not with what the server holds."""
        folder = f"/proc/{self.pid}/fd"
        kept = 0
        for fd in os.listdir(folder):
            try:
                target = os.readlink(f"{folder}/{fd}")
            except OSError:
                continue  # closed while listed: it was open only for a moment
            if not target.startswith("/proc/"):
                kept += 1
        return kept

    def signal(self, signo):
        if self.running():
            self.proc.send_signal(signo)

    def wait(self, timeout=IO_TIMEOUT):
        """The exit status; TimeoutExpired while the process still runs."""
        return self.proc.wait(timeout)

    def stop(self, grace=STOP_GRACE):
        """SIGTERM, and the exit status once the server has ended. A server
        still running `grace` seconds later is killed (SIGKILL) and reaped,
        and AssertionError "server <pid> did not exit within <grace> s of
        SIGTERM" raised: what it left behind then is no fault of its own
        shutdown."""
        self._close_client()
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.kill()
                raise AssertionError(f"server {self.pid} did not exit within {grace:g} s of SIGTERM") from None
        return self.kill()

    def kill(self):
        self._close_client()
        if self.running():
            self.proc.kill()
        status = self.proc.wait()
        self._close_start_reader()
        return status

    def close(self):
        """Releases the test's own handles (not the process)."""
        self._close_client()
        self._close_start_reader()
        if self.proc.stdin is not None and not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except OSError:
                pass

    def _close_client(self):
        if self._client is not None:
            self._client.close()
            self._client = None

    def _close_start_reader(self):
        if self._start_reader is not None and isinstance(self._start_reader._src, int):
            try:
                os.close(self._start_reader._src)
            except OSError:
                pass
            self._start_reader._src = -1
            self._start_reader.eof = True


def _protocol_of(args, environment):
    """The main port's protocol the server will use: ascii0 for a negative
    ZYN_PORT or a negative first -port value, else ascii."""
    value = None
    for i, arg in enumerate(args[:-1]):
        if arg == "-port" and not args[i + 1].startswith("+"):
            value = args[i + 1]
            break
    if value is None:
        value = environment.get("ZYN_PORT", "")
    if ":ascii0" in value or ",ascii0" in value:
        return "ascii0"
    if ":" in value or "," in value:
        return "ascii"
    try:
        return "ascii0" if int(value) < 0 else "ascii"
    except ValueError:
        return "ascii"


def start_server(*args, env=None, cwd=None, profile=None, stdin=None, log_dir=None, timeout=START_TIMEOUT,
                 preexec_fn=None):
    """Starts the server program and waits for its start-up answer.

    Arguments: "-pm 0" (unless args hold a -pm), "-fd N", "-profile
    <profile>" when given, then `args`. Environment: the test's own, with
    ZYN_LISTEN=127.0.0.1 and without ZYN_PORT, updated by `env` (a value of
    None removes a variable). Standard output and error go to files in
    `log_dir` (default: `cwd`, else a new temporary directory).
    `preexec_fn` runs in the server's process before the program starts
    (resource limits, signal dispositions), as with subprocess.Popen.

    Returns a Server; raises StartError when the answer is a failure or none
    arrives (the process is reaped then)."""
    args = [str(arg) for arg in args]
    environment = dict(os.environ)
    environment.pop("ZYN_PORT", None)
    environment["ZYN_LISTEN"] = HOST
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = str(value)
    if log_dir is None:
        log_dir = cwd if cwd is not None else tempfile.mkdtemp(prefix="zyndcs-bb-")

    read_fd, write_fd = os.pipe()
    command = [server_program()]
    if "-pm" not in args:
        command += ["-pm", "0"]
    command += ["-fd", str(write_fd)]
    if profile is not None:
        command += ["-profile", profile]
    command += args

    with open(os.path.join(log_dir, "stdout"), "wb") as out, open(os.path.join(log_dir, "stderr"), "wb") as err:
        try:
            proc = subprocess.Popen(command, stdin=stdin if stdin is not None else subprocess.DEVNULL, stdout=out,
                                    stderr=err, cwd=cwd, env=environment, pass_fds=(write_fd,),
                                    preexec_fn=preexec_fn)
        finally:
            os.close(write_fd)

    reader = _Reader(read_fd)

    def fail(message, answer=None):
        # A server that answered ends by itself; one that did not is killed.
        try:
            returncode = proc.wait(timeout if answer is not None and not answer[0] else 0)
        except subprocess.TimeoutExpired:
            proc.kill()
            returncode = proc.wait()
        try:
            rest = reader.read_to_eof(time.monotonic() + 2.0)
        except TimeoutError:
            rest = reader.take()
        os.close(read_fd)
        with open(os.path.join(log_dir, "stderr"), "rb") as f:
            stderr = f.read().decode("latin-1")
        raise StartError(f"{message}; stderr: {stderr[-2000:]}", answer, rest, returncode, stderr)

    try:
        answer = _read_ascii_frame(reader, time.monotonic() + timeout)
    except (EOFError, TimeoutError, ProtocolError) as error:
        fail(f"no start-up answer from {command}: {error}")
    if not answer[0]:
        fail(f"start-up failed: {answer[1]!r}", answer)
    try:
        return Server(proc, reader, answer, _protocol_of(args, environment), log_dir)
    except ValueError:
        fail(f"start-up answer is not two port numbers: {answer[1]!r}", answer)


# ---------------------------------------------------------------------------
# Helpers


def ephemeral_ports():
    """The range the system assigns ports from (bind to port 0, connect)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
            low, high = (int(word) for word in ranges.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def _bound_together(ports):
    """Whether every port of `ports` can be bound on 127.0.0.1 now."""
    held = []
    try:
        for port in ports:
            sock = socket.socket()
            held.append(sock)
            sock.bind((HOST, port))
        return True
    except OSError:
        return False
    finally:
        for sock in held:
            sock.close()


def free_port(consecutive=1):
    """A port number (and the next consecutive-1 ones) free on 127.0.0.1 at
    the time of the call.

    A single port is the system's choice. A run of them is chosen below the
    range the system assigns from: there, connections of other tests never
    take the next port (a test that holds thousands of connections, or left
    them closing, takes nearly every other port of that range for a minute),
    so the run stays free until the server binds it."""
    if consecutive == 1:
        probe = socket.socket()
        try:
            probe.bind((HOST, 0))
            return probe.getsockname()[1]
        finally:
            probe.close()
    low, _ = ephemeral_ports()
    first = max(1024, low - 20000)
    for _ in range(500):
        port = random.randrange(first, low - consecutive)
        if _bound_together(range(port, port + consecutive)):
            return port
    raise RuntimeError(f"no {consecutive} free consecutive ports found between {first} and {low}")


def port_accepts(port, timeout=2.0):
    """True when a TCP connection to 127.0.0.1:port succeeds."""
    try:
        with socket.create_connection((HOST, port), timeout=timeout):
            return True
    except OSError:
        return False


def instance_key_file(instance):
    """The key file of the server's instance record."""
    return f"/tmp/zyndcs_{os.getuid()}_{instance}"


def ftok(path, proj_id=31):
    """glibc's ftok(3)."""
    st = os.stat(path)
    return ((proj_id & 0xFF) << 24 | (st.st_dev & 0xFF) << 16 | (st.st_ino & 0xFFFF)) & 0xFFFFFFFF


def _sysv_table(name):
    with open(f"/proc/sysvipc/{name}") as f:
        rows = f.read().splitlines()[1:]
    return [row.split() for row in rows if row.strip()]


def _signed32(value):
    return value - (1 << 32) if value >= 1 << 31 else value


def sysv_ids(key):
    """(shared-memory ids, semaphore ids) currently existing for `key`."""
    key = _signed32(key)
    shm = [int(row[1]) for row in _sysv_table("shm") if _signed32(int(row[0]) & 0xFFFFFFFF) == key]
    sem = [int(row[1]) for row in _sysv_table("sem") if _signed32(int(row[0]) & 0xFFFFFFFF) == key]
    return shm, sem


def sysv_existing():
    """(shared-memory ids, semaphore ids) existing right now."""
    return ({int(row[1]) for row in _sysv_table("shm")}, {int(row[1]) for row in _sysv_table("sem")})


def wait_until(predicate, timeout, step=0.02):
    """Polls predicate() until it is true (returns its value) or the timeout
    passes (returns the last value)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
