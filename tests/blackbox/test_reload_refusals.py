"""A new system or detector configuration that cannot be built or taken
online is refused before anything of the running system stops: the demo,
online, answers a client without login with the failing file's name (for a
default program that does not compile, the compiler's text with file and
line, also when a long name of multi-byte characters has to give way, in
whole UTF-8) and stays as it was - the same state, configuration files and
program, and an exposure still succeeds. The files checked first include
the instruction files the new modules run when they are enabled and
disabled, named in a default setup file. A running system whose module
cannot read the reset file it runs on the way down refuses the reload too,
and stays online. The dry run compiles a program without running its
script block; the real load runs it. A good configuration under another
name still reloads."""

import os
import pathlib
import shutil
import tempfile

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def demo_text(name):
    with open(os.path.join(CONFIG, name)) as f:
        return f.read()


def replaced(text, line, new):
    """`text` with the line that begins with `line` replaced by `new`."""
    lines = text.splitlines(keepends=True)
    hits = [i for i, old in enumerate(lines) if old.startswith(line)]
    assert len(hits) == 1, line
    lines[hits[0]] = new + "\n"
    return "".join(lines)


def cfg_with_det(det_name):
    return replaced(demo_text("zyndcsDemo.cfg"), "DET.DETCFG", f"DET.DETCFG {det_name}")


NO_PROGRAM_DET = replaced(demo_text("zyndcsDemo.det"), "DET.READ1.SEQ1", "DET.READ1.SEQ1 noSuch.seq")
NO_SETUP_DET = demo_text("zyndcsDemo.det") + "DET.DSUP noSuch.sup\n"
# The demo's program with a line the compiler refuses behind its last one.
BAD_PROGRAM = demo_text("zyndcsDemo.seq") + "GARBAGE 1\n"
BAD_PROGRAM_LINE = len(BAD_PROGRAM.splitlines())
BAD_PROGRAM_DET = replaced(demo_text("zyndcsDemo.det"), "DET.READ1.SEQ1", "DET.READ1.SEQ1 bad.seq")
COMPILER_TEXT = f"bad.seq - parse error - line {BAD_PROGRAM_LINE}"


def with_setup(cfg_name, setup_name, sup):
    """Files of a system configuration `cfg_name` whose default setup file is
    replaced by `sup` under the name `setup_name`."""
    return {"new.cfg": replaced(demo_text(cfg_name), "DET.DSUP", f"DET.DSUP {setup_name}"), setup_name: sup}


# The camera demo's GEOSNAP module, and the full system's second-generation
# basic module, with an instruction file of their default setup missing.
CAM_SUP = demo_text("zyndcsDemoCam.sup")
GEOSNAP_NO_RESET = with_setup("zyndcsDemoCam.cfg", "cam.sup", CAM_SUP + "DET.GEOSNAP1.RSTFILE1 noSuch.gsr\n")
GEOSNAP_NO_INIT = with_setup("zyndcsDemoCam.cfg", "cam.sup", replaced(
    CAM_SUP, "DET.GEOSNAP1.INITFILE1", "DET.GEOSNAP1.INITFILE1 noSuch.gsn"))
ZYNII_NO_RESET = with_setup("zyndcsFull.cfg", "full.sup", replaced(
    demo_text("zyndcsFull.sup"), "DET.ZYNII1.RSTFILE1", "DET.ZYNII1.RSTFILE1 noSuch.rst"))

# keyword, the file it names, the files written beside the demo's copy,
# and the file the refusal must name.
CASES = [
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det("noSuch.det")}, "noSuch.det",
                 id="system-missing-detector-configuration"),
    pytest.param("DET.SYSCFG", "bad.cfg",
                 {"bad.cfg": replaced(demo_text("zyndcsDemo.cfg"), "DET.DSUP", "DET.DSUP noSuch.sup")},
                 "noSuch.sup", id="system-missing-default-setup"),
    pytest.param("DET.SYSCFG", "half.cfg",
                 {"half.cfg": "".join(demo_text("zyndcsDemo.cfg").splitlines(keepends=True)[:60])},
                 "zyndcsDemo.det", id="system-first-60-lines"),
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det("noprog.det"), "noprog.det": NO_PROGRAM_DET},
                 "noSuch.seq", id="system-read-mode-missing-program"),
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det("nosup.det"), "nosup.det": NO_SETUP_DET},
                 "noSuch.sup", id="system-detector-missing-default-setup"),
    pytest.param("DET.DETCFG", "noprog.det", {"noprog.det": NO_PROGRAM_DET}, "noSuch.seq",
                 id="detector-read-mode-missing-program"),
    pytest.param("DET.DETCFG", "nosup.det", {"nosup.det": NO_SETUP_DET}, "noSuch.sup",
                 id="detector-missing-default-setup"),
    pytest.param("DET.DETCFG", "badprg.det", {"badprg.det": BAD_PROGRAM_DET, "bad.seq": BAD_PROGRAM}, COMPILER_TEXT,
                 id="detector-default-program-does-not-compile"),
    pytest.param("DET.SYSCFG", "bad.cfg",
                 {"bad.cfg": cfg_with_det("badprg.det"), "badprg.det": BAD_PROGRAM_DET, "bad.seq": BAD_PROGRAM},
                 COMPILER_TEXT, id="system-default-program-does-not-compile"),
    pytest.param("DET.SYSCFG", "new.cfg", GEOSNAP_NO_RESET, "noSuch.gsr", id="system-geosnap-missing-reset-file"),
    pytest.param("DET.SYSCFG", "new.cfg", GEOSNAP_NO_INIT, "noSuch.gsn", id="system-geosnap-missing-init-file"),
    pytest.param("DET.SYSCFG", "new.cfg", ZYNII_NO_RESET, "noSuch.rst", id="system-zynii-missing-reset-file"),
]

