"""Many clients at once: every reply reaches its client in order, and no
descriptor is left behind when they go."""

import os
import socket
import struct

import zyndcsclient as zc
import zynmergeslots as slots

CLIENTS = 50
COMMANDS = 200
BATCH = 50


def script(client):
    """The commands of one client with the replies expected: mostly pings,
    with distinct failing words so that order and routing show."""
    commands = []
    for i in range(COMMANDS):
        if i % 25 == 24:
            word = f"nosuch{client}x{i}"
            commands.append((word, (False, f"invalid command - {word} is not defined")))
        elif i % 10 == 9:
            commands.append(("version", (True, "v1.6.0")))
        else:
            commands.append(("ping", (True, "OK")))
    return commands


def baseline_fd_count(server):
    """The server's descriptor count with the connection of its merger-event
    relay in place: the relay connects as a client some time after
    start-up, and a count taken before that is one short."""
    home = os.path.join(server.log_dir, "home")
    assert zc.wait_until(lambda: slots.relay_connected(server.pid, server.cmd_port, home), timeout=30), \
        "the merger-event relay never connected"
    return server.fd_count()


def settled_fd_count(server, expected):
    zc.wait_until(lambda: server.fd_count() == expected, timeout=10)
    return server.fd_count()


def test_many_clients_get_all_replies_in_order_without_fd_leak(server):
    assert server.command("ping") == (True, "OK")
    baseline = baseline_fd_count(server)

    clients = [zc.CommandClient(server.cmd_port) for _ in range(CLIENTS)]
    try:
        scripts = [script(n) for n in range(CLIENTS)]
        for start in range(0, COMMANDS, BATCH):
            for client, commands in zip(clients, scripts):
                client.send("".join(f"{command}\n" for command, _ in commands[start:start + BATCH]))
            for n, (client, commands) in enumerate(zip(clients, scripts)):
                got = [client.reply() for _ in range(BATCH)]
                assert got == [reply for _, reply in commands[start:start + BATCH]], f"client {n}"
        assert server.fd_count() == baseline + CLIENTS
    finally:
        for client in clients:
            client.close()
    assert settled_fd_count(server, baseline) == baseline


def test_clients_leaving_with_unread_replies_leave_no_descriptor(server):
    assert server.command("ping") == (True, "OK")
    baseline = baseline_fd_count(server)

    for n in range(CLIENTS):
        sock = zc.connect(server.cmd_port)
        sock.sendall(b"ping\n" * COMMANDS)
        if n % 2:
            # An abortive close: the server sees a reset instead of an end of stream.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()

    # The count equals the baseline also while the connections still wait in
    # the listen queue; a connection made after them and answered proves the
    # server accepted every one of them (the queue is first in, first out).
    with zc.CommandClient(server.cmd_port) as after:
        assert after.request("ping") == (True, "OK")
    assert settled_fd_count(server, baseline) == baseline
    assert server.command("version") == (True, "v1.6.0")
