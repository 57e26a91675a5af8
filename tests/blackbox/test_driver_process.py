"""Front ends through a driver interface process: the demo system with an
interface of type "tcp" goes online in simulation through the stand-in
driver process zynbSock2Drv, takes an exposure, ends the process with "off",
recovers from the process's death with "online", and leaves no process
behind when the server exits or is killed."""

import os
import re
import signal
import time

import zyndcsclient as zc
import zynipc as ipc
from test_interface_types import demo_with_interface


def driver_processes(parent):
    """Process ids of the running zynbSock2Drv children of `parent`."""
    found = []
    for pid in ipc.children(parent):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if os.path.basename(argv0) == b"zynbSock2Drv" and state != "Z":
            found.append(pid)
    return found


def wait_until(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def tcp_demo(workdir):
    path = demo_with_interface(workdir, "tcp", "/dev/zyn0_com")
    text = path.read_text()
    text, n = re.subn(r"(?m)^(DET\.DEV1\.TYPE\s+tcp)$", r"\1\nDET.DEV1.HOST       localhost", text)
    assert n == 1
    path.write_text(text)
    return path


def test_online_exposure_off_and_recovery(launch, workdir):
    server = launch("-v", "1", "-sim", "-cfg", tcp_demo(workdir), cwd=workdir)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        procs = driver_processes(server.pid)
        assert len(procs) == 1
        assert server.command("status DET.DEV1.TYPE") == (True, 'DET.DEV1.TYPE "tcp"')
        assert server.command("start") == (True, "OK")
        ok, text = server.command("wait", timeout=60)
        assert ok, text

        # The process dies: the link's error state, then "online" starts a new one.
        os.kill(procs[0], signal.SIGKILL)
        events.wait_for(lambda lines: "SYS_subState error" in lines)
        assert server.command("online") == (True, "OK")
        again = driver_processes(server.pid)
        assert len(again) == 1 and again != procs
        assert server.command("ping") == (True, "OK")

        assert server.command("off") == (True, "OK")
        assert wait_until(lambda: not driver_processes(server.pid))
        assert server.command("online") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    assert not driver_processes(server.pid)
    assert "zyndcsSRV: created tcp interface" in server.stdout_text()


def test_no_driver_process_after_the_server_is_killed(launch, workdir):
    # The watchdog runs (-pm 1; the test client switches it off by default).
    server = launch("-pm", "1", "-sim", "-cfg", tcp_demo(workdir), cwd=workdir)
    assert server.command("online") == (True, "OK")
    procs = {pid: ipc.start_time(pid) for pid in driver_processes(server.pid)}
    assert len(procs) == 1
    os.kill(server.pid, signal.SIGKILL)
    server.wait()
    # The watchdog stops what the server started.
    assert wait_until(lambda: not any(ipc.running(pid, started) for pid, started in procs.items()))


def test_unreachable_driver_program_fails_online_and_server_stays(launch, workdir):
    path = tcp_demo(workdir)
    path.write_text(path.read_text().replace("DET.DEV1.HOST       localhost",
                                             "DET.DEV1.HOST       localhost\nDET.DEV1.SRV        /no/such/drv"))
    server = launch("-sim", "-cfg", path, cwd=workdir)
    ok, text = server.command("online")
    assert not ok and "program </no/such/drv> not found" in text, text
    assert server.command("ping") == (True, "OK")
    assert not driver_processes(server.pid)
