"""A client reads its replies in the order of its requests (the demo system
in simulation): the requests behind one the server answers later - "wait"
during an exposure, "expdrv wait" during a driver's sequence, a "merge"
that waits for the merger relay to stand - are read and run at once, and
only their replies wait behind the parked one's, so that a client that
pairs replies by order never takes a later one ("ping"'s "OK") for it. So
"wait" then "abort" (or "end") in one write ends the exposure at once: the
wait answers how it ended, then the abort "OK"; the same for "expdrv wait"
then "expdrv abort", and for "wait" then "abort" typed on standard input.
Other clients are served meanwhile, and in turn: a client's queue of
thousands of requests holds no other client's request."""

import os
import select
import subprocess
import time

import pytest

import zyndcsclient as zc
from test_exposure import config_dir, exposures  # noqa: F401 (fixture)
from test_exposure_driver import ABORTED, driver_rig  # noqa: F401 (fixture)
from test_merge import MERGE_STATUS, merging  # noqa: F401 (fixture)

PARKED = "zyndcsSRV: added waiting client"
# A frame every 0.2 s, 100 of them: an exposure of 20 s.
FRAME_SECONDS, FRAMES = 0.2, 100
# How soon an exposure ends once it is told to: a generous bound, well
# below the 20 s it would run on its own.
ENDS_WITHIN = 10.0


def test_a_request_behind_a_parked_wait_is_answered_after_it(exposures):
    e = exposures()
    e.slow_frames()
    e.ok("start")
    e.wait_status("integrating")
    with e.server.client() as client:
        client.send("wait")
        client.send("ping")
        assert e.server.wait_output(PARKED), "never logged"
        assert e.ok("abort") == "OK"
        assert client.reply(timeout=30) == (True, "aborted")
        assert client.reply() == (True, "OK")
    e.wait_status("aborted")


def test_a_request_behind_a_merge_waiting_for_the_relay_is_answered_after_it(merging, tmp_path):
    relay_start = tmp_path / "relay-start-hold"  # holds the relay before it stands
    relay_start.touch()
    try:
        m = merging(env={"ZYN_MERGE_EVT_START_HOLD": str(relay_start)})
        m.expose("manual")
        with m.server.client() as client:
            client.send(f"merge {m.data / 'manual.lst'}")
            client.send("ping")
            assert m.server.wait_output("waits for file-merger interface"), "never logged"
            relay_start.unlink()
            assert client.reply(timeout=60) == (True, "1")
            assert client.reply() == (True, "OK")
        m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
        m.wait_all_merged()
        m.delete()
    finally:
        relay_start.unlink(missing_ok=True)


def test_a_line_behind_a_parked_wait_on_standard_input_runs_after_it(launch, tmp_path):
    dataroot = tmp_path / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), "-stdin",
                    cwd=config_dir(), env={"DATAROOT": str(dataroot), "INS_ROOT": None}, stdin=subprocess.PIPE)
    with zc.EventClient(server.evt_port) as events:
        # A frame every 0.15 s, 1000 of them: still integrating when aborted.
        lines = ["online", "setup DET.SEQ.DIT 0.15", "frame DIT store 1", "frame DIT break 1000", "start"]
        server.proc.stdin.write("".join(line + "\n" for line in lines).encode())
        server.proc.stdin.flush()
        events.wait_for(lambda seen: "EXP1_status integrating" in seen, 60)
    server.proc.stdin.write(b"wait\nping\n")
    server.proc.stdin.flush()
    assert server.wait_output(PARKED), "never logged"
    assert server.command("abort") == (True, "OK")

    def answers():
        after = server.stdout_text().split(PARKED, 1)[1]
        return [line for line in after.splitlines() if line in ("aborted", "OK")]
    zc.wait_until(lambda: len(answers()) >= 2, 30)
    assert answers() == ["aborted", "OK"]


