"""The event port seen from outside: the picture a new client receives, the
lines that follow commands (and none after a command that changes nothing),
many listeners, a listener that never reads, clients that misbehave, the
window that follows the frame types' windows, and the device-event wait
command."""

import errno
import os
import re
import socket

import zyndcsclient as zc

# One simulated first-generation link with a clock/bias board and a
# sequencer behind it; no status polling, so only commands change values.
SYSTEM = """\
DET.CON.OPMODE   hw-sim
DET.CON.POLL     F
DET.DEV1.NAME    "/dev/zyn0_com"
DET.DEV1.TYPE    zyn
DET.CLDC1.DEVIDX 1
DET.CLDC1.ROUTE  2
DET.CLDC1.MAXCLK 4
DET.CLDC1.MAXDC  4
DET.SEQ1.DEVIDX  1
DET.SEQ1.BOARDID 1
"""

PICTURE_END = "SYS_readModeUpdate 1"
FIXED = ["SrvName0", "SYS_version", "SYS_state", "SYS_subState", "SYS_verboseLevel", "SYS_logLevel", "SYS_xterm",
         "SYS_dic", "EXP1_status", "EXP1_drvStatus"]


def start(launch, workdir, *extra):
    """A started server whose first update is done: the build-up marks the
    parameter and read-mode blocks as changed, and the first command that
    updates the database sends them to the clients of that moment."""
    config = workdir / "system.cfg"
    config.write_text(SYSTEM)
    server = launch("-cfg", config, "-sim", *extra)
    assert server.command("setup DET.CON.POLLINT 1000") == (True, "OK")
    return server


def name_of(line):
    return line.split(" ", 1)[0]


def picture(events):
    """The lines of the client's first picture (through the read-mode block)."""
    events.wait_for(lambda lines: PICTURE_END in lines)
    return events.lines[: events.lines.index(PICTURE_END) + 1]


def listener(server):
    """An event client that has received its picture; later lines follow it."""
    events = zc.EventClient(server.evt_port)
    picture(events)
    return events


def lines_after(events, start, last):
    """The lines after index `start` up to the first line equal to `last`
    (which ends the list)."""
    events.wait_for(lambda lines: last in lines[start:])
    rest = events.lines[start:]
    return rest[: rest.index(last) + 1]


BUSY_PERIOD = ("SYS_subState busy", "SYS_subState idle")


def changes_after(events, start, last):
    """lines_after without the busy period that frames every command."""
    return [line for line in lines_after(events, start, last) if line not in BUSY_PERIOD]


LOGGING_1 = ["SYS_verboseLevel 1", "SYS_logLevel 0", "SYS_xterm 0"]
LOGGING_0 = ["SYS_verboseLevel 0", "SYS_logLevel 0", "SYS_xterm 0"]


def test_a_new_client_gets_the_whole_picture_in_order(launch, workdir):
    server = start(launch, workdir)
    with zc.EventClient(server.evt_port) as events:
        lines = picture(events)

    assert [name_of(line) for line in lines[:10]] == FIXED
    assert lines[2] == "SYS_state LOADED"
    assert lines[3] == "SYS_subState idle"

    reset = [f"CLDC1_clk{c}_connected 0" for c in range(1, 25)] + \
            [f"CLDC1_dc{d}_connected 0" for d in range(1, 129)]
    assert lines[10:10 + len(reset)] == reset

    export = lines[10 + len(reset): lines.index("SYS_paramClear 1")]
    names = [name_of(line) for line in export]
    assert names[0] == "SYS_opMode"
    assert "SYS_numSeqMod 1" in export and "SYS_numCldcMod 1" in export
    # The groups in their order: system, exposure, sequencer, clock/bias.
    firsts = [names.index(n) for n in ("SYS_opMode", "EXP1_naming", "SEQ1_name", "SEQ1_clkMon1", "CLDC1_name",
                                       "CLDC1_clk1_connected", "CLDC1_dc4_r2", "CLDC1_cfgFile", "CLDC1_clkMon1")]
    assert firsts == sorted(firsts)
    assert "CLDC1_clk5_connected" not in names  # the board has four clocks
    assert all(re.fullmatch(r"[A-Za-z0-9_]+ .*", line) for line in export)

    params = lines[lines.index("SYS_paramClear 1"): lines.index("SYS_paramUpdate 1") + 1]
    assert all(line.startswith("_Param(") for line in params[1:-1])
    assert lines[lines.index("SYS_paramUpdate 1") + 1] == "SYS_readModeClear 1"
    assert lines[-1] == PICTURE_END


