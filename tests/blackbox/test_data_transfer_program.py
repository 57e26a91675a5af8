"""Frames through the data-transfer program zyndcsDtt, end to end: the server
in simulation on the bundled configuration (config/zyndcsDemo.cfg, -sim)
with DET.ACQ1.DTT T starts the program beside the acquisition process, and
- single frames, a cube and a multi-extension file hold every frame as the
  direct connection stores it (the same files, HDUs and frame numbers, the
  simulator's pixels; fitsverify and astropy read them), the switch taking
  effect at the next launch and not before;
- exposures in a row from a process that makes a frame every 2 ms and
  keeps a short queue store every frame and report none lost, through the program as through
  the direct connection;
- "abort" reaches the program (command 6 in its log), "end" ends the
  exposure through it with the frames so far, and "off", "exit" or the
  death of the acquisition process end it (command 8) and leave nothing
  running;
- a program killed mid-exposure fails the exposure with a text naming it;
  killed then or between exposures, the alarm names it, no exposure starts
  until the next "online", and the exposure after it works;
- told to stop the exposure (6) while it holds a frame back (the transfer
  off), the program drops that frame and gives its reader a reply without a
  frame in its place, lets the messages behind it go down, and passes the
  next frame on when told to transfer (4): the program between a test's
  own process and reader, on the protocol's words;
- programs under its name found first on PATH that end without ports, print
  no port pair or ports nobody listens on fail "online" with a text naming
  it, leave nothing running, and the direct connection still works.
The texts of a launch without process host or data port lie beyond reach
from outside (a launch needs both before it gets there); the unit tests
(tests/unit/core/acquisition/zyndcsDTT_COM_test.cpp) check them."""

import os
import signal
import socket
import struct
import time

import numpy as np
import pytest

import zyndcsclient as zc
import zynipc as ipc
from test_gateway import procs, read_line  # noqa: F401 (procs is a fixture)
from test_mef import PID, config_dir, fitsverify, pattern

astropy_fits = pytest.importorskip("astropy.io.fits")

PROGRAM = "zyndcsDtt"


def program_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def gone(pid, timeout=10.0):
    """True once process `pid` no longer exists (not even as a zombie)."""
    deadline = time.monotonic() + timeout
    while os.path.exists(f"/proc/{pid}"):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class Rig:
    """A server on the demo system, online, its frames through zyndcsDtt
    when `dtt` is set; its log levels make the program log its commands
    (standard error) and the server the exposure's failure text."""

    def __init__(self, launch, tmp_path, dtt=True, env=None):
        self.dataroot = tmp_path / "dataroot"
        self.data = self.dataroot / "data"
        self.data.mkdir(parents=True)
        environment = {"DATAROOT": str(self.dataroot), "INS_ROOT": None}
        environment.update(env or {})
        self.server = launch("-v", "3", "-log", "2", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"),
                             cwd=config_dir(), env=environment)
        self.events = zc.EventClient(self.server.evt_port)
        self.events.wait_for(lambda lines: "SYS_subState idle" in lines, 60)
        if dtt:
            self.ok("setup DET.ACQ1.DTT T")
        self.ok("setup DET.SEQ.DIT 0.05")

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def programs(self):
        return [pid for pid in ipc.descendants(self.server.pid) if program_name(pid) == PROGRAM]

    def program_log(self):
        return [line for line in self.server.stderr_text().splitlines() if line.startswith(PROGRAM + ": ")]

    def statuses(self):
        return self.events.values("EXP1_status")

    def new_files(self):
        return self.events.values("EXP1_newFile")

    def wait_status(self, status, since=0, timeout=30):
        self.events.wait_for(lambda lines: status in self.statuses()[since:], timeout)

    def expose(self, frames, result="success"):
        """One exposure of `frames` DIT frames; the files it announced."""
        before = len(self.new_files())
        since = len(self.statuses())
        self.ok(f"frame DIT break {frames}")
        assert self.ok("start") == "OK"
        assert self.ok("wait", timeout=60) == result
        self.wait_status(result, since)
        self.events.poll(0.2)
        return self.new_files()[before:]

    def close(self):
        self.events.close()


