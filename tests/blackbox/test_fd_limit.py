"""Idle connections never starve the server's own work.

The demo system in simulation, started as a user or a service manager
would start it, with idle connections to its command port that never send
a byte, while a client connected before them works:
- under the soft descriptor limit a login shell leaves (1024, the hard limit
  higher) the server raises its limit and holds 1,100 idle connections; an
  exposure writes its frames, "merge <list>" merges, "off" and "online"
  launch the acquisition process again and the system is not in error; the
  programs it starts (the acquisition process, the merger-event relay, the
  watchdog) run with the limit it was started with;
- under the limit a service manager sets (LimitNOFILE=256, soft and hard,
  nothing to raise) the connections beyond the server's bound are closed
  at once, and the log tells it in one line that names the count and the
  bound, then how many more - not a line each; the same work goes through.
In both, a merger-event relay that dies is replaced and its connection
taken, beyond the bound too, so merges go on; once the idle connections are
gone a new client connects and is answered."""

import functools
import os
import re
import resource
import signal
import socket

import numpy as np
import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots
from test_merge import NEW_FILE, Merging
from test_merge_options import FRAME, GOOD_CARDS, Entry

astropy_fits = pytest.importorskip("astropy.io.fits")

FIRST_REFUSAL = re.compile(r"zynbSIO: connection on port (\d+) refused - (\d+) clients connected, at most (\d+) "
                           r"\(descriptor limit (\d+), (\d+) kept for the server's own work\)")
MORE_REFUSED = re.compile(r"zynbSIO: (\d+) more connections refused")
# What a login shell leaves and what a service manager sets.
ROWS = {
    "login shell": dict(soft=1024, hard=None, idle=1100),
    "service manager": dict(soft=256, hard=256, idle=400),
}


def open_files_limit(pid):
    """(soft, hard) of process `pid`'s descriptor limit."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError(f"no descriptor limit for process {pid}")


@pytest.fixture
def client_room():
    """client_room(count) lets this process - the client side, not the
    server - hold `count` more sockets, raising its own soft limit if need
    be (put back at the end); skips the test where its hard limit does not."""
    saved = resource.getrlimit(resource.RLIMIT_NOFILE)

    def _room(count):
        soft, hard = saved
        need = len(os.listdir("/proc/self/fd")) + count + 64
        if soft != resource.RLIM_INFINITY and soft < need:
            if hard != resource.RLIM_INFINITY and hard < need:
                pytest.skip(f"the test's own descriptor limit ({hard}) cannot hold {count} connections")
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))

    yield _room
    resource.setrlimit(resource.RLIMIT_NOFILE, saved)


def idle_connection(port):
    """A connection that never sends a byte, looked at without waiting."""
    sock = zc.connect(port)
    sock.setblocking(False)
    return sock


def closed_by_server(sock):
    """True when the server has closed the connection (it sends nothing else)."""
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def held_connections(server):
    """The client connections the server holds open (command and event
    ports together)."""
    return sum(1 for local, _ in ipc.tcp_connections(server.pid) if local in (server.cmd_port, server.evt_port))


def relay(m):
    return slots.relay(m.home)


def relay_taken(m):
    return slots.relay_connected(m.server.pid, m.server.cmd_port, m.home)


def refusal_lines(server):
    """The log's refusal lines: the first of a spell and the counts that follow."""
    text = server.stdout_text()
    return FIRST_REFUSAL.findall(text), [int(n) for n in MORE_REFUSED.findall(text)]


def last_value(lines, name):
    values = [line.split(" ", 1)[1] for line in lines if line.startswith(name + " ")]
    return values[-1] if values else None


@pytest.fixture(params=list(ROWS), ids=list(ROWS))
def limited(request, launch, tmp_path):
    """A Merging server (online, relay slots made, logged in) started under
    the row's descriptor limit, with the watchdog; and the row."""
    row = dict(ROWS[request.param])
    if row["hard"] is None:
        # The server keeps the hard limit the test has: it must hold the idle
        # connections and the server's own work.
        row["hard"] = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        if row["hard"] != resource.RLIM_INFINITY and row["hard"] < row["idle"] + 512:
            pytest.skip(f"a hard descriptor limit of {row['hard']} leaves no room above {row['idle']} connections")
    hard = row["hard"]

    def set_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (row["soft"], hard))

    # A relay started while the file named by ZYN_MERGE_EVT_START_HOLD exists
    # waits to connect until it is removed (absent at the start).
    row["relay_start"] = tmp_path / "relay-start"
    m = Merging(functools.partial(launch, preexec_fn=set_limit), tmp_path / "m", args=("-pm", "1"),
                env_extra={"ZYN_MERGE_EVT_START_HOLD": str(row["relay_start"])})
    yield m, row
    m.close()


def acquisition_process(m):
    return int(re.search(r"PID:\s+(\d+)", m.ok("acqinfo 1"))[1])


