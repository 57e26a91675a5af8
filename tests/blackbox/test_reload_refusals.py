"""A new system or detector configuration that cannot be built or taken
online is refused before anything of the running system stops: the demo,
online, answers a client without login with the failing file's name and
stays as it was - the same state, configuration files and program, and an
exposure still succeeds. A good configuration under another name still
reloads."""

import os
import shutil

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
]

KEPT = "state", "status DET.SYSCFG", "status DET.DETCFG", "status DET.SEQ1.PRGFILE", "status DET.READ.CURNAME"


@pytest.fixture
def demo(launch, workdir):
    """The demo's files copied to workdir/cfg, a server on them with a data
    directory of its own, online; the client is not logged in."""
    cfg = workdir / "cfg"
    cfg.mkdir()
    for entry in os.listdir(CONFIG):
        if entry.startswith("zyndcsDemo.") or entry == "zyndcsDemoSlow.seq":
            shutil.copy(os.path.join(CONFIG, entry), cfg / entry)
    dataroot = workdir / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", cfg / "zyndcsDemo.cfg", env={"DATAROOT": str(dataroot)})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    assert server.command("online", 60) == (True, "OK")
    yield server, cfg
    assert server.command("exit") == (True, "OK")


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


def test_the_demo_under_another_name_reloads(demo):
    server, cfg = demo
    shutil.copy(cfg / "zyndcsDemo.cfg", cfg / "other.cfg")
    assert server.command("setup DET.SYSCFG other.cfg", 60) == (True, "OK")
    assert server.command("state") == (True, "LOADED")
    assert server.command("status DET.SYSCFG DET.DETCFG") == (
        True, 'DET.SYSCFG "other.cfg", DET.DETCFG "zyndcsDemo.det"')
    assert server.command("online", 60) == (True, "OK")
    expose(server)
