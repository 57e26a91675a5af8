"""Many idle connections released at once hold nobody.

The demo system in simulation, online, with a client that pings and an
exposure running: 18,000 idle connections to the command port (as many as
the test's descriptor limit allows, less a margin), opened after them and
held, then all closed together. Every ping is answered, none of them later
than a bound far beyond a loaded machine's wait, the connections are
released, and the exposure stores every frame.

One burst only: the ports of connections this side closed first stay taken
(TIME_WAIT) for a minute, and a second burst beside them would leave the
tests that run beside this one no port to listen on."""

import resource
import threading
import time

import pytest

import zyndcsclient as zc
import zynipc as ipc
from test_exposure import Exposures

# The idle connections wanted, and the descriptors left for the rest of the
# test and the server's own work beside them.
IDLE = 18000
MARGIN = 1024
# The longest a ping may wait while they are released. The server reads the
# ends of all of them in one pass and answers the ping before it releases
# them, a batch per pass: a few tenths of a second with sanitizers on a
# loaded machine. A server
# that spends a quarter of a millisecond per connection released (a large
# buffer filled per read, a walk over every connection held) keeps the ping
# waiting behind all that closed meanwhile: 3 to 4 s for 18,000 on an idle
# machine, some 10 s on a loaded one. (More connections would widen the
# gap; the usual hard descriptor limit of 20,000 leaves no room for them.)
PING_BOUND = 2.0
FRAMES = 40


class Pinger:
    """Pings over a connection of its own until stopped; keeps the longest
    wait and what failed."""

    def __init__(self, port):
        self.client = zc.CommandClient(port)
        self.worst = 0.0
        self.answered = 0
        self.failure = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            start = time.monotonic()
            try:
                reply = self.client.request("ping", timeout=300)
            except Exception as error:  # noqa: BLE001 - told by the test
                self.failure = repr(error)
                return
            self.worst = max(self.worst, time.monotonic() - start)
            if reply != (True, "OK"):
                self.failure = repr(reply)
                return
            self.answered += 1

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.client.close()


def room_for_idle():
    """The idle connections this test's descriptor limit holds (its soft
    limit raised to the hard one, put back by the caller)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY:
        hard = IDLE + 2 * MARGIN
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return min(IDLE, hard - MARGIN)


def held_connections(server):
    return sum(1 for local, _ in ipc.tcp_connections(server.pid) if local in (server.cmd_port, server.evt_port))


@pytest.fixture
def limit_back():
    saved = resource.getrlimit(resource.RLIMIT_NOFILE)
    yield
    resource.setrlimit(resource.RLIMIT_NOFILE, saved)


def test_idle_connections_closed_at_once_hold_nobody(launch, tmp_path, limit_back):
    e = Exposures(launch, tmp_path)
    try:
        count = room_for_idle()
        if count < 1000:
            pytest.skip(f"the descriptor limit leaves room for {count} connections only")
        e.ok("setup DET.FRAM.FILENAME idle")
        held_before = held_connections(e.server)
        pinger = Pinger(e.server.cmd_port)
        try:
            idle = []
            try:
                idle = [zc.connect(e.server.cmd_port) for _ in range(count)]
                assert zc.wait_until(lambda: held_connections(e.server) - held_before == count + 1,
                                     timeout=300, step=1.0), held_connections(e.server) - held_before
                e.slow_frames(seconds=0.05, frames=FRAMES)
                e.ok("start")
                answered = pinger.answered
                assert zc.wait_until(lambda: pinger.answered > answered or pinger.failure, timeout=60)
                assert pinger.failure is None, pinger.failure
            finally:
                for sock in idle:
                    sock.close()
            released = zc.wait_until(lambda: held_connections(e.server) <= held_before + 1, timeout=600, step=1.0)
            assert e.ok("wait", timeout=600) == "success"
        finally:
            pinger.stop()
        assert released, held_connections(e.server) - held_before
        assert pinger.failure is None, pinger.failure
        assert pinger.worst < PING_BOUND, f"a ping waited {pinger.worst:.1f} s"
        stored = sorted(e.data.glob("idle*.fits"))
        assert len(stored) == FRAMES, len(stored)
    finally:
        e.close()
