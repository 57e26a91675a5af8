"""Exposure drivers end to end on the demo system in simulation: the test
driver's sequence of three exposures reported on a TCP feedback channel
(marks, texts, integration times read back from the files, the restored
frame naming, the driver status on the event port, a parked "expdrv wait"),
selection and its refusals, driver modules loaded and unloaded by a
logged-in client (module names that are paths refused, also through
DET.EXP.DRVLIB<i>), and the outcomes of a module driver's sequence: a failing
step, a killed acquisition process, an abort during the pause before an
exposure (during which the server keeps answering). A feedback peer that
stops reading costs texts, never the server: another client is served while
thousands of texts find the road full, a sequence then runs to its end with
its texts whole once the peer reads again, and a peer that is gone leaves
the server serving."""

import os
import re
import signal
import socket
import threading
import time

import pytest

import zyndcsclient as zc
from test_exposure import Exposures, check_file

astropy_fits = pytest.importorskip("astropy.io.fits")

INIT, SUCCESS, FAILURE, ABORTED = "\n<INIT!>\n", "\n<SUCCESS!>\n", "\n<FAILURE!>\n", "\n<ABORTED!>\n"
MARKS = (SUCCESS, FAILURE, ABORTED)
LOGIN = "login engineer zyn-demo"  # the demo's account