KEPT = "state", "status DET.SYSCFG", "status DET.DETCFG", "status DET.SEQ1.PRGFILE", "status DET.READ.CURNAME"


def start_demo(launch, cfg, dataroot):
    """The demo's files copied to `cfg`, a server on them with the data
    directory `dataroot`, online; the client is not logged in."""
    cfg.mkdir(exist_ok=True)
    for entry in os.listdir(CONFIG):
        if entry.startswith(("zyndcsDemo.", "zyndcsDemoCam.", "zyndcsFull.")) or entry == "zyndcsDemoSlow.seq":
            shutil.copy(os.path.join(CONFIG, entry), cfg / entry)
    (dataroot / "data").mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", cfg / "zyndcsDemo.cfg", env={"DATAROOT": str(dataroot)})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    assert server.command("online", 60) == (True, "OK")
    return server


@pytest.fixture
def demo(launch, workdir):
    cfg = workdir / "cfg"
    server = start_demo(launch, cfg, workdir / "dataroot")
    yield server, cfg
    assert server.command("exit") == (True, "OK")


@pytest.fixture
def short_demo(launch, workdir):
    """The demo with its files in a directory of a short path, so that a
    file name of 214 bytes stays within the 255 bytes a program's path may
    have."""
    cfg = pathlib.Path(tempfile.mkdtemp(prefix="zyn", dir="/tmp"))
    try:
        server = start_demo(launch, cfg, workdir / "dataroot")
        yield server, cfg
        assert server.command("exit") == (True, "OK")
    finally:
        shutil.rmtree(cfg)


def expose(server):
    assert server.command("start") == (True, "OK")
    assert server.command("wait", 60) == (True, "success")


@pytest.mark.parametrize("keyword, name, files, failing", CASES)
def test_reload_that_cannot_succeed_leaves_the_running_system(demo, keyword, name, files, failing):
    server, cfg = demo
    for file, text in files.items():
        (cfg / file).write_text(text)
    before = [server.command(command) for command in KEPT]
    assert before[0] == (True, "ONLINE")

    ok, reply = server.command(f"setup {keyword} {name}", 60)
    assert not ok, reply
    assert reply.startswith(f"failed to set {keyword} - ") and failing in reply, reply

    assert [server.command(command) for command in KEPT] == before
    expose(server)


# A default program that does not compile, named with 214 bytes of
# three-byte characters: the name gives way in the refusal, which stays whole
# UTF-8 and keeps the compiler's reason and line.
LONG_PROGRAM = "\u20ac" * 70 + ".seq"
LONG_PROGRAM_DET = replaced(demo_text("zyndcsDemo.det"), "DET.READ1.SEQ1", f"DET.READ1.SEQ1 {LONG_PROGRAM}")
LONG_CASES = [
    pytest.param("DET.SYSCFG", "bad.cfg",
                 {"bad.cfg": cfg_with_det("long.det"), "long.det": LONG_PROGRAM_DET, LONG_PROGRAM: BAD_PROGRAM},
                 id="system"),
    pytest.param("DET.DETCFG", "long.det", {"long.det": LONG_PROGRAM_DET, LONG_PROGRAM: BAD_PROGRAM}, id="detector"),
]


@pytest.mark.parametrize("keyword, name, files", LONG_CASES)
def test_refusal_for_a_long_program_name_keeps_the_reason_and_line(short_demo, keyword, name, files):
    assert len(LONG_PROGRAM.encode()) == 214
    server, cfg = short_demo
    for file, text in files.items():
        (cfg / file).write_text(text, encoding="utf-8")

    ok, reply = server.command(f"setup {keyword} {name}", 60)
    assert not ok, reply
    raw = reply.encode("latin-1")  # the bytes the server sent
    text = raw.decode("utf-8")  # strict: a character cut in two raises
    assert len(raw) <= 255, text
    assert text.startswith(f"failed to set {keyword} - "), text
    assert text.endswith(f" - parse error - line {BAD_PROGRAM_LINE}"), text
    assert "\u20ac" * 8 in text, text
    assert server.command("state") == (True, "ONLINE")


