"""The full simulated system (config/zyndcsFull.cfg: one module of every
kind on one link) seen from a client: it goes online; "status" answers a
keyword of every family and the clock/bias board type of every bias-board
kind; the AO head, without a gain model, takes a gain and leaves its high
voltages; "sysinfo", "boardinfo" and "modinfo" list every board and module, and
"vget" and "tel" every clock/bias board; an exposure writes files that pass
fitsverify and whose header carries the controller-module section of every
kind that has one; "standby", "online" and "off" walk the kinds in the
controller's order, which the server's register-write trace (-v 5) shows
board by board. The server ends without leaving a process or a sanitizer
report (the launch fixture checks)."""

import os
import re
import shutil

import pytest

import zyndcsclient as zc
from conftest import status
from test_exposure import check_file, config_dir

# Boards of the chain (BOARDID) and what sits on them, as zyndcsFull.cfg
# places the modules.
CLDC_BOARDS = [0, 3, 4, 5, 6, 7, 8, 9, 10]  # DET.CLDC1 .. DET.CLDC9
SEQ, ADC, AO, ZODU, DADI, SHUT, TEC, PREAMP, GEOSNAP, ZYNII = 1, 2, 7, 8, 10, 11, 11, 12, 13, 14
BOARDS = 15

# Marks that the basic module's and the GEOSNAP module's init and reset
# files write (zyndcsFull.ini/.rst/.gsn/.gsr).
ZYNII_INIT, ZYNII_RESET, GEOSNAP_INIT, GEOSNAP_RESET = 0xE1, 0xD1, 0xE2, 0xD2

NUMBER = re.compile(r"-?\d+\.\d+")
HEX = re.compile(r"0x[0-9a-f]{8}")
QUOTED = re.compile(r'"[^"]+"')

# One or two keywords per family; the SPEC of each clock/bias board names
# its board kind. A pattern must match the whole answer.
STATUS = [
    ("DET.CLDC1.SPEC", '"CLDC"'), ("DET.CLDC1.CLKHI3", "4.500"),
    ("DET.CLDC2.SPEC", '"C20B20"'), ("DET.CLDC2.DCNM21", '"CLK_BANK1"'),
    ("DET.CLDC3.SPEC", '"B24"'), ("DET.CLDC3.DCNM21", '"Bipolar_B5_CH0"'),
    ("DET.CLDC4.SPEC", '"C24"'), ("DET.CLDC4.DCNM5", '"FAST_B0_LOW"'),
    ("DET.CLDC5.SPEC", '"APD"'), ("DET.CLDC5.DCNM1", '"BIAS0_COM"'),
    ("DET.CLDC6.SPEC", '"AOCAM"'), ("DET.CLDC6.DCNM1", '"VHV-H1"'),
    ("DET.CLDC7.SPEC", '"CLDC"'), ("DET.CLDC7.DCNM1", '"VDDA1"'),
    ("DET.CLDC8.SPEC", '"VIDAR"'), ("DET.CLDC8.HVGU", "9.500"),
    ("DET.CLDC9.SPEC", '"DADI"'), ("DET.CLDC9.DCNM1", '"IBIASP_BIAS_TOP"'),
    ("DET.SEQ1.STATUS", '"idle"'), ("DET.SEQ1.CLOCK", "1.000E-08"),
    ("DET.ADC1.BITPIX", "16"), ("DET.ADC1.SWSTAT", HEX),
    ("DET.SHUT1.REGSTAT", HEX),
    ("DET.PREAMP1.NUMCHAN", "8"), ("DET.PREAMP1.VREF1", NUMBER),
    ("DET.ZYNII1.SPEC", '"ZYNII-SS"'), ("DET.ZYNII1.AQFILTER1", "1.000E+06"),
    ("DET.AO1.DATALINK", "T"), ("DET.AO1.NX", "240"),
    ("DET.DADI1.RGTOP", "5"), ("DET.DADI1.NUMRG", "100"),
    ("DET.ZODU1.EXTREF", "2.500"), ("DET.ZODU1.TEMP", NUMBER),
    ("DET.TEC1.STATUS", QUOTED), ("DET.TEC1.TEMPSET", NUMBER),
    ("DET.GEOSNAP1.INITFILE1", re.compile(r'".*/zyndcsFull\.gsn"')),
    ("DET.ACQ1.HOST", '"localhost"'), ("DET.ACQ1.SEQIDX", "1"),
    ("DET.DEV1", '"connected"'), ("DET.DEV1.BOARDS", str(BOARDS)),
    ("DET.CHIP1.NX", "16"), ("DET.READ.CURNAME", '"full"'),
]