@pytest.mark.parametrize("command, answer", [("abort", "aborted"), ("end", "success")])
def test_a_command_behind_a_parked_wait_ends_the_exposure_at_once(exposures, command, answer):
    e = exposures()
    e.slow_frames(FRAME_SECONDS, FRAMES)
    e.ok("start")
    e.wait_status("integrating")
    with e.server.client() as client:
        sent = time.monotonic()
        client.send_raw(f"wait\n{command}\n".encode())
        assert client.reply(timeout=60) == (True, answer)
        took = time.monotonic() - sent
        assert client.reply() == (True, "OK")
    assert took < ENDS_WITHIN, f"the exposure ran on for {took:.1f} s"
    e.wait_status(answer)
    assert len(list(e.data.glob("*.fits"))) < FRAMES


def test_an_abort_behind_a_parked_driver_wait_ends_the_sequence_at_once(driver_rig):
    e, fb = driver_rig()
    # Three exposures of 20 frames of about a second each.
    e.store_frames(20)
    e.ok("expdrv select test")
    e.ok("expdrv start")
    e.wait_status("integrating")
    with e.server.client() as client:
        sent = time.monotonic()
        client.send_raw(b"expdrv wait\nexpdrv abort\n")
        assert client.reply(timeout=120) == (True, "aborted")
        took = time.monotonic() - sent
        assert client.reply() == (True, "OK")
    assert took < ENDS_WITHIN, f"the sequence ran on for {took:.1f} s"
    assert fb.wait_text(lambda t: t.endswith(ABORTED))
    assert len(list(e.data.glob("*.fits"))) < 3 * 20


def test_an_abort_typed_behind_a_parked_wait_on_standard_input_ends_the_exposure(launch, tmp_path):
    dataroot = tmp_path / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), "-stdin",
                    cwd=config_dir(), env={"DATAROOT": str(dataroot), "INS_ROOT": None}, stdin=subprocess.PIPE)
    with zc.EventClient(server.evt_port) as events:
        lines = ["online", f"setup DET.SEQ.DIT {FRAME_SECONDS}", "frame DIT store 1", f"frame DIT break {FRAMES}",
                 "start"]
        server.proc.stdin.write("".join(line + "\n" for line in lines).encode())
        server.proc.stdin.flush()
        events.wait_for(lambda seen: "EXP1_status integrating" in seen, 60)
        sent = time.monotonic()
        server.proc.stdin.write(b"wait\nabort\n")
        server.proc.stdin.flush()
        events.wait_for(lambda seen: "EXP1_status aborted" in seen, 60)
        took = time.monotonic() - sent
    assert took < ENDS_WITHIN, f"the exposure ran on for {took:.1f} s"

    def answers():
        after = server.stdout_text().split(PARKED, 1)[-1]
        return [line for line in after.splitlines() if line in ("aborted", "OK")]
    zc.wait_until(lambda: len(answers()) >= 2, 30)
    assert answers() == ["aborted", "OK"]
    assert len(list((dataroot / "data").glob("*.fits"))) < FRAMES


def test_a_queue_of_requests_holds_no_other_client(server):
    """One client's 10,000 pings in one write, then another client's ping:
    the other is answered while the first client's replies are still
    coming, not behind its whole queue. Whichever socket is ready is read,
    the queued client's first, so a reply of the other that came behind the
    whole queue finds all of the queue's replies read before it."""
    queued_pings = 10000
    pong = b"+2\nOK"
    with server.client() as queued, server.client() as other:
        assert queued.request("ping") == (True, "OK") and other.request("ping") == (True, "OK")
        queued.send_raw(b"ping\n" * queued_pings)
        other.send("ping")
        received = bytearray()
        deadline = time.monotonic() + 120
        while True:
            ready, _, _ = select.select([queued.sock, other.sock], [], [], max(deadline - time.monotonic(), 0))
            assert ready, "no reply in time"
            if queued.sock in ready:
                chunk = queued.sock.recv(65536)
                assert chunk, "the queued client's connection ended"
                received += chunk
                continue
            assert other.reply() == (True, "OK")
            break
        answered_before = len(received) // len(pong)
        while len(received) < queued_pings * len(pong):
            chunk = queued.sock.recv(65536)
            assert chunk, "the queued client's connection ended"
            received += chunk
        assert received == pong * queued_pings
        assert answered_before < queued_pings, "the other client's ping waited behind the whole queue"
