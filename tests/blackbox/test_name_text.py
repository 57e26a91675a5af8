"""A name of a file or a folder is text that every reply and event line can
show as it is: one that holds bytes that are no UTF-8, or a control
character (a C1 control such as U+0085 among them, and for the commands
only a logged-in client sends also a C0 one), is refused where it is
given, naming the keyword or command, while a name of UTF-8 text works
as before.

On the simulated demo system, online:
- every setup keyword and every command word that names a program, a
  script, a library, a host, a file or a folder, from a client without
  login and a logged-in one (the commands that need a login from the
  logged-in one alone), with a name holding byte 0xE9 and one holding
  U+0085: each is refused by name ("<keyword> caf\\xe9 is no UTF-8 text",
  "<keyword> - name holds a control character (\\xc2\\x85)"); nothing is
  stored (STATUS answers the values of before, also for the other keyword
  of a setup of two), nothing is written in the data directory or the
  working directory, and the server answers a ping after each;
- a base name "caf\\xe9" is refused, while "café" is taken: the exposure
  writes its files under that name and the event port announces each
  "EXP1_newFile <data>/café_..." exactly as the file is named on disk
  (compared as bytes); fitsverify and astropy read them;
- a configuration whose preset base name holds byte 0xE9 leaves the
  built-up system in error and makes "online" fail naming the keyword;
  the server keeps the default name and goes on answering."""

import os

import pytest

import zyndcsclient as zc
from conftest import copy_demo, demo_online
from test_mef import fitsverify

astropy_fits = pytest.importorskip("astropy.io.fits")

LOGIN = "login engineer zyn-demo"  # the demo's account
NO_INS = {"INS_ROOT": None, "INS_USER": None}

# The value's bytes, how the refusal shows the value, the reason behind it.
NO_UTF8 = (b"caf\xe9", "{what} caf\\xe9 is no UTF-8 text")
C1 = (b"a\xc2\x85b", "{what} - name holds a control character (\\xc2\\x85)")
C0 = (b"a\x01b", "{what} - name holds a control character (\\x01)")

# Setup keywords whose value names a program, script, library, host, file
# or folder, as a client writes them (with module indexes where they take
# one); the rule judges them before any family sees them, so the demo
# system refuses those of modules it lacks the same way.
SETUP_KEYWORDS = [
    "DET.ACQ1.PROC", "DET.ACQ1.RTDCMD", "DET.ACQ1.BURST.PROC", "DET.ACQ1.HOST", "DET.DEV1.TASK", "DET.MACRO",
    "DET.EXP.DRVLIB1", "DET.EXP.DRVFB", "DET.SYSCFG", "DET.DETCFG", "DET.SEQ1.PRGFILE", "DET.SEQ1.CLKFILE",
    "DET.SCA1.MCFILE", "DET.CLDC1.FILE", "DET.CLDC1.INITFILE", "DET.ACQ1.DARK", "DET.ACQ1.FLAT",
    "DET.ACQ1.BPIXMASK", "DET.DADI1.GAINMAP", "DET.AO1.PIXMASK", "DET.ZYNII1.REGFILE", "DET.ZYNII1.INITFILE1",
    "DET.ZYNII1.RSTFILE1", "DET.DADI1.REGFILE", "DET.DADI1.INITFILE1", "DET.DADI1.RSTFILE1",
    "DET.GEOSNAP1.REGFILE", "DET.GEOSNAP1.INITFILE1", "DET.GEOSNAP1.RSTFILE1", "DET.AO1.REGFILE",
    "DET.AO1.INITFILE1", "DET.AO1.RSTFILE1", "DET.FRAM.FILENAME", "data_product.base_name", "DET.ACQ1.LPATH",
    "DET.ACQ1.DMPATH", "DET.MERGE.ARG", "DICTIONARY", "DET.DICTIONARY", "DET.DICT",
]

ANYONE, LOGGED_IN = "anyone", "logged in"

# A command with {v} where the name goes, the word the refusal names, who
# sends it (the commands only a logged-in client may send refuse any other
# client before they read a name).
COMMANDS = [
    (b"setup {v}", "setup file", ANYONE),
    (b"setup -file {v}", "setup file", ANYONE),
    (b"dictionary {v}", "dictionary", ANYONE),
    (b"boardinfo {v}", "boardinfo", ANYONE),
    (b"merge {v}", "merge", ANYONE),
    (b"merge {v} -cleanup", "merge -cleanup", ANYONE),
    (b"merge -history {v}", "merge -history", ANYONE),
    (b"ldseq 1 {v}", "ldseq", ANYONE),
    (b"ldclk 1 {v}", "ldclk", ANYONE),
    (b"acqproc 1 {v}", "acqproc", ANYONE),
    (b"expdrv select test fb={v}", "DET.EXP.DRVFB", ANYONE),
    (b"expdrv config {v}", "expdrv config", ANYONE),
    (b"start id={v}", "start -id", ANYONE),
    (b"expdrv load {v}", "expdrv load", LOGGED_IN),
    (b"ldmacro {v}", "ldmacro", LOGGED_IN),
    (b"task {v}", "task", LOGGED_IN),
    (b"ld dev1 {v}", "ld", LOGGED_IN),
    (b"save {v}", "save", LOGGED_IN),
    (b"dump {v}", "dump", LOGGED_IN),
    (b"sv 1 {v}", "sv", LOGGED_IN),
    (b"sverr 1 {v}", "sverr", LOGGED_IN),
    (b"svclk 1 {v}", "svclk", LOGGED_IN),
    (b"sdebug copy {v}", "sdebug copy", LOGGED_IN),
]