# The module names of zyndcsFull.cfg, by the heading each gets in "modinfo".
MODINFO = [
    "sequencer 1 (Sequencer):",
    "CLDC 1 (Clock/Bias):", "CLDC 2 (C20B20 bias):", "CLDC 3 (B24 bias):", "CLDC 4 (C24 clock/bias):",
    "CLDC 5 (APD bias):", "CLDC 6 (AO bias):", "CLDC 7 (ZODU bias):", "CLDC 8 (VIDAR bias):", "CLDC 9 (DADI bias):",
    "ZYNII 1 (Basic module):",
    "ADC 1 (Converter):",
    "preamp 1 (Preamplifier): 8 channels, revision 3",
    "shutter 1 (Shutter):",
    "AO camera 1 (AO camera):",
    "TEC 1 (TEC):",
    "ACQ 1",
]

# The controller-module sections of the exposure header.
HEADER_SECTIONS = ["SEQ1", "ZYNII1", "ADC1", "AO1"] + [f"CLDC{i}" for i in range(1, len(CLDC_BOARDS) + 1)]


def copy_config(workdir):
    """The full configuration and the demo files it names, in workdir."""
    for entry in os.listdir(config_dir()):
        if entry.startswith("zyndcs") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(config_dir(), entry), workdir / entry)
    return workdir / "zyndcsFull.cfg"


@pytest.fixture
def full(launch, workdir):
    """The full system online with the register-write trace on (-v 5), its
    files under workdir/dataroot/data."""
    cfg = copy_config(workdir)
    data = workdir / "dataroot" / "data"
    data.mkdir(parents=True)
    server = launch("-v", "5", "-sim", "-cfg", cfg, env={"DATAROOT": str(data.parent), "INS_ROOT": None})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    # Tracing every write makes going online slow in a sanitizer build.
    assert server.command("online", 60) == (True, "OK")
    server.data = data
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def ok(server, command, timeout=60):
    done, text = server.command(command, timeout)
    assert done, f"{command}: {text}"
    return text


def test_every_family_answers_status(full):
    for key, want in STATUS:
        got = status(full, key)
        if isinstance(want, str):
            assert got == want, key
        else:
            assert want.fullmatch(got), f"{key}: {got}"
    # The ASIC family answers too: the full system has no ASIC module (an
    # ASIC would take over every sequencer and clock/bias keyword).
    assert full.command("status DET.SCA1.SPEC") == (
        False, "failed to retrieve DET.SCA1.SPEC - no Sidecar ASIC module configured")
    assert ok(full, "state") == "ONLINE"


def test_ao_head_without_a_gain_model_takes_a_gain(full):
    # No quadrant of the configured head has a model: no high voltage moves.
    voltages = ok(full, "vget 0")
    assert ok(full, "setup DET.AO1.GAIN 100") == "OK"
    assert status(full, "DET.AO1.GAIN") == "100"
    assert ok(full, "vget 0") == voltages


def test_reports_list_every_board_and_module(full):
    sysinfo = ok(full, "sysinfo")
    for board in range(1, BOARDS + 1):
        assert f"board {board}:" in sysinfo, board
    assert f"board {BOARDS + 1}:" not in sysinfo

    boardinfo = ok(full, "boardinfo")
    assert re.search(rf"^DET\.DEV1\.BOARDS +{BOARDS};", boardinfo, re.M), boardinfo[:400]
    types = dict(re.findall(r'^DET\.DEV1\.BOARD(\d+)\.TYPE +"([^"]*)";', boardinfo, re.M))
    assert sorted(map(int, types)) == list(range(1, BOARDS + 1))
    # Camera heads identify their boards as heads; the others are standard boards.
    heads = {AO: "CAMHEAD", DADI: "CAMHEAD", ZODU: "CAMHEAD-Z"}
    for board in (SEQ, ADC, SHUT, PREAMP, ZYNII, *CLDC_BOARDS):
        assert types[str(board + 1)] == heads.get(board, "SEQCB"), board

    modinfo = ok(full, "modinfo")
    for heading in MODINFO:
        assert heading in modinfo, heading


def test_voltage_and_telemetry_reports_cover_every_clock_bias_board(full):
    for i in range(1, len(CLDC_BOARDS) + 1):
        name = status(full, f"DET.CLDC{i}.DCNM1").strip('"')
        assert name in ok(full, f"vget {i}"), i
        assert "dc[ 1]:" in ok(full, f"tel {i}"), i
    done, text = full.command(f"vget {len(CLDC_BOARDS) + 1}")
    assert not done and text


