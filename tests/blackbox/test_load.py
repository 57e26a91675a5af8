"""Many clients at once: every reply reaches its client in order, and no
descriptor is left behind when they go."""

import socket
import struct
import time

import zyndcsclient as zc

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


def quiet_fd_count(server):
    """The server's descriptor count once it has held still for half a
    second: the merger-event relay the server starts connects to it as a
    client shortly after start-up."""
    counts = [server.fd_count()]

    def still():
        time.sleep(0.25)
        counts.append(server.fd_count())
        return len(counts) >= 3 and counts[-1] == counts[-2] == counts[-3]

    zc.wait_until(still, timeout=10)
    return counts[-1]


def settled_fd_count(server, expected):
    zc.wait_until(lambda: server.fd_count() == expected, timeout=10)
    return server.fd_count()


def test_many_clients_get_all_replies_in_order_without_fd_leak(server):
    assert server.command("ping") == (True, "OK")
    baseline = quiet_fd_count(server)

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
    baseline = quiet_fd_count(server)

    for n in range(CLIENTS):
        sock = zc.connect(server.cmd_port)
        sock.sendall(b"ping\n" * COMMANDS)
        if n % 2:
            # An abortive close: the server sees a reset instead of an end of stream.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()

    assert settled_fd_count(server, baseline) == baseline
    assert server.command("version") == (True, "v1.6.0")
