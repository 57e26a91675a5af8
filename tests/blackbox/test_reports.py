"""The system, board and module reports, the core shell and the launchers,
seen from outside on the simulated demo system:
- sysinfo while LOADED (an offline device in three lines) and ONLINE (the
  interface board as the simulator's registers encode it, then the board
  tree); boardinfo's columns, written to a file named through an
  environment variable, and refused for a path that cannot be written;
  modinfo's group order;
- the core shell (-bshell) driven through its standard input: pwd in
  capitals, cd keeping the case, "!" with and without a blank, "?", an
  empty line, ldmacro through $VAR (its copy removed, a link at the copy's
  name left alone), modinfo, exit; iotest ended by a blank, the lines after
  it still run;
- "rtd" with the display stand-in, and its range check; the display gets
  the server's instance as its camera; the stand-in refuses an option
  without its value and one it does not know, by name;
- -ishell and -gui without DISPLAY; -gui with it under the default name of
  the preset (zyngui, zynguiSca for asic);
- a polling interval of 0 with polling on: commands are answered at once;
- acqinfo naming each data client of the simulated acquisition process: the
  server's own connection marked " - server", a client that connects and
  leaves, a client that gives no program name."""

import os
import re
import shutil
import socket
import struct
import subprocess
import time

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
NO_INS = {"INS_ROOT": None, "INS_USER": None}


def demo_copy(workdir, extra=""):
    """The demo configuration and its files in a directory of the test, with
    `extra` lines appended to the system configuration."""
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemo.") or name == "jnrkdd.uus":
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    cfg = workdir / "zyndcsDemo.cfg"
    if extra:
        with open(cfg, "a") as f:
            f.write("\n" + extra + "\n")
    return cfg


def with_bin_path(env=None):
    """`env` with the build's programs (the stand-ins) first on PATH."""
    env = dict(env or {})
    env["PATH"] = zc.bin_dir() + os.pathsep + os.environ.get("PATH", "")
    return env


def loaded_demo(launch, workdir, env=None, extra="", instance=""):
    server = launch("-v", "1", "-sim", "-cfg", demo_copy(workdir, extra), env=with_bin_path({**NO_INS, **(env or {})}),
                    instance=instance)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    return server


def go_online(server):
    with zc.EventClient(server.evt_port) as events:
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)


def device_block(text):
    return text[text.index("DEVICE 1:\n"):]


# ---- sysinfo, boardinfo, modinfo ----


def test_sysinfo_shows_an_offline_device_in_three_lines_and_the_online_interface_board(launch, workdir):
    server = loaded_demo(launch, workdir)
    ok, text = server.command("sysinfo")
    assert ok
    assert re.match(r"server: \S+_bb\d+\ndatabase: \nport: %d\n" % server.cmd_port, text), text
    assert device_block(text) == "DEVICE 1:\n  device: /dev/zyn0_com@local\n  status: offline\n"

    go_online(server)
    ok, text = server.command("sysinfo")
    assert ok
    head = ("DEVICE 1:\n  device: /dev/zyn0_com@local\n  status: simulation mode (0x40000000)\n"
            "  serial number: ABCD12345678\n  ID: 0x0001123A\n"
            "  type: PCIexpress - x8 lane PCIe, 2 x 2.0 Gbps\n  revision: 2.1.1\n"
            "  firmware date: 2012-09-14T17:23:25\n  temperature: 25.06 degC\n")
    block = device_block(text)
    assert block.startswith(head), block
    # The board tree follows: one entry per board of the demo's chain.
    assert len(block) > len(head)
    assert not block.endswith("\n\n")


def test_boardinfo_in_columns_as_reply_and_as_file(launch, workdir):
    server = loaded_demo(launch, workdir, env={"DATAROOT": str(workdir)})
    go_online(server)
    ok, text = server.command("boardinfo")
    assert ok
    lines = text.splitlines()
    assert lines[0] == "DET.NUMDEV" + " " * 17 + " " + "1;" + " " * 18 + " # number of devices"
    assert lines[1].startswith('DET.DEV1.SERNO              "ABCD12345678";      # serial no')
    for line in lines:
        assert re.match(r"^\S+ {1,}\S.* # [a-z(]", line) and line[27] == " " and line[48:51] == " # ", line

    # Without login a name is taken inside the data directory ($DATAROOT/data),
    # with no variable in it; a logged-in client names any file.
    (workdir / "data").mkdir()
    assert server.command("boardinfo b.cfg") == (True, "OK")
    assert (workdir / "data" / "b.cfg").read_text() == text
    assert server.command("boardinfo $DATAROOT/b.cfg") == (
        False, "boardinfo - name holds the shell metacharacter '$'")
    assert not (workdir / "b.cfg").exists()
    assert server.command("login engineer zyn-demo") == (True, "OK")
    assert server.command("boardinfo $DATAROOT/b.cfg") == (True, "OK")
    assert (workdir / "b.cfg").read_text() == text