@pytest.fixture
def rig(launch, tmp_path):
    made = []

    def _make(**kwargs):
        made.append(Rig(launch, tmp_path, **kwargs))
        return made[-1]

    yield _make
    for r in made:
        r.close()


def content(paths):
    """What the files hold, in a form two runs can be compared by: per file,
    per HDU its name, BITPIX, shape and frame counters (or the rows of a
    table). Every image plane is checked against the simulator's pattern of
    its frame counter on the way, and every file with fitsverify."""
    found = []
    for path in sorted(paths):
        fitsverify(path)
        hdus = []
        with astropy_fits.open(path) as hdul:
            for hdu in hdul:
                h = hdu.header
                if hdu.data is None:
                    hdus.append((h.get("EXTNAME", ""), None))
                elif isinstance(hdu, astropy_fits.BinTableHDU):
                    hdus.append((h.get("EXTNAME", ""), len(hdu.data)))
                else:
                    data = np.asarray(hdu.data, dtype=np.int64)
                    if data.ndim == 3:
                        counters = [int(c) for c in hdul["TIMESTAMPS"].data["FRAMECNT"]]
                        planes = data
                    else:
                        counters = [h["HIERARCH DET FRAM NO"] - 1]
                        planes = data[np.newaxis]
                    startx, starty = h["HIERARCH DET FRAM STRX"], h["HIERARCH DET FRAM STRY"]
                    ny, nx = planes.shape[1:]
                    for plane, counter in zip(planes, counters, strict=True):
                        np.testing.assert_array_equal(
                            plane,
                            pattern(counter, range(startx, startx + nx), range(starty, starty + ny), startx - 1 + nx),
                            err_msg=f"{path}: frame {counter}")
                    hdus.append((h.get("EXTNAME", ""), h["BITPIX"], data.shape, tuple(counters)))
        found.append(hdus)
    return found


@pytest.mark.parametrize("fmt", ["single", "cube", "extension"])
def test_frames_through_the_program_are_stored_as_through_the_direct_connection(rig, fmt):
    r = rig(dtt=False)
    r.ok("online", timeout=60)
    r.ok(f"setup DET.FRAM.FORMAT {fmt}")
    r.ok("frame DIT store 1")
    direct = r.expose(3)
    assert direct and not r.programs()

    # The switch waits for the next launch. (Through "off" and "online" the
    # process starts as it did for the direct run, so that the frames carry
    # the same counters.)
    r.ok("setup DET.ACQ1.DTT T")
    assert r.ok("status DET.ACQ1.DTT") == "DET.ACQ1.DTT T"
    assert not r.programs()
    r.ok("off", timeout=60)
    r.ok("online", timeout=60)
    assert len(r.programs()) == 1
    through = r.expose(3)
    assert through and not set(through) & set(direct)
    assert content(through) == content(direct)
    assert f"{PROGRAM}: command 4 - transfer on" in r.program_log()


def frame_numbers(paths):
    return sorted(astropy_fits.getheader(path)["HIERARCH DET FRAM NO"] for path in paths)


@pytest.mark.parametrize("dtt", [False, True], ids=["direct", "through the program"])
def test_exposures_in_a_row_store_every_frame_and_lose_none(rig, dtt):
    # The process makes a frame every 2 ms and goes on between the
    # exposures, so each exposure begins behind the frames of the one before
    # (its receiver skips them); a path slower than the process falls
    # further behind with every exposure until frames of an exposure drop
    # out of the process's queue before they are offered.
    # A short queue makes a slow path lose frames within a few exposures,
    # and a frame every 2 ms leaves a sound path, loaded or not, time to
    # keep up.
    r = rig(dtt=dtt)
    r.ok("login engineer zyn-demo")
    r.ok('setup DET.ACQ1.PROC "zynppSim -q 40"')
    r.ok("setup DET.SEQ.DIT 0.002")
    r.ok("online", timeout=60)
    r.ok("frame DIT store 1")
    for n in range(10):
        files = r.expose(2)
        assert len(files) == 2, f"exposure {n + 1}: {files}"
        first, second = frame_numbers(files)
        assert second == first + 1, f"exposure {n + 1}: frames {first} and {second}"