class Listener:
    """A feedback peer on 127.0.0.1: keeps everything the server writes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.data = b""
        self.peers = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                peer, _ = self.sock.accept()
            except OSError:
                return
            self.peers.append(peer)
            threading.Thread(target=self._read, args=(peer,), daemon=True).start()

    def _read(self, peer):
        while True:
            try:
                chunk = peer.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data.decode()

    def wait_text(self, predicate, timeout=60):
        assert zc.wait_until(lambda: predicate(self.text()), timeout=timeout), repr(self.text())
        return self.text()

    def close(self):
        self.sock.close()
        for peer in self.peers:
            peer.close()


@pytest.fixture
def driver_rig(launch, tmp_path):
    made = []

    def _make():
        e = Exposures(launch, tmp_path)
        listener = Listener()
        # A feedback channel to a host connects out: a logged-in client's.
        e.ok(LOGIN)
        e.ok(f"setup DET.EXP.DRVFB 127.0.0.1:{listener.port}")
        e.ok("logout")
        made.append((e, listener))
        return e, listener

    yield _make
    for e, listener in made:
        listener.close()
        e.close()


def drv_statuses(e):
    e.events.poll(0.0)
    return [line.split(" ", 1)[1] for line in e.events.lines if line.startswith("EXP1_drvStatus ")]


def ended(text):
    return any(text.endswith(mark) for mark in MARKS)


def dit_of(path):
    header = astropy_fits.getheader(str(path))
    keys = [k for k in header if k.endswith("SEQ1 DIT")]
    assert keys, list(header)
    return round(float(header[keys[0]]), 3)


def test_the_test_driver_runs_three_exposures_and_restores_the_naming(driver_rig):
    e, fb = driver_rig()
    e.store_frames(1)
    naming = e.ok("status DET.FRAM.NAMING")
    e.ok("expdrv select test")
    fb.wait_text(lambda t: t == "test exposure driver installed\n")
    assert e.ok("status DET.EXP.DRVNAME").endswith('"test"')
    with e.server.client() as waiter:
        waiter.send("expdrv wait")
        assert waiter.reply(timeout=5) == (True, "inactive")
        e.ok("expdrv start")
        waiter.send("expdrv wait")
        text = fb.wait_text(ended)
        assert waiter.reply(timeout=30) == (True, "success")
    assert text == ("test exposure driver installed\n" + INIT + "initializing exposure sequence\n"
                    "exposure 1\nexposure 2\nexposure 3\nsequence completed\n"
                    "terminating exposure sequence\n" + SUCCESS)
    files = sorted(e.data.glob("*.fits"), key=os.path.getmtime)
    assert len(files) == 3, files
    assert [dit_of(p) for p in files] == [1.0, 1.1, 1.2]
    for path in files:
        check_file(str(path))
    assert e.ok("status DET.FRAM.NAMING") == naming
    statuses = drv_statuses(e)
    assert "processing" in statuses and statuses[-1] == "success", statuses
    assert statuses.index("processing") < statuses.index("success")


def test_selection_listing_and_refusals(launch, tmp_path):
    cfg = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "zyndcsDemo.cfg")
    listener = Listener()
    try:
        # The clients' files go to the test's own folder, not beside the sources.
        server = launch("-sim", "-cfg", os.path.abspath(cfg), cwd=os.path.dirname(os.path.abspath(cfg)),
                        env={"INS_ROOT": None, "DATAROOT": str(tmp_path)})
        assert server.command(LOGIN) == (True, "OK")
        assert server.command(f"setup DET.EXP.DRVFB 127.0.0.1,{listener.port}") == (True, "OK")
        assert server.command("logout") == (True, "OK")
        assert server.command("expdrv select xtest") == (True, "OK")
        listener.wait_text(lambda t: "installed" in t)
        assert server.command("status DET.EXP.DRVNAME")[1].endswith('"test"')
        assert server.command("expdrv start") == (False, "core system is not online")
        time.sleep(0.3)
        assert listener.text() == "test exposure driver installed\n", "nothing more written"
        assert server.command("expdrv select aocal") == (False, "AO camera instance out of range [1,0]")
        assert server.command("status DET.EXP.DRVNAME")[1].endswith('""')
        ok, listing = server.command("expdrv list")
        assert ok and set(listing.split()) >= {"aocal", "test"}
        for command, answer in [
            ("expdrv", "missing parameter"),
            ("expdrv delete", "option 'delete' is discarded, use 'close' instead"),
            ("expdrv frobnicate", "invalid exposure driver function"),
            ("expdrv wait", "exposure driver not installed"),
            ("expdrv config", "exposure driver not installed"),
            ("expdrv select nosuch", "no exposure driver defined for <nosuch>"),
            ("expdrv load zyndcsdrvtest", "no permission to load external driver modules"),
            ("expdrv unload zyndcsdrvtest", "no permission to unload driver modules"),
            ("setup DET.EXP.DRVLIB1 zyndcsdrvtest", "permission denied - DET.EXP.DRVLIB1 requires login"),
            ("setup DET.EXP.DRVFB localhost", "permission denied - DET.EXP.DRVFB requires login"),
            ("expdrv select test fb=localhost:1", "permission denied - DET.EXP.DRVFB requires login"),
        ]:
            ok, text = server.command(command)
            assert not ok and text.endswith(answer), (command, text)
        assert server.command(LOGIN) == (True, "OK")
        assert server.command("setup DET.EXP.DRVFB localhost") == (True, "OK")
        assert server.command("expdrv select test") == (False, "invalid feed-back channel")
        assert server.command("ping")[0]
    finally:
        listener.close()


def test_modules_load_select_and_unload(driver_rig):
    e, fb = driver_rig()
    for command, refusal in (("expdrv load ../x", "no permission to load external driver modules"),
                             ("expdrv load /tmp/x", "no permission to load external driver modules"),
                             ("setup DET.EXP.DRVLIB1 ../x", "permission denied - DET.EXP.DRVLIB1 requires login"),
                             ("setup DET.EXP.DRVLIB2 /tmp/x", "permission denied - DET.EXP.DRVLIB2 requires login")):
        assert e.server.command(command) == (False, refusal), command
    e.ok("login engineer zyn-demo")
    for command in ("expdrv load ../x", "expdrv load /tmp/x", "setup DET.EXP.DRVLIB1 ../x",
                    "setup DET.EXP.DRVLIB2 /tmp/x"):
        ok, text = e.server.command(command)
        assert not ok and text.endswith("invalid module name"), (command, text)
    assert e.server.command("expdrv load zyndcsdrvbadsig") == (
        False, "module <zyndcsdrvbadsig> rejected - wrong signature")
    assert e.server.command("expdrv load zyndcsdrvnosig") == (False, "module <zyndcsdrvnosig> rejected - no signature")
    e.ok("expdrv load zyndcsdrvnolist")
    e.ok("setup DET.EXP.DRVLIB3 zyndcsdrvtest")
    assert e.server.command("expdrv load zyndcsdrvtest") == (False, "module <zyndcsdrvtest> is already loaded")
    listing = e.ok("expdrv list").split()
    assert {"drvcount", "drvplain", "nolist"} <= set(listing) and "drvmissing" not in listing
    assert set(e.ok("expdrv modules").split()) == {"zyndcsdrvnolist", "zyndcsdrvtest"}
    assert e.server.command("expdrv select drvplainfail") == (False, "plain driver refused")
    assert e.server.command("expdrv select drvplainbad") == (False, "plain driver not ready")
    e.ok("expdrv select drvcount2")
    assert e.ok("status DET.EXP.DRVNAME").endswith('"drvcount"')
    assert e.server.command("expdrv unload zyndcsdrvtest") == (False, "driver <drvcount> is still in use")
    e.ok("expdrv close")
    e.ok("expdrv unload zyndcsdrvtest")
    assert e.ok("status DET.EXP.DRVLIB3").endswith('""')
    assert e.ok("expdrv modules").split() == ["zyndcsdrvnolist"]


def module_driver(e, config):
    e.ok("login engineer zyn-demo")
    e.ok("expdrv load zyndcsdrvtest")
    e.ok("expdrv select drvcount")
    e.ok(f"expdrv config {config}")


@pytest.mark.parametrize("config,outcome,message,status", [
    ("STEPS 3 FAILSTEP 2", FAILURE, "step 2 failed", "failure"),
    ("STEPS 2", SUCCESS, "", "success"),
])
def test_module_driver_outcomes(driver_rig, config, outcome, message, status):
    e, fb = driver_rig()
    e.store_frames(1)
    naming = e.ok("status DET.FRAM.NAMING")
    module_driver(e, config)
    e.ok("expdrv start")
    text = fb.wait_text(ended)
    assert text.endswith(outcome)
    assert text.count(INIT) == 1 and sum(text.count(m) for m in MARKS) == 1
    assert text.count("exit ") == 1
    assert zc.wait_until(lambda: drv_statuses(e) and drv_statuses(e)[-1] == status, timeout=10), drv_statuses(e)
    assert e.ok("status DET.EXP.DRVMSG").strip('"').endswith(message)
    files = sorted(e.data.glob("*.fits"), key=os.path.getmtime)
    for path in files:
        assert "DRVEXPNO" in astropy_fits.getheader(str(path))
    ids = [astropy_fits.getheader(str(p)).get("HIERARCH DET EXP ID") for p in files]
    if outcome == SUCCESS:
        assert len(files) == 2 and str(ids[1]) == "1", ids
    else:
        assert len(files) == 1
        assert e.ok("status DET.FRAM.NAMING") == naming, "the restore of Exit applied"
    assert e.server.command("state")[0]


def test_a_killed_acquisition_process_fails_the_sequence(driver_rig):
    e, fb = driver_rig()
    e.slow_frames()
    module_driver(e, "STEPS 3")
    e.ok("expdrv start")
    e.wait_files(2)
    with e.server.client() as waiter:
        waiter.send("expdrv wait")
        time.sleep(0.3)
        os.kill(e.acq_pid(1), signal.SIGKILL)
        assert waiter.reply(timeout=30) == (True, "failure")
    text = fb.wait_text(ended)
    assert text.endswith(FAILURE) and text.count("exit -1") == 1
    assert e.ok("status DET.EXP.DRVMSG") == 'DET.EXP.DRVMSG "exposure failure"'
    assert e.server.command("ping")[0]


def test_an_abort_in_the_pause_starts_no_exposure_and_the_server_keeps_answering(driver_rig):
    e, fb = driver_rig()
    e.store_frames(1)
    module_driver(e, "STEPS 3 DELAY 2000")
    started = e.statuses().count("integrating")
    e.ok("expdrv start")
    paused = fb.wait_text(lambda t: "exposure 1\n" in t)
    assert paused.endswith("exposure 1\n"), paused
    # The status line travels on the event port, apart from the feedback
    # line: wait for it instead of expecting it to have come first.
    assert zc.wait_until(lambda: drv_statuses(e)[-1:] == ["processing"], timeout=10), drv_statuses(e)
    # The server answers while the pause runs: a main loop held by the pause
    # would answer only once the exposure has begun, which the checks after
    # the abort below would see.
    assert e.server.command("ping")[0]
    assert fb.text() == paused and e.statuses().count("integrating") == started, "the pause is over"
    e.ok("expdrv abort")
    text = fb.wait_text(ended)
    assert text.endswith(ABORTED) and text.count("exit 1") == 1
    assert e.ok("status DET.EXP.DRVMSG") == 'DET.EXP.DRVMSG "exposure sequence <drvcount> aborted!"'
    time.sleep(2.5)
    assert e.statuses().count("integrating") == started, "no exposure after the abort"
    assert not list(e.data.glob("*.fits"))


class StalledPeer:
    """A feedback peer that takes the server's connection and reads only when
    the test says: its receive buffer and its segment size are the smallest
    the system allows, so that a few kilobytes of feedback fill the road (a
    sender that waited for room would wait until the peer reads)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 88)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.conn = None
        self.data = b""

    def take(self, timeout=60):
        self.sock.settimeout(timeout)
        self.conn, _ = self.sock.accept()
        self.conn.setblocking(False)

    def read(self):
        """Everything that came so far."""
        while True:
            try:
                chunk = self.conn.recv(65536)
            except BlockingIOError:
                return self.data
            if not chunk:
                return self.data
            self.data += chunk

    def unsent(self):
        """What the server's end of the connection holds that the peer has
        not taken (its send queue, from the kernel's table of connections)."""
        server = "0100007F:%04X" % self.conn.getpeername()[1]
        peer = "0100007F:%04X" % self.port
        with open("/proc/net/tcp") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if fields[1] == server and fields[2] == peer:
                    return int(fields[4].split(":")[0], 16)
        return 0

    def close(self):
        for sock in (self.conn, self.sock):
            if sock is not None:
                sock.close()