def test_boardinfo_to_a_file_that_cannot_be_written_fails_and_leaves_nothing(launch, workdir):
    server = loaded_demo(launch, workdir)
    (workdir / "adir").mkdir()
    assert server.command("login engineer zyn-demo") == (True, "OK")  # files named by path
    ok, text = server.command("boardinfo %s" % (workdir / "adir"))
    assert not ok and text
    ok, text = server.command("boardinfo $ZYN_NOT_SET_ANYWHERE/b.cfg")
    assert (ok, text) == (False, "environment variable ZYN_NOT_SET_ANYWHERE is not defined")
    ok, text = server.command("boardinfo %s" % (workdir / "missing" / "b.cfg"))
    assert not ok
    assert not (workdir / "missing").exists()
    assert server.command("ping")[0]


def test_modinfo_lists_sequencers_then_clock_bias_then_acquisition(launch, workdir):
    server = loaded_demo(launch, workdir)
    go_online(server)
    ok, text = server.command("modinfo")
    assert ok
    seq = text.index("sequencer 1 (")
    cldc = text.index("CLDC 1 (")
    acq = text.index("ACQ 1: ")
    assert seq < cldc < acq, text
    assert re.search(r"sequencer 1 \([^)]*\):\n  board index: 0x[0-9A-F]{8}\n  program: <[^>]*>\n"
                     r"  status: \w+ \(status register = 0x[0-9a-f]{8}, 0b\.\.\.[01]{32}\)\n"
                     r"  trigger: \d+ \(total\), \d+ \(blind\), \d+ \(lost\)\n", text), text
    assert re.search(r"CLDC 1 \([^)]*\): \w+\n  board index: 0x[0-9A-F]{8}\n"
                     r"  voltage conversion: cvg1 = \d+\.\d{4}, cvg2 = \d+\.\d{4}\n", text), text
    assert "\n  HOST: " in text[acq:]


# ---- the core shell ----


def run_shell(launch, workdir, lines, env=None):
    """A server with -bshell on an empty system, fed `lines`; the ended
    server."""
    cfg = workdir / "empty.cfg"
    cfg.write_text("# no devices, no modules\n")
    server = launch("-bshell", "-cfg", cfg, stdin=subprocess.PIPE, env=env)
    server.proc.stdin.write(("\n".join(lines) + "\n").encode())
    server.proc.stdin.flush()
    server.wait(timeout=60)
    return server


def test_core_shell_commands_through_standard_input(launch, workdir):
    (workdir / "SubDir").mkdir()
    macro = workdir / "m.cmd"
    macro.write_text("ping\n")
    server = run_shell(launch, workdir, [
        "PWD", "cd SubDir", "pwd", "!echo x1", "! echo x1", "", "?", "ldmacro $MACRODIR/m.cmd", "modinfo", "exit",
    ], env={"MACRODIR": str(workdir)})
    out = server.stdout_text()
    assert out.startswith("\n<ZYN_CoreShell>\n\n"), out
    assert "cmd = <PWD>\n\n%s\n" % workdir in out
    assert "cmd = <cd SubDir>\n\nOK\n" in out
    assert "cmd = <pwd>\n\n%s\n" % (workdir / "SubDir") in out
    assert out.count("x1\n") == 2
    assert "cmd = <help>" not in out and "cmd = <?>\n\n" in out
    assert ("special commands:\npwd        - get current path\n!<command> - execute shell command\n\n") in out
    assert "cmd = <ldmacro $MACRODIR/m.cmd>\n\n" in out
    assert "cmd = <ping>\n\nOK\n\n" in out
    assert "cmd = <modinfo>\n\n" in out
    assert "# # " in out  # the empty line only prompted again
    assert out.index("cmd = <exit>") < out.index("\n</ZYN_CoreShell>\n\n")
    assert not os.path.lexists("/tmp/zynbmacro_%d.cmd" % server.pid)


def test_iotest_ends_at_a_blank_and_the_lines_after_it_still_run(launch, workdir):
    server = launch("-bshell", "-sim", "-cfg", demo_copy(workdir), stdin=subprocess.PIPE,
                    env=with_bin_path(NO_INS))
    # Typed ahead: the test reads its input a character at a time, so the
    # blank that ends it is all it takes.
    server.proc.stdin.write(b"online\niotest\nxy \nping\nexit\n")
    server.proc.stdin.close()
    server.wait(timeout=60)
    out = server.stdout_text()
    assert "cmd = <iotest>\n\n.\ni/o-test aborted after 3 loops\nOK\n\n" in out, out
    assert "cmd = <ping>\n\nOK\n\n" in out, out
    assert "end of input" not in out, out
    assert out.index("cmd = <exit>") < out.index("\n</ZYN_CoreShell>\n\n")