def test_abort_and_end_reach_the_exposure_through_the_program(rig):
    r = rig()
    r.ok("online", timeout=60)
    r.ok("frame DIT store 1")
    r.ok("setup DET.SEQ.DIT 0.15")
    for command, result in (("abort", "aborted"), ("end", "success")):
        before = len(r.new_files())
        since = len(r.statuses())
        r.ok("frame DIT break 1000")
        assert r.ok("start") == "OK"
        r.wait_status("transferring", since)
        # The command comes once a frame went through the program.
        r.events.wait_for(lambda _: len(r.new_files()) > before, 60)
        assert r.ok(command) == "OK"
        assert r.ok("wait", timeout=30) == result
        r.wait_status(result, since)
        r.events.poll(0.2)
        files = r.new_files()[before:]
        assert 1 <= len(files) < 1000, command
        content(files)
    log = r.program_log()
    assert log.count(f"{PROGRAM}: command 6 - stop the exposure") == 1, log
    assert r.ok("ping")


@pytest.mark.parametrize("how", ["off", "exit", "acquisition process killed"])
def test_the_program_ends_with_the_process_and_nothing_is_left(rig, how):
    r = rig()
    r.ok("online", timeout=60)
    [program] = r.programs()
    if how == "acquisition process killed":
        match = PID.search(r.ok("acqinfo 1"))
        assert match
        os.kill(int(match.group(1)), signal.SIGKILL)
    else:
        assert r.server.command(how) == (True, "OK")
    assert gone(program), f"{PROGRAM} (pid {program}) still runs after {how}"
    if how == "exit":
        r.server.wait(30)
    assert f"{PROGRAM}: command 8 - end" in r.program_log()


@pytest.mark.parametrize("mid_exposure", [True, False], ids=["mid-exposure", "between exposures"])
def test_a_killed_program_is_named_and_online_repairs(rig, mid_exposure):
    r = rig()
    r.ok("online", timeout=60)
    r.ok("frame DIT store 1")
    r.ok("setup DET.SEQ.DIT 0.15")
    r.ok("frame DIT break 1000")
    if mid_exposure:
        assert r.ok("start") == "OK"
        r.wait_status("transferring")
    [program] = r.programs()
    os.kill(program, signal.SIGKILL)
    if mid_exposure:
        assert r.ok("wait", timeout=30) == "failure"
        # The exposure's end names the program: through the broken link, or
        # through the program's own end when the server hears of that first.
        named = (f"data link through {PROGRAM} - ", f"data-transfer program {PROGRAM} (pid = {program}) ended")
        deadline = time.monotonic() + 30
        while not any(text in r.server.stdout_text() for text in named):
            assert time.monotonic() < deadline, r.server.stdout_text()[-2000:]
            time.sleep(0.1)
    assert gone(program), "the killed program is collected"
    # The alarm of the program's end (after the exposure's failure or
    # before it: either way the last error names the program), and no
    # exposure until a new launch.
    ended = f"data-transfer program {PROGRAM} (pid = {program}) ended (killed by signal 9)"
    r.events.wait_for(lambda lines: any(line.startswith("SYS_alarm") and ended in line for line in lines), 30)
    ok, last = r.server.command("lasterr")
    assert ok and PROGRAM in last, last
    assert r.server.command("start") == (False, "system is in error state")

    r.ok("online", timeout=60)
    [again] = r.programs()
    assert again != program
    files = r.expose(2)
    assert len(files) == 2
    content(files)


@pytest.mark.parametrize("script, text", [
    ("exit 3", f"{PROGRAM} printed no ports - it ended before it printed them"),
    ("echo 'ready at last'; exec sleep 60", f"{PROGRAM} printed no ports - <ready at last> is no pair of port numbers"),
    ("printf '%10d %10d\\n' 1 1; exec sleep 60", f"cannot connect to {PROGRAM} (command port 1) - "),
], ids=["ends", "no port pair", "ports nobody listens on"])
def test_a_program_without_usable_ports_fails_the_launch_naming_it(rig, tmp_path, script, text):
    fake = tmp_path / "fake"
    fake.mkdir()
    pid_file = tmp_path / "fake.pid"
    program = fake / PROGRAM
    program.write_text(f"#!/bin/sh\necho $$ > {pid_file}\n{script}\n")
    program.chmod(0o755)
    r = rig(env={"PATH": f"{fake}:{os.environ.get('PATH', '/usr/bin:/bin')}"})
    ok, reply = r.server.command("online", 60)
    assert not ok
    assert text in reply, reply
    assert gone(int(pid_file.read_text())), "the program was left running"
    assert not r.programs()
    # The server goes on, and the direct connection still works.
    r.ok("setup DET.ACQ1.DTT F")
    r.ok("online", timeout=60)
    r.ok("frame DIT store 1")
    assert len(r.expose(1)) == 1