def test_idle_connections_leave_exposure_merge_and_launch_working(limited, client_room, tmp_path):
    m, row = limited
    server = m.server
    soft = open_files_limit(server.pid)[0]
    # The client that works, the event listener and the relay are
    # connected before the idle ones come.
    assert zc.wait_until(lambda: relay_taken(m), timeout=30), "the merger-event relay never connected"
    held_before = held_connections(server)
    client_room(row["idle"])
    idle = [idle_connection(server.cmd_port) for _ in range(row["idle"])]
    try:
        if row["soft"] < row["hard"]:
            # Every idle connection is held (on a server that kept its soft
            # limit, as many as its descriptors allow).
            assert zc.wait_until(lambda: held_connections(server) - held_before == row["idle"]
                                 or server.fd_count() >= soft - 1, timeout=60)
            assert not any(closed_by_server(sock) for sock in idle)
        else:
            # The ones beyond the bound are closed at once, with one log line.
            assert zc.wait_until(lambda: refusal_lines(server)[0], timeout=60), server.stdout_text()[-2000:]
            (port, count, bound, limit, reserve), = refusal_lines(server)[0]
            assert (int(port), int(count), int(limit)) == (server.cmd_port, int(bound), row["soft"])
            assert int(bound) + int(reserve) == row["soft"] and 0 < int(bound) < row["soft"]
            held = int(bound) - held_before
            assert zc.wait_until(lambda: sum(map(closed_by_server, idle)) == row["idle"] - held, timeout=60)
            assert zc.wait_until(lambda: held_connections(server) == int(bound), timeout=60)
            assert f"refused - {count} clients connected" in m.ok("catlog")

        # An exposure writes its frames, as FITS files in the data directory.
        m.ok("frame DIT local 0")
        m.ok("setup DET.FRAM.FILENAME idle")
        m.expose()
        written = sorted(m.data.glob("idle*.fits"))
        assert len(written) == 2, list(m.data.iterdir())
        for name in written:
            with astropy_fits.open(name) as hdul:
                assert hdul[0].data.shape == (16, 16)

        # A list merges.
        entry = Entry(tmp_path / "list", GOOD_CARDS, [FRAME, FRAME])
        assert m.ok(f"merge {entry.list}") == "1"
        m.wait_lines(NEW_FILE, lambda files: (str(entry.merged),) in files)
        assert zc.wait_until(lambda: m.history() == (0, 0, 0, 0), timeout=30), m.history()
        with astropy_fits.open(entry.merged) as hdul:
            np.testing.assert_array_equal(hdul[0].data[0], FRAME)

        # A relay that dies is replaced, and the new one's connection is
        # taken although idle clients fill the bound again by the time it
        # connects (it is held until they do): merges go on.
        row["relay_start"].touch()
        killed = relay(m)
        holding = held_connections(server)
        os.kill(killed, signal.SIGKILL)
        assert zc.wait_until(lambda: relay(m) not in (None, killed) and held_connections(server) == holding - 1,
                             timeout=60), (f"relay {relay(m)} (killed {killed}), {held_connections(server)} "
                                           f"connections held of {holding} before\n" + server.stdout_text()[-2000:])
        idle.append(idle_connection(server.cmd_port))
        assert zc.wait_until(lambda: held_connections(server) == holding, timeout=60), \
            f"{held_connections(server)} connections held of {holding} before"
        row["relay_start"].unlink()
        assert zc.wait_until(lambda: relay_taken(m), timeout=60), server.stdout_text()[-2000:]
        again = Entry(tmp_path / "again", GOOD_CARDS, [FRAME])
        assert m.ok(f"merge {again.list}") == "1"
        m.wait_lines(NEW_FILE, lambda files: (str(again.merged),) in files)
        assert zc.wait_until(lambda: m.history() == (0, 0, 0, 0), timeout=30), m.history()

        # The acquisition process is launched again, and the system is well.
        m.ok("off", timeout=60)
        m.ok("online", timeout=60)
        m.events.wait_for(lambda lines: last_value(lines, "SYS_state") == "ONLINE"
                          and last_value(lines, "SYS_subState") == "idle")
        m.expose()
        assert len(list(m.data.glob("idle*.fits"))) == 4, list(m.data.iterdir())
        assert last_value(m.events.lines, "SYS_subState") != "error"
    finally:
        for sock in idle:
            sock.close()

    # The server's own limit is raised where it can be; the programs it
    # started (the acquisition process launched last among them) run under
    # the limit it was started with.
    assert open_files_limit(server.pid) == (row["hard"], row["hard"])
    if row["soft"] < row["hard"]:
        assert f"descriptor limit raised from {row['soft']} to {row['hard']}" in server.stdout_text()
    watchdog = [pid for pid in ipc.children(server.pid) if ipc.program(pid) == ipc.program(server.pid)]
    assert len(watchdog) == 1 and relay(m), (watchdog, relay(m))
    for pid in (acquisition_process(m), watchdog[0], relay(m)):
        assert open_files_limit(pid) == (row["soft"], row["hard"]), ipc.program(pid)

    # Once they are gone, a new client connects and is answered.
    assert zc.wait_until(lambda: held_connections(server) <= held_before, timeout=60)
    with zc.CommandClient(server.cmd_port) as newcomer:
        assert newcomer.request("ping") == (True, "OK")
    if row["soft"] == row["hard"]:
        # The first refusal and the counts after it add up to the
        # connections closed: no refusal went untold, none had a line.
        first, more = refusal_lines(server)
        assert len(first) == 1 and len(more) <= 2, (first, more)
        assert 1 + sum(more) == row["idle"] - held
    m.delete()