FLOOD = INIT + "exit -1\n" + FAILURE  # what a sequence failing at its first step writes
STARTS = 6000  # their texts: some three times what the stalled road holds (about 55 kB)


def test_a_feedback_peer_that_stops_reading_costs_texts_never_the_server(launch, tmp_path):
    e = Exposures(launch, tmp_path)
    peer = StalledPeer()
    try:
        e.store_frames(1)
        e.ok(LOGIN)
        e.ok(f"setup DET.EXP.DRVFB 127.0.0.1:{peer.port}")
        module_driver(e, "FAILSTEP 1")
        peer.take()
        with e.server.client() as client, e.server.client() as other:
            for i in range(STARTS):
                assert client.request("expdrv start") == (False, "step 1 failed"), i
                if i % 500 == 499:
                    assert other.request("ping") == (True, "OK"), i
        # The road was full, and what did not fit was lost, not waited for.
        assert peer.unsent() > 0
        assert zc.wait_until(lambda: peer.read() and peer.unsent() == 0, 60)
        assert len(peer.data) < STARTS * len(FLOOD), "every text arrived: the road never filled"

        # With the peer reading again, a sequence runs to its end and its
        # texts arrive whole, behind at most one line that counts what the
        # peer missed (none when the flood's last text got through).
        peer.data = b""
        e.ok("expdrv config FAILSTEP 0 STEPS 1")
        e.ok("expdrv start")
        assert e.server.command("expdrv wait", 60) == (True, "success")
        assert zc.wait_until(lambda: peer.read().endswith(SUCCESS.encode()), 60), peer.data
        text = re.sub(r"\A(?:[^\n]*\n)?zyndcs: [1-9][0-9]* output lines lost\n", "", peer.data.decode(), count=1)
        assert text.startswith(INIT + "exposure 1\n") and text.endswith("completed\nexit 0\n" + SUCCESS), text

        # A peer that is gone: the channel is dropped, the server goes on.
        peer.close()
        e.ok("expdrv config FAILSTEP 1")
        for _ in range(3):
            assert e.server.command("expdrv start") == (False, "step 1 failed")
        assert e.server.command("ping") == (True, "OK")
        assert e.server.running()
    finally:
        peer.close()
        e.close()