# Texts of a reload refusal that quote a file's words over their room: a
# program path of 300 bytes (the detector configuration refuses it at its
# line: cut, it would name another file), paths the configuration search
# path makes longer than 255 bytes, and read-mode labels of multi-byte
# characters longer than a label keeps (cut when stored). Each refusal is
# whole UTF-8 of at most 255 bytes, its reason and line kept; a path gives
# way in front of its end, once the configuration's folder has come off it
# (the client is not logged in): a name that fits then stays whole.
EURO = "\u20ac"
EURO_DIR = EURO * 80  # 240 bytes, a folder name of the longest kind
LONG_PROGRAM_PATH = f"{EURO_DIR}/{EURO * 16}xyz/bad.seq"  # 300 bytes
# Paths of about 240 bytes once the configuration's folder is in front: within
# what a module keeps (a longer one is refused whole), but too long for a
# reply that also holds its reason.
LONG_VOLTAGE_NAME = f"{EURO * 55}/missing.v"
LONG_DET_NAME = f"{EURO * 55}/bad.det"
SMILES = "\U0001f600" * 20  # 80 bytes of 4-byte characters; a label keeps 63
ACCENTS = "\u00e9" * 40  # 80 bytes of 2-byte characters
DEMO_DET = demo_text("zyndcsDemo.det")


def line_of(text, start):
    """The number (from 1) of the line of `text` that begins with `start`."""
    return [i for i, line in enumerate(text.splitlines(), 1) if line.startswith(start)][0]


def labelled(label):
    """The demo's detector configuration with read mode 1 (the default)
    labelled `label` and naming a default setup file that is not there."""
    return replaced(DEMO_DET, "DET.READ1.NAME", f"DET.READ1.NAME {label}\nDET.READ1.DSUP noSuch.sup")


PROGRAM_DET = replaced(DEMO_DET, "DET.READ1.SEQ1", f"DET.READ1.SEQ1 {LONG_PROGRAM_PATH}")
PROGRAM_TAIL = ("long.det: file name is too long (300 characters, at most 255) - line "
                f"{line_of(PROGRAM_DET, 'DET.READ1.SEQ1')}")
VOLTAGE_DET = DEMO_DET + f"DET.CLDC1.FILE {LONG_VOLTAGE_NAME}\n"
BAD_LINE_DET = DEMO_DET + "DET.SEQ1.TIMEFAC 0\n"
BAD_LINE_TAIL = f"/bad.det: invalid value for DET.SEQ1.TIMEFAC - line {len(BAD_LINE_DET.splitlines())}"
MISSING = "No such file or directory"

# keyword, the name it is set to, the files written in the configuration's
# folder, what the refusal ends with, what it holds.
QUOTED_CASES = [
    pytest.param("DET.DETCFG", "long.det", {"long.det": PROGRAM_DET, LONG_PROGRAM_PATH: BAD_PROGRAM},
                 PROGRAM_TAIL, " - long.det: ", id="detector-300-byte-program-path"),
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det("long.det"), "long.det": PROGRAM_DET,
                                           LONG_PROGRAM_PATH: BAD_PROGRAM},
                 PROGRAM_TAIL, "detector configuration failed - ", id="system-300-byte-program-path"),
    pytest.param("DET.DETCFG", "volt.det", {"volt.det": VOLTAGE_DET}, MISSING,
                 "voltage file of CLDC module 1 - ...", id="detector-voltage-path-giving-way"),
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det("volt.det"), "volt.det": VOLTAGE_DET},
                 MISSING, "voltage file of CLDC module 1 - ...", id="system-voltage-path-giving-way"),
    pytest.param("DET.DETCFG", LONG_DET_NAME, {LONG_DET_NAME: BAD_LINE_DET}, BAD_LINE_TAIL,
                 f" - {LONG_DET_NAME}: ", id="detector-file-path-whole-without-its-folder"),
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det(LONG_DET_NAME), LONG_DET_NAME: BAD_LINE_DET},
                 BAD_LINE_TAIL, "detector configuration failed - ...", id="system-detector-path-giving-way"),
    pytest.param("DET.DETCFG", "smiles.det", {"smiles.det": labelled(SMILES)}, MISSING,
                 f"read-mode {SMILES[:15]} - default setup - ", id="detector-label-of-4-byte-characters"),
    pytest.param("DET.SYSCFG", "bad.cfg", {"bad.cfg": cfg_with_det("smiles.det"), "smiles.det": labelled(SMILES)},
                 MISSING, f"read-mode {SMILES[:15]} - default setup - ", id="system-label-of-4-byte-characters"),
    pytest.param("DET.DETCFG", "accents.det", {"accents.det": labelled(ACCENTS)}, MISSING,
                 f"read-mode {ACCENTS[:31]} - default setup - ", id="detector-label-of-2-byte-characters"),
]