# What STATUS answers must stay as they were.
KEPT = ["DET.FRAM.FILENAME", "DET.ACQ1.LPATH", "DET.ACQ1.DMPATH", "DET.ACQ1.PROC", "DET.ACQ1.RTDCMD",
        "DET.ACQ1.HOST", "DET.SEQ1.PRGFILE", "DET.SEQ1.CLKFILE", "DET.CLDC1.FILE", "DET.MERGE.ARG",
        "DET.EXP.DRVFB", "DET.EXP.DRVNAME", "DET.FRAM.NAMING"]


def table():
    """(request, expected refusal, who) of every road and value."""
    rows = []
    for keyword in SETUP_KEYWORDS:
        for value, refusal in (NO_UTF8, C1):
            rows.append((b"setup " + keyword.encode() + b" " + value, refusal.format(what=keyword), ANYONE))
    # A setup of two keywords: the refused one keeps the other from being applied.
    rows.append((b"setup DET.FRAM.FILENAME fine DET.ACQ1.LPATH caf\xe9", NO_UTF8[1].format(what="DET.ACQ1.LPATH"),
                 ANYONE))
    for command, what, who in COMMANDS:
        values = (NO_UTF8, C1, C0) if who == LOGGED_IN else (NO_UTF8, C1)
        for value, refusal in values:
            rows.append((command.replace(b"{v}", value), refusal.format(what=what), who))
    return rows


def entries(*folders):
    return {folder: sorted(os.listdir(folder)) for folder in folders}


def test_a_name_no_reply_could_show_is_refused_on_every_road_and_nothing_is_stored(launch, workdir):
    root = workdir / "dataroot"
    data = root / "data"
    data.mkdir(parents=True)
    server = demo_online(launch, workdir, "zyndcsDemo", env={"DATAROOT": str(root), **NO_INS})
    anonymous, trusted = server.client(), server.client()
    assert trusted.request(LOGIN) == (True, "OK")
    # The exposure driver configuration needs a driver; naming by id makes
    # the recording id a file name.
    assert trusted.request("expdrv select test") == (True, "OK")
    assert trusted.request("setup DET.FRAM.NAMING id") == (True, "OK")
    assert trusted.request("sdebug on") == (True, "OK")
    kept = {key: trusted.request(f"status {key}") for key in KEPT}
    files = entries(data, workdir)

    wrong = []
    for request, refusal, who in table():
        clients = [("logged in", trusted)] + ([("without login", anonymous)] if who == ANYONE else [])
        for name, client in clients:
            reply = client.request(request)
            if reply != (False, refusal):
                wrong.append(f"{name}: {request!r}: {reply}")
            assert client.request("ping") == (True, "OK"), request
    assert not wrong, f"{len(wrong)} wrong:\n" + "\n".join(wrong)
    assert {key: trusted.request(f"status {key}") for key in KEPT} == kept
    assert entries(data, workdir) == files


def test_a_utf8_base_name_is_written_and_announced_as_written(launch, workdir):
    root = workdir / "dataroot"
    data = root / "data"
    data.mkdir(parents=True)
    server = demo_online(launch, workdir, "zyndcsDemo", env={"DATAROOT": str(root), **NO_INS})
    assert server.command(b"setup DET.FRAM.FILENAME caf\xe9") == (False, "DET.FRAM.FILENAME caf\\xe9 is no UTF-8 text")
    assert server.command("setup DET.FRAM.FILENAME café".encode()) == (True, "OK")
    ok, text = server.command("status DET.FRAM.FILENAME")
    assert ok and text.encode("latin-1").decode("utf-8") == 'DET.FRAM.FILENAME "café"', text
    with zc.EventClient(server.evt_port) as events:
        assert server.command("start") == (True, "OK")
        assert server.command("wait", timeout=60) == (True, "success")
        events.wait_for(lambda lines: "EXP1_status success" in lines)
    # The event lines as bytes: each the path of a file exactly as it lies on disk.
    announced = sorted(line.encode("latin-1")[len(b"EXP1_newFile "):] for line in events.lines
                       if line.startswith("EXP1_newFile "))
    written = sorted(os.path.join(os.fsencode(data), name) for name in os.listdir(os.fsencode(data)))
    assert announced and announced == written, (announced, written)
    for path in written:
        assert os.path.basename(path).startswith("café_".encode()), path
        fitsverify(os.fsdecode(path))
        with astropy_fits.open(os.fsdecode(path)) as hdul:
            assert hdul[0].data is not None and hdul[0].data.size > 0


def test_a_preset_base_name_that_is_no_utf8_text_is_a_load_error_naming_it(launch, workdir):
    config = copy_demo(workdir, "zyndcsDemo")
    with open(config, "ab") as f:
        f.write(b"DET.FRAM.FILENAME   caf\xe9\n")
    server = launch("-v", "1", "-sim", "-cfg", config, env=NO_INS)
    refusal = (False, "preset error - DET.FRAM.FILENAME caf\\xe9 is no UTF-8 text")
    with zc.EventClient(server.evt_port) as events:
        # The build-up applies the presets and keeps the refusal.
        events.wait_for(lambda lines: "SYS_subState error" in lines)
        assert server.command("online", timeout=60) == refusal
    assert server.command("status DET.FRAM.FILENAME") == (True, 'DET.FRAM.FILENAME "zyn"')
    assert server.command("ping") == (True, "OK")