def test_exposure_header_has_every_module_section(full):
    ok(full, "frame DIT store 1")
    ok(full, "frame DIT break 1")
    assert ok(full, "start") == "OK"
    assert ok(full, "wait") == "success"
    files = sorted(full.data.glob("*.fits"))
    assert len(files) == 1
    header = check_file(str(files[0]))
    for section in HEADER_SECTIONS:
        assert any(key.startswith(f"DET {section} ") for key in header.keys()), section
    # Every clock/bias board kind states its outputs; the standard board its file.
    for i in range(1, len(CLDC_BOARDS) + 1):
        assert header[f"HIERARCH DET CLDC{i} STATUS"] in ("enabled", "disabled"), i
    assert header["HIERARCH DET CLDC1 FILE"] == "zyndcsDemo.v"


# ---- the transition walk in the register-write trace ----

def writes(trace):
    """(board, address, first word) of every register write that the trace
    shows ("zynbMOD: writing..." and the line of route, address and data)."""
    lines = trace.splitlines()
    found = []
    for at, line in enumerate(lines[:-1]):
        if line != "zynbMOD: writing...":
            continue
        words = [int(word, 16) for word in lines[at + 1].split()[1:]]
        hops = words.index(2)
        found.append((hops, words[hops + 1], words[hops + 2]))
    return found


def section(trace, start, end):
    """The part of the trace from the line `start` to the next line `end`."""
    begin = trace.index(start)
    return trace[begin:trace.index(end, begin)]


def boards_in_order(found):
    """The boards written, with runs of writes to one board as one entry."""
    runs = []
    for board, _, _ in found:
        if not runs or runs[-1] != board:
            runs.append(board)
    return runs


def follows(runs, order):
    """True when the runs of board writes keep the order of the walk: each
    run belongs to a step at or after the step of the run before it."""
    step = 0
    for board in runs:
        while step < len(order) and order[step] != board:
            step += 1
        if step == len(order):
            return False
    return True


# Enable: basic module, camera heads, TEC, GEOSNAP, clock/bias boards, the AO
# head's gain, preamplifier, converters, shutter, sequencer.
ENABLE = [ZYNII, AO, DADI, ZODU, TEC, GEOSNAP, *CLDC_BOARDS, AO, PREAMP, ADC, SHUT, SEQ]
# Abort (standby and off): sequencer, clock/bias boards from the last, ADC,
# shutter, preamplifier, camera heads, GEOSNAP, TEC, basic module.
ABORT = [SEQ, *reversed(CLDC_BOARDS), ADC, SHUT, PREAMP, AO, DADI, ZODU, GEOSNAP, TEC, ZYNII]


def enable_walk(trace):
    # The simulated boards get their identities first; the walk follows.
    part = section(trace, "zyndcsCTRL: configuring board types", "zyndcsCTRL: reading board information")
    return [w for w in writes(part) if w[1] != 0x1002]


def abort_walk(trace):
    # The controller's walk ends where the server takes over again.
    return writes(section(trace, "zyndcsCTRL: aborting", "\nzyndcsSRV: "))


def check_enable(trace):
    found = enable_walk(trace)
    runs = boards_in_order(found)
    assert follows(runs, ENABLE), runs
    # Every kind that writes when it is enabled has done so.
    assert set(runs) >= {ZYNII, AO, DADI, ZODU, GEOSNAP, PREAMP, ADC, SEQ, *CLDC_BOARDS}, runs
    assert (ZYNII, 0xB002, ZYNII_INIT) in found and (GEOSNAP, 0xB000, GEOSNAP_INIT) in found


def check_abort(trace):
    found = abort_walk(trace)
    runs = boards_in_order(found)
    assert follows(runs, ABORT), runs
    assert {SEQ, CLDC_BOARDS[0], ZODU, GEOSNAP, ZYNII} <= set(runs), runs
    assert (GEOSNAP, 0xB000, GEOSNAP_RESET) in found and (ZYNII, 0xB002, ZYNII_RESET) in found


def command_trace(server, command):
    before = len(server.stdout_text())
    assert server.command(command, 60) == (True, "OK"), command
    return server.stdout_text()[before:]


def test_standby_off_and_online_walk_every_kind_in_order(full):
    check_enable(full.stdout_text())
    assert "zyndcsTCCD1: operational" in full.stdout_text()

    check_abort(command_trace(full, "standby"))
    assert ok(full, "state") == "STANDBY"
    check_enable(command_trace(full, "online"))
    check_abort(command_trace(full, "off"))
    assert ok(full, "state") == "LOADED"
    check_enable(command_trace(full, "online"))
    assert ok(full, "state") == "ONLINE"