def test_online_verbose_and_alarm_lines(launch, workdir):
    server = start(launch, workdir)
    with listener(server) as events:
        start_at = len(events.lines)
        assert server.command("online") == (True, "OK")
        assert server.command("setup DET.CON.VERBOSE 3") == (True, "OK")
        after = lines_after(events, start_at, "SYS_xterm 0")
        states = [line for line in after if name_of(line) in ("SYS_state", "SYS_subState")]
        assert states == ["SYS_subState busy", "SYS_state ONLINE", "SYS_subState idle", "SYS_subState busy"]
        assert after[-3:] == ["SYS_verboseLevel 3", "SYS_logLevel 0", "SYS_xterm 0"]

        start_at = len(events.lines)
        ok, text = server.command("simerr -dev 1 io_err1")
        assert not ok
        alarm = events.wait_for(lambda lines: [line for line in lines[start_at:] if line.startswith("SYS_alarm ")])
        assert alarm[0].endswith("module i/o-error")


def test_only_changed_lines_follow_a_command(launch, workdir):
    server = start(launch, workdir)
    with listener(server) as events:
        start_at = len(events.lines)
        assert server.command("setup DET.CON.VERBOSE 1") == (True, "OK")
        assert lines_after(events, start_at, "SYS_xterm 0") == ["SYS_subState busy"] + LOGGING_1

        start_at = len(events.lines)
        server.command("status DET.CON.POLLINT")   # refreshes the database: nothing changed
        assert server.command("ping") == (True, "OK")
        assert server.command("setup DET.CON.POLLINT 500") == (True, "OK")
        assert server.command("setup DET.CON.POLLINT 500") == (True, "OK")   # no change the second time
        assert server.command("setup DET.CON.VERBOSE 0") == (True, "OK")
        assert changes_after(events, start_at, "SYS_xterm 0") == ["SYS_pollInterval 500"] + LOGGING_0
        # Every command is framed by its busy period, nothing else.
        framing = lines_after(events, start_at, "SYS_xterm 0")
        assert framing.count("SYS_subState busy") == 5


def _silent_listener(port):
    """An event client that never reads, with a small receive window."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((zc.HOST, port))
    return sock


def _drain(events):
    """Takes every byte that is there now."""
    while events._reader.fill(0.0):
        pass
    events.poll(0.0)


def test_sixty_four_listeners_get_every_line_and_a_silent_one_is_dropped(launch, workdir):
    server = start(launch, workdir)
    silent = _silent_listener(server.evt_port)
    clients = [listener(server) for _ in range(64)]
    starts = [len(c.lines) for c in clients]

    values = list(range(1001, 2001))
    for value in values:
        assert server.command(f"setup DET.CON.POLLINT {value}") == (True, "OK")
    assert server.command("setup DET.CON.VERBOSE 1") == (True, "OK")
    expected = [f"SYS_pollInterval {v}" for v in values] + LOGGING_1
    for i, client in enumerate(clients):
        assert changes_after(client, starts[i], "SYS_xterm 0") == expected, f"client {i}"
    for client in clients[1:]:
        client.close()

    # Parameter blocks of some 25 KB each until the silent client falls too
    # far behind; the reading client keeps up and misses nothing.
    reader = clients[0]
    assert server.command("setup DET.CON.VERBOSE 2") == (True, "OK")
    value = "v" * 240
    defines = 0
    dropped = False
    while not dropped and defines < 4000:
        for _ in range(50):
            name = f"ZTEST.P{defines % 100:03d}"
            assert server.command(f"define {name} {value}{defines:06d}") == (True, "OK")
            defines += 1
            _drain(reader)
        dropped = "disconnected - too far behind" in server.stdout_text()
    assert dropped, "the silent client was never disconnected"
    assert server.command("define ZTEST.END 1") == (True, "OK")
    reader.wait_for(lambda lines: "_Param(ZTEST.END) 1" in lines)

    blocks = []
    for line in reader.lines:
        if line == "SYS_paramClear 1":
            blocks.append([])
        elif blocks and line.startswith("_Param(ZTEST."):
            blocks[-1].append(line)
    # One whole block per definition, each holding every value so far.
    assert len(blocks) >= defines + 1
    last = blocks[-1]
    assert f"_Param(ZTEST.P{(defines - 1) % 100:03d}) {value}{defines - 1:06d}" in last
    assert len([line for line in last if line.startswith("_Param(ZTEST.P")]) == 100

    # The silent client finds its connection closed once it reads.
    silent.settimeout(zc.IO_TIMEOUT)
    closed = False
    try:
        while silent.recv(1 << 20):
            pass
        closed = True
    except OSError as error:
        closed = error.errno in (errno.ECONNRESET, errno.EPIPE)
    silent.close()
    assert closed
    reader.close()


def test_clients_that_leave_at_once_or_talk_change_nothing(launch, workdir):
    server = start(launch, workdir)
    with listener(server) as first:
        before = picture(first)
        start_at = len(first.lines)

        for _ in range(20):
            zc.connect(server.evt_port).close()
        talker = zc.connect(server.evt_port)
        talker.sendall(b"setup DET.CON.VERBOSE 3\n" * 200 + bytes(range(256)) * 64)
        chatter = zc.connect(server.evt_port)
        chatter.sendall(b"exit\n\0\0\0")
        chatter.close()

        assert server.command("evtport") == (True, str(server.evt_port))
        with zc.EventClient(server.evt_port) as second:
            assert picture(second) == before
        talker.close()

        assert server.command("setup DET.CON.VERBOSE 1") == (True, "OK")
        assert changes_after(first, start_at, "SYS_xterm 0") == LOGGING_1
        assert server.command("state") == (True, "LOADED")


def test_the_demo_system_publishes_its_acquisition_module_and_frames(launch, workdir):
    """The demonstration system with its read modes and its simulated
    acquisition process: the module's attributes and its frame block, which
    is sent again with the frame types once the process runs."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    server = launch("-cfg", os.path.join(root, "config", "zyndcsDemo.cfg"),
                    env={"PATH": zc.bin_dir() + os.pathsep + os.environ.get("PATH", "")})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_frameUpdate 1" in lines)
        first = events.lines[: events.lines.index("SYS_frameUpdate 1") + 1]
        assert "SYS_numAcqMod 1" in first and "ACQ1_status idle" in first
        assert "ACQ1_procName zynppSim -q 1000" in first
        assert "SYS_readMode fast" in first
        assert first[-6:] == ["SYS_readModeClear 1",
                              '_ReadMode(fast) "Fast readout: 16 x 16 pixels, no settling time"',
                              '_ReadMode(slow) "Slow readout: 16 x 16 pixels, 1 us settling per pixel"',
                              PICTURE_END, "_Frame(1) { }", "SYS_frameUpdate 1"]

        start_at = len(events.lines)
        assert server.command("online") == (True, "OK")
        after = lines_after(events, start_at, "SYS_subState idle")
        frames = [line for line in after if line.startswith("_Frame(1) ")]
        assert len(frames) == 1 and frames[0].startswith("_Frame(1) { {DIT ") and frames[0].endswith(" }")
        assert after[after.index(frames[0]) + 1] == "SYS_frameUpdate 1"
        assert "ACQ1_status ready" in after
        assert server.command("off") == (True, "OK")