@pytest.mark.parametrize("keyword, name, files, tail, held", QUOTED_CASES)
def test_refusal_quoting_long_words_is_whole_utf8_with_reason_and_line(demo, keyword, name, files, tail, held):
    server, cfg = demo
    for file, text in files.items():
        (cfg / file).parent.mkdir(parents=True, exist_ok=True)
        (cfg / file).write_text(text, encoding="utf-8")
    before = [server.command(command) for command in KEPT]

    ok, reply = server.command(f"setup {keyword} {name}".encode(), 60)
    assert not ok, reply
    raw = reply.encode("latin-1")  # the bytes the server sent
    text = raw.decode("utf-8")  # strict: a character cut in two raises
    assert len(raw) <= 255, text
    assert text.startswith(f"failed to set {keyword} - "), text
    assert text.endswith(tail) and held in text, text
    assert [server.command(command) for command in KEPT] == before


# The camera demo with a reset file for its GEOSNAP module, which the module
# runs whenever it goes down.
GEOSNAP_RESET = with_setup("zyndcsDemoCam.cfg", "cam.sup", CAM_SUP + "DET.GEOSNAP1.RSTFILE1 cam.gsr\n")


@pytest.mark.parametrize("keyword, name", [("DET.SYSCFG", "zyndcsDemo.cfg"), ("DET.DETCFG", "zyndcsDemoCam.det")])
def test_reset_file_a_running_module_cannot_read_refuses_the_reload(demo, keyword, name):
    server, cfg = demo
    for file, text in GEOSNAP_RESET.items():
        (cfg / file).write_text(text)
    (cfg / "cam.gsr").write_text("# GEOSNAP register lines run when the module is disabled.\n0xB000 0xD2\n")
    assert server.command("setup DET.SYSCFG new.cfg", 60) == (True, "OK")
    assert server.command("online", 60) == (True, "OK")
    (cfg / "cam.gsr").unlink()

    ok, reply = server.command(f"setup {keyword} {name}", 60)
    assert not ok, reply
    assert reply.startswith(f"failed to set {keyword} - ") and "GEOSNAP 1" in reply and "cam.gsr" in reply, reply
    assert server.command("state") == (True, "ONLINE")
    assert server.command("status DET.SYSCFG DET.DETCFG") == (
        True, 'DET.SYSCFG "new.cfg", DET.DETCFG "zyndcsDemoCam.det"')

    # With the file back the running system goes down and the reload succeeds.
    (cfg / "cam.gsr").write_text("0xB000 0xD2\n")
    assert server.command(f"setup {keyword} {name}", 60) == (True, "OK")


# The demo's program with a script block behind its pattern names that
# leaves a mark and gives the row count: the dry run compiles it without
# running the script, going online runs it.
SCRIPT_BLOCK = """SCRIPT !python
open({mark!r}, "w").write("ran")
result("Rows", 16)
SCRIPT_END
"""
SCRIPTED_PROGRAM = replaced(demo_text("zyndcsDemo.seq"), "Dump ", "Dump = 5\n" + SCRIPT_BLOCK).replace(
    "LOOP 16", "LOOP $Rows")


def test_dry_run_compiles_without_running_the_script_block(demo, workdir):
    server, cfg = demo
    mark = workdir / "script-ran"
    (cfg / "script.seq").write_text(SCRIPTED_PROGRAM.format(mark=str(mark)))
    (cfg / "script.det").write_text(
        replaced(demo_text("zyndcsDemo.det"), "DET.READ1.SEQ1", "DET.READ1.SEQ1 script.seq"))

    assert server.command("setup DET.DETCFG script.det", 60) == (True, "OK")
    assert server.command("state") == (True, "STANDBY")
    assert not mark.exists()

    assert server.command("online", 60) == (True, "OK")
    assert mark.read_text() == "ran"
    expose(server)


def test_the_demo_under_another_name_reloads(demo):
    server, cfg = demo
    shutil.copy(cfg / "zyndcsDemo.cfg", cfg / "other.cfg")
    assert server.command("setup DET.SYSCFG other.cfg", 60) == (True, "OK")
    assert server.command("state") == (True, "LOADED")
    assert server.command("status DET.SYSCFG DET.DETCFG") == (
        True, 'DET.SYSCFG "other.cfg", DET.DETCFG "zyndcsDemo.det"')
    assert server.command("online", 60) == (True, "OK")
    expose(server)
