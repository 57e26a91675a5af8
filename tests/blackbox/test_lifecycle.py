"""Start-up answer, port selection, standard input, the ways the server ends
and what it leaves behind."""

import os
import signal
import socket
import subprocess
import time

import pytest

import zyndcsclient as zc

STARTUP_LINES = [
    "zyndcsSRV: initializing",
    "zyndcsSRV: starting tcp/ip service",
    "zyndcsSRV: command port = ",
    "zyndcsSRV: event port = ",
    "zyndcsSRV: creating TCP/IP instance database",
    "zyndcsSRV: creating controller object",
    "zyndcsSRV: entering main loop!",
]
SHUTDOWN_LINES = [
    "zyndcsSRV: returned from main-loop",
    "zyndcsSRV: aborting",
    "zyndcsSRV: deleting TCP/IP instance database",
]


def raw_reply(port, request, terminator):
    """The raw bytes of one reply, read up to and including `terminator`
    (b"\\0"), or the ascii frame of `request` (terminator None)."""
    with zc.connect(port) as sock:
        sock.sendall(request)
        data = b""
        deadline = time.monotonic() + zc.IO_TIMEOUT
        while time.monotonic() < deadline:
            if terminator is not None and terminator in data:
                break
            if terminator is None and b"\n" in data:
                count = int(data[1 : data.index(b"\n")])
                if len(data) >= data.index(b"\n") + 1 + count:
                    break
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data


def lines_in_order(text, prefixes):
    """The prefixes not found as line beginnings in this order (empty when all are)."""
    lines = text.splitlines()
    position = 0
    for index, prefix in enumerate(prefixes):
        while position < len(lines) and not lines[position].startswith(prefix):
            position += 1
        if position == len(lines):
            return prefixes[index:]
        position += 1
    return []


def instance_ipc(instance):
    """(key file, shm ids, sem ids) of a running server's instance record."""
    key_file = zc.instance_key_file(instance)
    assert os.path.exists(key_file), f"no key file {key_file}"
    shm, sem = zc.sysv_ids(zc.ftok(key_file))
    assert shm and sem, f"no shared memory / semaphore for key file {key_file}: {shm} {sem}"
    return key_file, shm, sem


def ipc_left(key_file, shm, sem):
    """What of the instance record still exists: names of the leftovers."""
    existing_shm, existing_sem = zc.sysv_existing()
    left = [f"shm {i}" for i in shm if i in existing_shm] + [f"sem {i}" for i in sem if i in existing_sem]
    if os.path.exists(key_file):
        left.append(key_file)
    return left


# ---------------------------------------------------------------------------
# Start-up answer and ports


@pytest.mark.parametrize("pm", ["0", "1"])
def test_start_descriptor_carries_only_the_success_frame(launch, pm):
    server = launch("-pm", pm)
    ok, text = server.start_answer
    assert ok
    assert text == f"{server.cmd_port} {server.evt_port}"
    assert server.cmd_port != server.evt_port
    assert server.command("evtport") == (True, str(server.evt_port))

    # The descriptor is answered once and closed: no process (the watchdog's
    # reaper included) keeps it open, and a normal exit adds nothing.
    assert server.start_rest(timeout=10) == b""
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


@pytest.mark.parametrize("args", [["-port", "xyz"], ["-v", "many"], ["-pm"]], ids=["port", "verbose", "pm"])
def test_invalid_command_line_is_answered_once_with_failure(launch, args):
    with pytest.raises(zc.StartError) as failure:
        launch(*args)
    assert failure.value.answer == (False, "invalid command line")
    assert failure.value.rest == b""
    assert failure.value.returncode == 1


def test_negative_zyn_port_selects_that_port_with_ascii0(launch):
    port = zc.free_port()
    # -inst would reset the configured command port, so this server keeps the
    # default instance name.
    server = launch(env={"ZYN_PORT": f"-{port}"}, instance=None)
    assert server.cmd_port == port
    assert raw_reply(port, b"ping\n", b"\0") == b"+OK\0"
    assert raw_reply(port, b"nosuchcmd\n", b"\0") == b"-invalid command - nosuchcmd is not defined\0"


def test_non_numeric_zyn_port_gives_a_free_port_with_ascii(launch):
    server = launch(env={"ZYN_PORT": "abc"})
    assert server.cmd_port > 0
    assert raw_reply(server.cmd_port, b"ping\n", None) == b"+2\nOK"


def test_busy_configured_port_falls_back_to_a_free_port(launch):
    with socket.socket() as occupier:
        occupier.bind((zc.HOST, 0))
        occupier.listen(1)
        busy = occupier.getsockname()[1]
        server = launch("-port", busy)
        assert server.cmd_port not in (0, busy)
        assert server.command("ping") == (True, "OK")


def test_fixed_port_puts_the_event_port_next_to_it(launch):
    port = zc.free_port(consecutive=2)
    server = launch("-port", port)
    assert (server.cmd_port, server.evt_port) == (port, port + 1)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_version v1.6.0" in lines)


# ---------------------------------------------------------------------------
# Standard input


def test_stdin_commands_print_replies_except_quiet_successes(launch):
    server = launch("-stdin", stdin=subprocess.PIPE)
    server.proc.stdin.write(b"@ping\nversion\nnosuchcmd\n@nosuchquiet\n")
    server.proc.stdin.flush()
    expected = [
        "v1.6.0",
        "invalid command - nosuchcmd is not defined",
        "invalid command - nosuchquiet is not defined",
    ]
    zc.wait_until(lambda: len(server.stdout_text().splitlines()) >= len(expected), timeout=10)
    assert server.stdout_text().splitlines() == expected
    # The standard-input lines and a TCP client are served side by side.
    assert server.command("ping") == (True, "OK")


# ---------------------------------------------------------------------------
# Ending the server


def end_by_exit_command(server):
    assert server.command("exit") == (True, "OK")


def end_by_signal(signo):
    return lambda server: server.signal(signo)


@pytest.mark.parametrize(
    "end", [end_by_exit_command, end_by_signal(signal.SIGTERM), end_by_signal(signal.SIGINT)],
    ids=["exit", "SIGTERM", "SIGINT"])
def test_orderly_end_logs_life_cycle_and_removes_instance_record(launch, instance, end):
    server = launch("-v", "1", instance=instance)
    key_file, shm, sem = instance_ipc(instance)
    assert server.command("ping") == (True, "OK")

    end(server)
    assert server.wait() == 0
    output = server.stdout_text()
    assert lines_in_order(output, STARTUP_LINES + SHUTDOWN_LINES) == [], output
    assert ipc_left(key_file, shm, sem) == []


def test_watchdog_cleans_up_after_a_killed_server(launch, instance):
    server = launch("-pm", "1", instance=instance)
    key_file, shm, sem = instance_ipc(instance)

    server.kill()
    zc.wait_until(lambda: not ipc_left(key_file, shm, sem), timeout=10)
    assert ipc_left(key_file, shm, sem) == []