# Frame windows given per frame type ("*" for every type not named), and the
# server's window that follows: each value the frame types agree on, the
# one in force for a value on which they differ. A size of 0 is the whole
# frame.
FRAME_WINDOWS = [
    ({"DIT": "5,4,8,10", "*": "3,4,8,9"}, (1, 4, 8, 0)),
    ({"DIT": "3,4,8,9"}, (3, 4, 8, 9)),
    ({"*": "7,7,0,0"}, (1, 1, 0, 0)),
]
WINDOW_KEYS = ("DET.WIN.STRX", "DET.WIN.STRY", "DET.WIN.NX", "DET.WIN.NY")
WINDOW_LINES = ("EXP1_startX", "EXP1_startY", "EXP1_nx", "EXP1_ny")


def test_the_window_follows_what_the_frame_types_agree_on(launch, workdir):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    server = launch("-sim", "-cfg", os.path.join(root, "config", "zyndcsDemo.cfg"))
    assert server.command("online") == (True, "OK")
    ok, text = server.command("getframes")
    types = re.findall(r"^\s+(\w+) \(gen", text, re.M)
    assert ok and len(types) > 1, text
    with zc.EventClient(server.evt_port) as events:
        picture(events)
        for given, window in FRAME_WINDOWS:
            for name in types:
                if name in given or "*" in given:
                    assert server.command(f"frame {name} win {given.get(name, given.get('*'))}") == (True, "OK")
            ok, text = server.command("status " + " ".join(WINDOW_KEYS))
            assert ok and text == ", ".join(f"{k} {v}" for k, v in zip(WINDOW_KEYS, window)), (given, text)
        # Event clients learn the window that ends the walk.
        events.wait_for(lambda lines: [line for line in lines if line.startswith(WINDOW_LINES)][-4:] ==
                        [f"{k} {v}" for k, v in zip(WINDOW_LINES, (1, 1, 0, 0))])


def test_evtwait_without_a_pending_event(launch, workdir):
    server = start(launch, workdir)
    assert server.command("evtwait") == (False, "missing event-id")
    assert server.command("evtwait 0") == (False, "missing event-id")
    assert server.command("evtwait 4660") == (False, "invalid")
    assert server.command("evtwait -id 77") == (False, "invalid")