def test_switching_back_ends_the_program_at_the_next_launch(rig):
    r = rig()
    r.ok("online", timeout=60)
    [program] = r.programs()
    r.ok("setup DET.ACQ1.DTT F")
    assert r.programs() == [program], "the running launch keeps its path"
    r.ok("acqproc 1 relaunch", timeout=60)
    assert gone(program)
    assert not r.programs()
    r.ok("frame DIT store 1")
    assert len(r.expose(1)) == 1


# The data head every process message starts with (docs/acquisition-protocol.md,
# "Data links"): length, op, the 208-byte frame header, error, requests
# answered, pixel bytes that follow; and the frame header's fields up to the
# application data.
DATA_HEAD = struct.Struct("<II208siIQ")
FRAME_HEADER = struct.Struct("<iIiiiiiiiiiIdfIiiii128s")
OP_HEADER, OP_CANCELLED, OP_FRAME = 200, 202, 203
PIXELS = bytes(range(256)) * 2  # 16 x 16 pixels of 2 bytes


def data_message(op, counter=0, answered=1, pixels=b""):
    header = FRAME_HEADER.pack(7, 1 if op == OP_FRAME else 0, 1, 1, 16, 16, 1, counter, 0, 0, 1, 1, 0.0, 1.0, 0,
                               0, 0, 0, 0, b"")
    return DATA_HEAD.pack(DATA_HEAD.size - 4, op, header, 0, answered, len(pixels)) + pixels


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        assert chunk, f"the link ended after {len(data)} of {n} bytes"
        data += chunk
    return data


def read_message(sock):
    """(op, frame type, counter, answered, pixels) of the next message."""
    _, op, header, _, answered, size = DATA_HEAD.unpack(read_exact(sock, DATA_HEAD.size))
    fields = FRAME_HEADER.unpack(header)
    return op, fields[1], fields[7], answered, read_exact(sock, size)


def command(sock, word):
    sock.sendall(struct.pack(">i", word))
    return struct.unpack(">i", read_exact(sock, 4))[0]


def test_a_stopped_exposure_drops_the_frame_the_program_holds_back(procs):
    with socket.create_server(("127.0.0.1", 0)) as process_port:
        process_port.settimeout(30)
        program = procs.start(PROGRAM, "-host", "127.0.0.1", "-port", process_port.getsockname()[1], "-log", 2)
        cmd_port, data_port = map(int, read_line(program.stdout, " ").split())
        with socket.create_connection(("127.0.0.1", cmd_port), timeout=30) as control, \
                socket.create_connection(("127.0.0.1", data_port), timeout=30) as reader, \
                process_port.accept()[0] as process:
            process.sendall(data_message(OP_FRAME, counter=1, pixels=PIXELS))
            read_line(program.stderr, "frame held back until the transfer is on")
            assert command(control, 6) == 0
            process.sendall(data_message(OP_CANCELLED, answered=0))
            process.sendall(data_message(OP_FRAME, counter=2, pixels=PIXELS[::-1]))
            # In the place of frame 1 a reply without a frame, answering its
            # request; the message behind it follows; frame 2 waits.
            assert read_message(reader) == (OP_HEADER, 0, 1, 1, b"")
            assert read_message(reader) == (OP_CANCELLED, 0, 0, 0, b"")
            assert command(control, 4) == 0
            assert read_message(reader) == (OP_FRAME, 1, 2, 1, PIXELS[::-1])

            assert command(control, 8) == 0
            assert program.wait(timeout=30) == 0
    assert read_line(program.stderr, "of the stopped exposure dropped") == \
        f"{PROGRAM}: frame 1 of the stopped exposure dropped"