def test_ldmacro_never_writes_through_a_link_at_the_copy_name(launch, workdir):
    victim = workdir / "victim.txt"
    victim.write_text("keep me\n")
    macro = workdir / "m.cmd"
    macro.write_text("ping\n")
    cfg = workdir / "empty.cfg"
    cfg.write_text("# no devices, no modules\n")
    server = launch("-bshell", "-cfg", cfg, stdin=subprocess.PIPE)
    link = "/tmp/zynbmacro_%d.cmd" % server.pid
    try:
        os.symlink(victim, link)
        server.proc.stdin.write(("ldmacro %s\nexit\n" % macro).encode())
        server.proc.stdin.flush()
        server.wait(timeout=60)
    finally:
        if os.path.lexists(link):
            os.unlink(link)
    assert victim.read_text() == "keep me\n"
    assert "cmd = <ping>\n\nOK\n\n" in server.stdout_text()


# ---- launchers ----


def test_rtd_starts_the_display_on_the_published_record(launch, workdir, instance):
    out = workdir / "rtd.out"
    server = loaded_demo(launch, workdir, env={"ZYN_RTD_OUT": str(out)}, extra='DET.ACQ1.RTDCMD     "zynrtd"',
                         instance=instance)
    go_online(server)
    assert server.command("rtd 0") == (False, "acquisition module index out of range [1, 1]")
    assert server.command("rtd 1") == (True, "OK")
    deadline = time.monotonic() + 20
    while not out.exists() or not out.read_text().endswith("\n"):
        assert time.monotonic() < deadline, "the display stand-in wrote nothing"
        time.sleep(0.05)
    # The server names the display's camera by its instance.
    host, port, width, height, camera = re.match(
        r"host=(\S+) port=(\d+) width=(\d+) height=(\d+) camera=(\S+)\n$", out.read_text()).groups()
    assert host and int(port) > 0 and int(width) > 0 and int(height) > 0
    assert camera == instance


@pytest.mark.parametrize("words, refusal", [
    (["-mod", "1", "-camera"], "option -camera needs a value"),
    (["-camera", "c", "-mod"], "option -mod needs a value"),
    (["-mod", "1", "-bogus"], "unknown option -bogus"),
])
def test_the_display_stand_in_refuses_an_option_it_cannot_use(instance, words, refusal):
    done = subprocess.run([os.path.join(zc.bin_dir(), "zynrtd"), "-dcs", instance, *words], capture_output=True,
                          text=True, timeout=60, env={k: v for k, v in os.environ.items() if k != "ZYN_RTD_OUT"})
    assert (done.returncode, done.stdout, done.stderr) == (1, "", f"zynrtd: {refusal}\n")


def test_shell_and_gui_are_not_started_without_display(launch, empty_cfg):
    server = launch("-v", "1", "-ishell", "-gui", "-cfg", empty_cfg, env={"DISPLAY": None})
    deadline = time.monotonic() + 20
    while True:
        out = server.stdout_text()
        if "GUI not launched - no DISPLAY!" in out:
            break
        assert time.monotonic() < deadline, out
        time.sleep(0.05)
    assert "zyndcsSRV: command shell not launched - no DISPLAY!" in out
    assert "zyndcsSRV: GUI not launched - no DISPLAY!" in out
    assert server.command("ping")[0]


# ---- timer floor ----


def test_a_polling_interval_of_zero_leaves_commands_answered_at_once(launch, workdir):
    server = loaded_demo(launch, workdir)
    go_online(server)
    assert server.command("setup DET.CON.POLLINT 0 DET.CON.POLL T") == (True, "OK")
    assert server.command("status DET.CON.POLLINT") == (True, "DET.CON.POLLINT 0")
    for _ in range(20):
        assert server.command("ping", timeout=5) == (True, "OK")


# The configuration and the GUI program it starts by default.
@pytest.mark.parametrize("cfg, gui", [(None, "zyngui"), ("asic", "zynguiSca")])
def test_gui_gets_its_command_line_and_is_reported_by_its_pid(launch, empty_cfg, workdir, instance, cfg, gui):
    args = workdir / "gui.args"
    server = launch("-v", "1", "-gui", "-cfg", cfg or empty_cfg, instance=instance,
                    env=with_bin_path({"DISPLAY": ":99", "ZYN_GUI_ARGS": str(args), "ZYN_GUI_STAY": "60"}))
    deadline = time.monotonic() + 20
    while True:
        found = re.search(r"zyndcsSRV: PID = (\d+)", server.stdout_text())
        if found and args.exists() and args.read_text().endswith("\n"):
            break
        assert time.monotonic() < deadline, server.stdout_text()
        time.sleep(0.05)
    try:
        assert args.read_text() == "-norql -port %d -inst %s -verbose 1\n" % (server.cmd_port, instance)
        assert "zyndcsSRV: executing <%s -norql -port %d -inst %s -verbose 1>" % (
            gui, server.cmd_port, instance) in server.stdout_text()
    finally:
        # The GUI outlives the server: end the stand-in's process group.
        try:
            os.killpg(int(found.group(1)), 15)
        except ProcessLookupError:
            pass


