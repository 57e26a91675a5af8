"""Device events seen from outside: on the demo system started with device
events and online, the test event is armed, polled by the timer until it
completes, answered to a parked "evtwait" client, and withdrawn again."""

import os

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
TEST_EVENT_ID = 4660  # the id the "test evt" command arms

# Generous bound for the reply of a parked client: the event is decided
# within a few 50 ms ticks, so only a server that never polls runs into it.
WAIT_BOUND = 15.0


def demo_online(launch, workdir, *extra):
    # In config/, which holds the installation: the clients' files go to a
    # data directory of the test's own.
    (workdir / "data").mkdir(exist_ok=True)
    server = launch("-v", "1", "-sim", "-evt", *extra, "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG,
                    env={"DATAROOT": workdir})
    assert server.command("online") == (True, "OK")
    assert server.command("state") == (True, "ONLINE")
    return server


def test_armed_test_event_is_polled_and_answered_to_a_waiting_client(launch, workdir):
    server = demo_online(launch, workdir)
    assert server.command("test evt") == (True, "OK")
    with server.client() as waiter:
        ok, text = waiter.request(f"evtwait {TEST_EVENT_ID}", timeout=WAIT_BOUND)
    assert ok
    assert text in ("done", "timeout")
    # The outcome stays on the list for later askers.
    assert server.command(f"evtwait {TEST_EVENT_ID}") == (True, text)
    assert server.command("test evtclr") == (True, "OK")
    assert server.command("ping") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    out = server.stdout_text()
    assert f"zyndcsSRV: event-0x{TEST_EVENT_ID:08x} ({'done' if text == 'done' else 'timeout'})" in out


def test_event_can_be_armed_again_and_withdrawn_while_pending(launch, workdir):
    server = demo_online(launch, workdir)
    for _ in range(2):
        assert server.command("test evt") == (True, "OK")
        assert server.command("test evtclr") == (True, "OK")
    assert server.command("test evt") == (True, "OK")
    with server.client() as waiter:
        ok, text = waiter.request(f"evtwait {TEST_EVENT_ID}", timeout=WAIT_BOUND)
    assert ok and text in ("done", "timeout", "invalid")
    assert server.command("state") == (True, "ONLINE")