def test_command_shell_stand_in_prints_each_reply(server):
    shell = subprocess.run([os.path.join(zc.bin_dir(), "zynbShell"), "-port", str(server.cmd_port), "-protocol", "2"],
                           input="ping\n\nnosuchcommand\nquit\nping\n", capture_output=True, text=True, timeout=60)
    assert shell.returncode == 0, shell.stderr
    assert shell.stdout.startswith("> OK\n> > error: ")
    assert shell.stdout.count("OK\n") == 1  # nothing after quit
    bad = subprocess.run([os.path.join(zc.bin_dir(), "zynbShell"), "-port", str(server.cmd_port), "-protocol", "1"],
                         input="", capture_output=True, text=True, timeout=60)
    assert bad.returncode == 2 and "protocol must be 0, 2 or 3" in bad.stderr


def test_modinfo_shows_what_the_proxy_knows_when_its_process_does_not_answer(launch, workdir):
    server = loaded_demo(launch, workdir)
    go_online(server)
    ok, text = server.command("acqinfo 1")
    assert ok
    pid = int(re.search(r"\n  PID:  (\d+)\n", text).group(1))
    # The process refuses its next receiver-status query.
    assert server.command("acqcmd 1 fault answer GetRecvStat 1")[0]
    ok, text = server.command("modinfo")
    assert ok
    block = text[text.index("ACQ 1: "):]
    assert re.match(rf"ACQ 1: \w+.*\n  HOST: localhost\n  PID:  {pid}\n  CMD-PORT:  -?\d+\n  DATA-PORT: -?\d+\n"
                    r"  ERROR: acquisition module 1 - .+\n$", block), block
    assert server.command("ping")[0]


def test_modinfo_after_the_process_died_shows_the_proxy_without_it(launch, workdir):
    server = loaded_demo(launch, workdir)
    go_online(server)
    ok, text = server.command("acqinfo 1")
    assert ok
    pid = int(re.search(r"\n  PID:  (\d+)\n", text).group(1))
    with zc.EventClient(server.evt_port) as events:
        os.kill(pid, 9)
        # The server learns of the death from the process's closed links.
        events.wait_for(lambda lines: "SYS_subState error" in lines)
    ok, text = server.command("modinfo")
    assert ok
    block = text[text.index("ACQ 1: "):]
    assert re.match(r"ACQ 1: \w+.*\n  HOST: localhost\n  PID:  0\n", block), block
    assert server.command("ping")[0]


DATA_HELLO = 100


def data_client(port, pid, name):
    """A data client on the acquisition process's data port, greeting it as
    the system's data clients do: mode 1, `pid` and, unless None, `name`."""
    payload = struct.pack("<Iii", DATA_HELLO, 1, pid)
    if name is not None:
        payload += struct.pack("<I", len(name)) + name.encode()
    link = socket.create_connection(("127.0.0.1", port), timeout=30)
    link.sendall(struct.pack("<I", len(payload)) + payload)
    length, op, result = struct.unpack("<IIi", link.recv(12, socket.MSG_WAITALL))
    assert (op, result) == (DATA_HELLO, 0), (op, result)
    link.recv(length - 8, socket.MSG_WAITALL)
    return link


def data_clients(server):
    ok, text = server.command("acqinfo 1")
    assert ok, text
    return re.findall(r"\n  Data client \d+: ([^\n]*)", text), text


def test_acqinfo_names_each_data_client(launch, workdir):
    server = loaded_demo(launch, workdir)
    go_online(server)
    with open(f"/proc/{server.pid}/comm") as f:
        own = f"{f.read().strip()} (pid={server.pid}) - server"
    clients, text = data_clients(server)
    assert clients == [own], text
    port = int(re.search(r"\n  DATA-PORT: (\d+)", text).group(1))
    for name, shown in (("viewer", f"viewer (pid={os.getpid()})"), (None, f"unknown (pid={os.getpid()})")):
        with data_client(port, os.getpid(), name):
            clients, text = data_clients(server)
            assert clients == [own, shown], text
        deadline = time.monotonic() + 30
        while data_clients(server)[0] != [own]:  # the process notices the close on its own thread
            assert time.monotonic() < deadline, data_clients(server)[1]
            time.sleep(0.05)
