"""Every road on which a client's word names a program, a script, a
library, a host or a file, walked over the command port of the simulated
full system (config/zyndcsFull.cfg, online), from one table: a client that
is not logged in is refused with a text that names the keyword or command
and the reason, and nothing changes - no file outside the data directory
(canaries in a directory beside it, and the configuration directory:
inode, size and hash listed before and after), no program started (a
canary program would leave a file there), no connection made (a listening
socket that must see none), no value stored; what the rule allows a client
without login (names inside the data directory, files on the configuration
search path, the stored programs) still works; a logged-in client keeps
the road; a name that holds bytes that are no UTF-8 is refused for both,
as no reply could name it. A file on the search path that is a link into the data directory
is the data directory's, not the search path's. When the tests run as root, the server runs as "nobody" in a
directory of its own, so that a rule that failed could reach only the
canaries.

Also: "init" and "online" from a client that is not logged in apply the
server's own configuration (its DET.ACQ1.PROC preset among it) on the demo
and the full system, and the acquisition process runs afterwards; the
default local path works for every client; and merge options a logged-in
client stored never make a later merge take another list. A file
that is no configuration changes nothing of the running system, whoever
names it. The scripts of a program or instruction file run for a client
without login only when the file is the installation's (on the search path,
outside the data directory), decided at every read. Run as the README shows
(a working directory holding config/ and bin/), the clients' output goes to
./data and nothing under config/ or bin/ changes, and a plain list name is
merged from ./data, where the exposure wrote it; a name that leaves it, a
link or a FIFO is refused at once.

No refusal tells a client without login where the installation or the data
directory lies: every road that reads, loads or writes a file, given one
that is not there, names it as the client wrote it (relative to the
configuration folder), while a logged-in client reads the whole path."""

import hashlib
import os
import re
import shutil
import socket
import stat
import tempfile
import threading

import pytest

import zyndcsclient as zc
import zynipc as ipc
import zynmergeslots as slots

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
LOGIN = "login engineer zyn-demo"  # the demo's account
NOBODY = 65534


# ---- the rig ----

def listing(*roots):
    """Every entry under `roots`: path -> (inode, size, kind, sha256)."""
    seen = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                digest = ""
                if stat.S_ISREG(st.st_mode):
                    with open(path, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                seen[path] = (st.st_ino, st.st_size, stat.S_IFMT(st.st_mode), digest)
    return seen


class Rig:
    """The full system online in a directory of its own: cfg/ (the
    configuration, the search path), dataroot/data/ (the data directory),
    outside/ (the canaries), work/ (the server's working directory), and a
    listener on 127.0.0.1 that no road may reach."""

    def __init__(self, launch):
        self.base = tempfile.mkdtemp(prefix="zyn-trust-")
        self.anon = self.trusted = self.listener = self.server = None
        try:
            self._start(launch)
        except BaseException:
            self.close()  # a rig that fails to start leaves nothing either
            raise

    def _start(self, launch):
        self.cfg = os.path.join(self.base, "cfg")
        self.data = os.path.join(self.base, "dataroot", "data")
        self.outside = os.path.join(self.base, "outside")
        self.work = os.path.join(self.base, "work")
        self.home = os.path.join(self.base, "home")
        shutil.copytree(CONFIG, self.cfg)
        for d in (self.data, os.path.join(self.data, "frames"), self.outside, self.work):
            os.makedirs(d)
        ipc.make_key_free_dir(self.home)
        self._files()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]

        preexec = None
        if os.geteuid() == 0:
            # A rule that failed reaches only what this rig owns.
            os.chmod(self.base, 0o755)
            for folder, dirs, files in os.walk(self.base):
                for name in dirs + files:
                    os.lchown(os.path.join(folder, name), NOBODY, NOBODY)
            os.lchown(self.base, NOBODY, NOBODY)

            def preexec():
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)

        env = {"DATAROOT": os.path.join(self.base, "dataroot"), "INS_ROOT": None, "INS_USER": None,
               "HOME": self.home}
        self.server = launch("-v", "1", "-sim", "-cfg", os.path.join(self.cfg, "zyndcsFull.cfg"), cwd=self.work,
                             env=env, preexec_fn=preexec)
        self.anon = self.server.client()
        self.trusted = self.server.client()
        assert self.trusted.request(LOGIN) == (True, "OK")
        with zc.EventClient(self.server.evt_port) as events:
            events.wait_for(lambda lines: "SYS_subState idle" in lines)
            assert self.anon.request("online", timeout=60) == (True, "OK")

    def _files(self):
        o = self.outside
        # A program that leaves a file behind when it runs, whatever it is
        # asked to be: a command line, a script, a task.
        self.canary = os.path.join(o, "canary.sh")
        with open(self.canary, "w") as f:
            f.write('#!/bin/sh\ntouch "$(dirname "$0")/RAN-$$"\n')
        os.chmod(self.canary, 0o755)
        self.canary_py = os.path.join(o, "canary.py")
        with open(self.canary_py, "w") as f:
            f.write("import os\nopen(os.path.join(os.path.dirname(__file__), 'RAN-py'), 'w').close()\n")
        for name, text in (("victim.hdr", "header\n"), ("victim.frm", "frames\n"), ("board.txt", "canary\n"),
                           ("hist.txt", "canary\n"), ("secret.sup", "TOP:SECRET:LINE value\n"),
                           ("secret.seq", "TOP SECRET\n"), ("secret.ini", "TOP SECRET\n"),
                           ("secret.v", "TOP SECRET\n"), ("secret.clk", "TOP SECRET\n"),
                           ("secret.cfg", "TOP SECRET\n"), ("macro.cmd", "ping\n"),
                           ("extra.did", 'DICTIONARY "outside"\nKEYWORD DET.OUTSIDE.KEY\n'),
                           ("victim.lst", f"localhost : {o}/victim.hdr\nlocalhost : {o}/victim.frm\n!\n")):
            with open(os.path.join(o, name), "w") as f:
                f.write(text)
        # In the configuration directory (the search path): an instruction
        # file and a macro whose files are fine but whose TASK line and
        # commands run code, and the harmless script a logged-in task runs.
        with open(os.path.join(self.cfg, "task.ini"), "w") as f:
            f.write("# runs a script\nTASK task.py\n")
        with open(os.path.join(self.cfg, "task.py"), "w") as f:
            f.write("print('ok')\n")
        with open(os.path.join(self.cfg, "plain.ini"), "w") as f:
            f.write("0xB002 0xE1\n")
        with open(os.path.join(self.cfg, "macro.cmd"), "w") as f:
            f.write("ping\n")
        # A link in the data directory that leads out of it.
        os.symlink(o, os.path.join(self.data, "escape"))
        # A link on the search path that leads into the data directory, to
        # a program a client could have written there.
        shutil.copy(os.path.join(CONFIG, "zyndcsDemo.seq"), os.path.join(self.data, "client.seq"))
        os.symlink(os.path.join(self.data, "client.seq"), os.path.join(self.cfg, "into-data.seq"))

    def state(self):
        return listing(self.outside, self.cfg)

    def connections(self):
        """Connections the listener saw since the last call."""
        count = 0
        while True:
            try:
                conn, _ = self.listener.accept()
            except BlockingIOError:
                return count
            conn.close()
            count += 1

    def status(self, key):
        ok, text = self.trusted.request(f"status {key}")
        assert ok, text
        return text

    def close(self):
        for client in (self.anon, self.trusted):
            if client is not None:
                client.close()
        if self.listener is not None:
            self.listener.close()
        # The merger slots of the server's merges take their keys from its
        # home directory, so they go while that directory is there to name
        # them: this rig ends before the launch fixture, which would look
        # for them under a home that is gone.
        if self.server is not None:
            self.server.stop()
            slots.remove_slots(self.home)
        shutil.rmtree(self.base, ignore_errors=True)


@pytest.fixture
def rig(launch):
    made = Rig(launch)
    yield made
    made.close()


# ---- the table ----

O = "{outside}"  # stands for the canary directory in the commands below
C = "{canary}"   # the canary program
LONG = "a" * 300

# road, the command(s) of a client without login, the text each is refused
# with ("{0}": the command's own value), the status keywords that must keep
# their value, the command(s) a logged-in client runs instead (None: not
# tried here, it would start a program or connect out) and whether the rule
# lets them through.
ROADS = [
    ("acquisition process", [f'setup DET.ACQ1.PROC "{C} proc"'],
     "permission denied - DET.ACQ1.PROC requires login", ["DET.ACQ1.PROC"],
     ['setup DET.ACQ1.PROC "zynppSim -q 1000"'], True),
    ("display command", [f'setup DET.ACQ1.RTDCMD "{C} rtd"'],
     "permission denied - DET.ACQ1.RTDCMD requires login", ["DET.ACQ1.RTDCMD"],
     [f'setup DET.ACQ1.RTDCMD "{C} rtd"', 'setup DET.ACQ1.RTDCMD ""'], True),
    ("burst program", [f'setup DET.ACQ1.BURST.PROC "{C} burst"', f'setup DET.ACQ1.BURST.PROC "{C} burst" '
                       'DET.ACQ1.BURST.NUM 1'],
     "permission denied - DET.ACQ1.BURST.PROC requires login", ["DET.ACQ1.BURST.PROC", "DET.ACQ1.BURST.NUM"],
     [f'setup DET.ACQ1.BURST.PROC "{C} burst"', 'setup DET.ACQ1.BURST.PROC ""'], True),
    ("process named by acqproc", [f"acqproc 1 {C}"], "permission denied - acqproc requires login", [],
     None, True),
    ("interface task", [f"setup DET.DEV1.TASK {O}/canary.py", "setup DET.DEV1.TASK task.py"],
     "permission denied - DET.DEV1.TASK requires login", [], ["setup DET.DEV1.TASK task.py"], True),
    ("command macro", [f"setup DET.MACRO {O}/macro.cmd", "setup DET.MACRO macro.cmd"],
     "permission denied - DET.MACRO requires login", [], ["setup DET.MACRO macro.cmd"], True),
    ("command macro by command", [f"ldmacro {O}/macro.cmd", "ldmacro macro.cmd"],
     "permission denied - ldmacro requires login", [], ["ldmacro macro.cmd"], True),
    ("driver library", ["setup DET.EXP.DRVLIB1 zyndcsdrvtest"],
     "permission denied - DET.EXP.DRVLIB1 requires login", [], None, True),
    ("driver library loaded by command", ["expdrv load zyndcsdrvtest"],
     "no permission to load external driver modules", [], None, True),
    ("driver library unloaded by command", ["expdrv unload zyndcsdrvtest"],
     "no permission to unload driver modules", [], None, True),
    ("driver feedback host", ["setup DET.EXP.DRVFB 127.0.0.1:{port}", "expdrv select test fb=127.0.0.1:{port}"],
     "permission denied - DET.EXP.DRVFB requires login", ["DET.EXP.DRVFB", "DET.EXP.DRVNAME"],
     ["setup DET.EXP.DRVFB 127.0.0.1:{port}", "setup DET.EXP.DRVFB none"], True),
    ("process host", ["setup DET.ACQ1.HOST canary.invalid"], "permission denied - DET.ACQ1.HOST requires login",
     ["DET.ACQ1.HOST"], None, True),
    ("program file", [f"setup DET.SEQ1.PRGFILE {O}/secret.seq", f"ldseq 1 {O}/secret.seq", "ldseq 1 ../outside/secret.seq"],
     "{1} {0} outside the configuration path requires login", ["DET.SEQ1.PRGFILE"],
     ["ldseq 1 zyndcsDemo.seq"], True),
    ("program file linked from the search path into the data directory",
     ["setup DET.SEQ1.PRGFILE into-data.seq", "ldseq 1 into-data.seq"],
     "{1} {0} outside the configuration path requires login", ["DET.SEQ1.PRGFILE"],
     ["ldseq 1 into-data.seq", "ldseq 1 zyndcsDemo.seq"], True),
    ("clock file", [f"setup DET.SEQ1.CLKFILE {O}/secret.clk", f"ldclk 1 {O}/secret.clk"],
     "{1} {0} outside the configuration path requires login", ["DET.SEQ1.CLKFILE"], None, True),
    ("instruction file", [f"setup DET.ZYNII1.REGFILE {O}/secret.ini", f"setup DET.ZYNII1.INITFILE1 {O}/secret.ini",
                          f"setup DET.DADI1.INITFILE1 {O}/secret.ini", f"setup DET.GEOSNAP1.RSTFILE1 {O}/secret.ini"],
     "{1} {0} outside the configuration path requires login", ["DET.ZYNII1.INITFILE1"],
     ["setup DET.ZYNII1.REGFILE plain.ini"], True),
    ("voltage file", [f"setup DET.CLDC1.FILE {O}/secret.v", f"setup DET.CLDC1.INITFILE {O}/secret.v"],
     "{1} {0} outside the configuration path requires login", ["DET.CLDC1.FILE"], None, True),
    ("calibration frame", [f"setup DET.ACQ1.DARK {O}/secret.v"],
     "{1} {0} outside the configuration path requires login", [], None, True),
    ("setup file", [f"setup {O}/secret.sup", f"setup -file {O}/secret.sup", "setup ../outside/secret.sup"],
     "setup file {0} outside the configuration path requires login", [], None, True),
    ("system and detector configuration", [f"setup DET.SYSCFG {O}/secret.cfg", f"setup DET.DETCFG {O}/secret.cfg"],
     "{1} {0} outside the configuration path requires login", [], None, True),
    ("dictionary", [f"setup DICTIONARY {O}/secret.cfg"],
     "DICTIONARY {0} outside the configuration path requires login", [], None, True),
    ("dictionary by command", [f"dictionary {O}/extra.did", "dictionary ../outside/extra.did"],
     "dictionary {0} outside the configuration path requires login", [], [f"dictionary {O}/extra.did"], True),
    ("exposure base name", [f"setup DET.FRAM.FILENAME {O}/img", "setup DET.FRAM.FILENAME ../../outside/img",
                            "setup DET.FRAM.FILENAME escape/img", "setup DET.FRAM.FILENAME ./img"],
     "{1} {0} outside the data directory", ["DET.FRAM.FILENAME"], [f"setup DET.FRAM.FILENAME {O}/img",
                                                                   "setup DET.FRAM.FILENAME img"], True),
    ("frame and disk-memory directories", [f"setup DET.ACQ1.LPATH {O}", f"setup DET.ACQ1.DMPATH {O}",
                                           "setup DET.ACQ1.DMPATH escape"],
     "{1} {0} outside the data directory", ["DET.ACQ1.DMPATH"], [f"setup DET.ACQ1.DMPATH {O}"], True),
    ("board report file", [f"boardinfo {O}/board.txt", "boardinfo ../outside/board.txt", "boardinfo escape/board.txt"],
     "boardinfo {0} outside the data directory", [], [f"boardinfo {O}/board.txt"], True),
    ("merge history file", [f"merge -history {O}/hist.txt", "merge -history escape/hist.txt"],
     "merge -history {0} outside the data directory", [], [f"merge -history {O}/hist.txt"], True),
    ("merge list and clean-up", [f"merge {O}/victim.lst -cleanup", f"merge {O}/victim.lst"],
     "*{0} is no file the server wrote", [], None, True),
    ("merge list named from the data directory", ["merge ../../outside/victim.lst", "merge escape/victim.lst",
                                                  "merge escape/victim.lst -cleanup", "merge ./victim.lst"],
     "*{0} outside the data directory", [], None, True),
    ("merge options", [f'setup DET.MERGE.ARG "-name {O}/victim.lst -cleanup"', "setup DET.MERGE.ARG -cleanup",
                       'setup DET.MERGE.ARG "-sv -id 2"', f"setup DET.MERGE.ARG {O}/victim.lst",
                       'setup DET.MERGE.ARG "-cs 4 -sv -name x.lst"'],
     "*permission denied - DET.MERGE.ARG - option ", ["DET.MERGE.ARG"],
     [f'setup DET.MERGE.ARG "-name {O}/victim.lst -cleanup"', 'setup DET.MERGE.ARG ""'], True),
    ("files named by commands only a logged-in client sends",
     [f"dump {O}/x.hdr", f"save {O}/x.sup", f"sv 1 {O}/x.v", f"sverr 1 {O}/x.sup", f"svclk 1 {O}/x.clk",
      f"ld dev1 {O}/secret.v", f"task {O}/canary.py", f"sdebug copy {O}/x.txt"],
     "permission denied - {1} requires login", [], None, True),
    ("names no reply could show as they are (the bytes as latin-1 text: 0xE9)",
     ["setup DET.FRAM.FILENAME caf\xe9", "setup DET.ACQ1.LPATH caf\xe9", "boardinfo caf\xe9",
      "merge -history caf\xe9", "dictionary caf\xe9"],
     "*caf\\xe9 is no UTF-8 text", ["DET.FRAM.FILENAME", "DET.ACQ1.LPATH"],
     ["setup DET.FRAM.FILENAME caf\xe9", "boardinfo caf\xe9", "dump caf\xe9"], False),
    ("names no one may give", ["boardinfo a\x01b", f"setup DET.FRAM.FILENAME {LONG}"],
     "*name ", ["DET.FRAM.FILENAME"], None, True),
    ("names a client without login may not give", ["setup DET.FRAM.FILENAME -img", "boardinfo a;b", "boardinfo a$HOME",
                                                    "setup DET.ACQ1.LPATH a|b"],
     "*name ", ["DET.FRAM.FILENAME", "DET.ACQ1.LPATH"], None, True),
]

# What the rule leaves a client without login: each answers OK and starts,
# writes and connects nothing outside.
ALLOWED = ["setup DET.FRAM.FILENAME img", "boardinfo board.txt", "merge -history hist.txt",
           "setup DET.ACQ1.LPATH frames", "setup DET.ACQ1.LPATH default", 'setup DET.ACQ1.LPATH ""',
           "setup DET.SEQ1.CLKFILE zyndcsDemo.clk", "ldseq 1 zyndcsDemo.seq",
           "setup DET.ZYNII1.REGFILE plain.ini", "setup zyndcsFull.sup", "acqproc 1 relaunch", "dictionary zyn.did",
           'setup DET.MERGE.ARG "-silent -iv -sv -cs 4"']


def fill(text, rig, value=None, what=None):
    return (text.replace("{outside}", rig.outside).replace("{canary}", rig.canary)
            .replace("{port}", str(rig.port)).replace("{0}", value or "").replace("{1}", what or ""))


def value_and_keyword(command):
    """The keyword (or command word for a file command) and the value the
    refusal text names."""
    words = command.split()
    if words[0] == "setup" and words[1] == "-file":
        return words[2], "setup"
    if words[0] == "setup" and len(words) == 2:
        return words[1], "setup"
    if words[0] == "setup":
        return words[2].strip('"'), words[1]
    if words[0] in ("ldseq", "ldclk"):
        return words[2], words[0]
    if words[0] == "expdrv":
        return words[-1], words[1]
    if words[0] == "sdebug":
        return words[-1], "sdebug copy"
    if words[0] == "merge":
        return words[2] if words[1] == "-history" else words[1], "merge"
    return words[-1], words[0]


def test_every_road_refuses_a_client_without_login_and_changes_nothing(rig):
    for road, commands, refusal, keys, trusted, allowed in ROADS:
        for raw in commands:
            command = fill(raw, rig)
            before = rig.state()
            stored = {key: rig.status(key) for key in keys}
            value, what = value_and_keyword(command)
            ok, text = rig.anon.request(command)
            expected = fill(refusal, rig, value, what)
            assert not ok, f"{road}: {command!r} was taken: {text}"
            if expected.startswith("*"):
                assert expected[1:] in text, f"{road}: {command!r}: {text}"
            else:
                assert text == expected, f"{road}: {command!r}: {text}"
            assert "TOP SECRET" not in text and "TOP:SECRET" not in text, text
            assert rig.state() == before, f"{road}: {command!r} changed files outside the data directory"
            assert rig.connections() == 0, f"{road}: {command!r} connected out"
            assert {key: rig.status(key) for key in keys} == stored, f"{road}: {command!r} stored a value"
            assert rig.anon.request("ping") == (True, "OK")
        if trusted is None:
            continue
        for raw in trusted:
            command = fill(raw, rig)
            ok, text = rig.trusted.request(command, timeout=60)
            assert ok == allowed, f"{road}: logged in {command!r}: {text}"
            assert "requires login" not in text and "outside the" not in text, text
        rig.connections()  # what a logged-in client asked for is its own

    assert not [n for n in os.listdir(rig.outside) if n.startswith("RAN-")], "a canary program ran"
    before = rig.state()
    for command in ALLOWED:
        ok, text = rig.anon.request(command, timeout=60)
        assert ok, f"{command}: {text}"
    assert rig.state() == before
    assert rig.connections() == 0
    # A merger is a process of its own: what a refused merge list names
    # would go while the allowed commands ran.
    for name in ("victim.hdr", "victim.frm"):
        assert os.path.isfile(os.path.join(rig.outside, name)), name
    # The names a client gave for output landed in the data directory.
    assert os.path.isfile(os.path.join(rig.data, "board.txt"))
    assert os.path.isfile(os.path.join(rig.data, "hist.txt"))
    assert rig.status("DET.ACQ1.DMPATH") != ""


# Every road that reads, loads or writes a file a client names, with a file
# or a folder that is not there (the configuration named by an absolute
# "-cfg" path, as the rig starts it).
MISSING = [
    "setup nosuch", "setup DET.NOSUCH", "setup -file nosuch.sup", "setup nosuch.sup",
    "setup DET.SYSCFG nosuch.cfg", "setup DET.DETCFG nosuch.det",
    "setup DET.SEQ1.PRGFILE nosuch.seq", "setup DET.SEQ1.CLKFILE nosuch.clk", "setup DET.SCA1.MCFILE nosuch.mcd",
    "setup DET.CLDC1.FILE nosuch.v", "setup DET.CLDC1.INITFILE nosuch.v",
    "setup DET.ACQ1.DARK nosuch.fits", "setup DET.ACQ1.FLAT nosuch.fits", "setup DET.ACQ1.BPIXMASK nosuch.fits",
    "setup DET.DADI1.GAINMAP nosuch.gmap", "setup DET.AO1.PIXMASK nosuch.fits",
    "setup DET.ZYNII1.REGFILE nosuch.ini", "setup DET.ZYNII1.INITFILE1 nosuch.ini",
    "setup DET.ZYNII1.RSTFILE1 nosuch.rst", "setup DET.DADI1.REGFILE nosuch.ini",
    "setup DET.GEOSNAP1.INITFILE1 nosuch.gsn", "setup DET.AO1.RSTFILE1 nosuch.ini",
    "setup DICTIONARY nosuch.did", "setup DET.DICT nosuch.did", "dictionary nosuch.did",
    "ldseq nosuch.seq", "ldseq 1 nosuch.seq", "ldclk 1 nosuch.clk", "ldmacro nosuch.mac",
    "setup DET.MACRO nosuch.mac", "expdrv config nosuch.cfg",
    "merge nosuch.lst", "merge nosuch.lst -cleanup", "merge -history nosuch/hist.txt",
    "boardinfo nosuch/board.txt", "dump nosuch/x.hdr", "save nosuch/x.sup", "sv 1 nosuch/x.v",
    "sverr 1 nosuch/x.sup", "svclk 1 nosuch/x.clk", "sdebug copy nosuch/x.txt",
    "setup DET.FRAM.FILENAME nosuch/img", "setup DET.ACQ1.LPATH nosuch/frames",
]


def test_a_refusal_names_no_place_of_the_installation_to_a_client_without_login(rig):
    """No reply to a client without login holds the absolute path of the
    configuration folder, the data directory (both beneath the rig's
    folder), the programs or the sources, as written or with links
    resolved; the files are named as the client wrote them. A logged-in
    client still learns the whole path."""
    installation = os.path.dirname(os.path.realpath(zc.bin_dir()))
    places = {rig.base, os.path.realpath(rig.base), installation, os.path.realpath(SOURCE)}
    shown = []
    for command in MISSING:
        ok, text = rig.anon.request(command, timeout=60)
        found = [place for place in places if place in text]
        assert not found, f"{command!r} told a client without login {found}: {text}"
        if not ok and "nosuch" in text:
            shown.append(command)
        assert rig.anon.request("ping") == (True, "OK")
    # The table reaches the files: most refusals name the missing one.
    assert len(shown) > len(MISSING) // 2, shown
    assert rig.anon.request("setup nosuch") == (False, "nosuch: cannot open - No such file or directory")
    ok, text = rig.trusted.request("setup nosuch")
    assert not ok and os.path.join(rig.cfg, "nosuch") in text, text


def test_the_default_local_path_sends_the_process_back_to_its_own_place(rig):
    """DET.ACQ1.LPATH "default" or "" from either client: the process
    reports its own place again, the data directory, also after a relaunch.
    There the simulated process keeps what it is asked to keep: an exposure
    that keeps its frames local finds its frame there, lists it there, and
    nothing goes into the folder set before."""
    frames = os.path.join(rig.data, "frames")
    own = f'DET.ACQ1.LPATH "{rig.data}"'
    for client in (rig.anon, rig.trusted):
        for value in ("default", '""'):
            assert rig.trusted.request(f"setup DET.ACQ1.LPATH {frames}") == (True, "OK")
            assert rig.status("DET.ACQ1.LPATH") == f'DET.ACQ1.LPATH "{frames}"'
            assert client.request(f"setup DET.ACQ1.LPATH {value}") == (True, "OK"), value
            assert rig.status("DET.ACQ1.LPATH") == own, value
    assert rig.anon.request("acqproc 1 relaunch", timeout=60) == (True, "OK")
    assert rig.status("DET.ACQ1.LPATH") == own
    for command in ("frame DIT store 1", "frame DIT local 1", "frame DIT break 1", "start"):
        assert rig.anon.request(command) == (True, "OK"), command
    assert rig.anon.request("wait", timeout=60) == (True, "success")
    kept = [name for name in os.listdir(rig.data) if name.endswith(".frm")]
    assert len(kept) == 1 and re.fullmatch(r"\d+_\d+_2_\d+_0\.frm", kept[0]), kept
    listed = [line for name in os.listdir(rig.data) if name.endswith(".lst")
              for line in open(os.path.join(rig.data, name)).read().splitlines()]
    assert f"localhost : {os.path.join(rig.data, kept[0])}" in listed, listed
    assert os.listdir(frames) == []


def test_stored_merge_options_never_make_a_merge_take_another_list(rig):
    """A logged-in client's DET.MERGE.ARG naming another list (merged and
    cleaned up were it taken) holds for a merge that a client without
    login starts: the merge fails and that list's files stay."""
    # An exposure whose frames the process keeps: its list names them.
    assert rig.anon.request("setup DET.ACQ1.LPATH frames") == (True, "OK")
    for command in ("frame DIT store 1", "frame DIT local 1", "frame DIT break 1", "start"):
        assert rig.anon.request(command) == (True, "OK"), command
    assert rig.anon.request("wait", timeout=60) == (True, "success")
    lists = [name for name in os.listdir(rig.data) if name.endswith(".lst")]
    assert len(lists) == 1, os.listdir(rig.data)
    with open(os.path.join(rig.data, lists[0])) as f:
        header, frame = [line.split(" : ", 1)[1].strip() for line in f.read().splitlines()[:2]]
    # A copy of its first entry outside the data directory, with a list of its own.
    victim = os.path.join(rig.outside, "real.lst")
    shutil.copy(header, os.path.join(rig.outside, "real.hdr"))
    shutil.copy(frame, os.path.join(rig.outside, "real.frm"))
    with open(victim, "w") as f:
        f.write(f"localhost : {rig.outside}/real.hdr\nlocalhost : {rig.outside}/real.frm\n!\n")

    assert rig.trusted.request(f'setup DET.MERGE.ARG "-name {victim} -cleanup"') == (True, "OK")
    before = rig.state()
    with zc.EventClient(rig.server.evt_port) as events:
        assert rig.anon.request("merge") == (True, "1")
        events.wait_for(lambda lines: "MERGE_mrgStatus1 failed" in lines or "MERGE_mrgStatus1 done" in lines)
    assert rig.status("DET.MERGE1.STATUS") == 'DET.MERGE1.STATUS "failed"'
    assert rig.state() == before


@pytest.mark.parametrize("name", ["zyndcsDemo", "zyndcsFull"])
def test_init_without_login_applies_the_configuration(launch, workdir, name):
    for entry in os.listdir(CONFIG):
        shutil.copy(os.path.join(CONFIG, entry), workdir / entry)
    server = launch("-v", "1", "-sim", "-cfg", workdir / f"{name}.cfg", env={"INS_ROOT": None, "INS_USER": None})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("init", timeout=60) == (True, "OK")
        assert server.command("status DET.ACQ1.PROC") == (True, 'DET.ACQ1.PROC "zynppSim -q 1000"')
        assert server.command("setup DET.SYSCFG " + f"{name}.cfg", timeout=60) == (True, "OK")
        assert server.command("status DET.ACQ1.PROC") == (True, 'DET.ACQ1.PROC "zynppSim -q 1000"')
        assert server.command("online", timeout=60) == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    children = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == server.pid:
            children.append(comm)
    assert "zynppSim" in children, children


def test_the_start_up_macro_uses_trusted_commands_for_a_client_without_login(launch, workdir):
    """The configuration's start-up macro speaks for the installation: its
    trusted commands (ldmacro) run when a client without login goes online,
    while the same command from that client is still refused."""
    for entry in os.listdir(CONFIG):
        if entry.startswith("zyndcsDemo.") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(CONFIG, entry), workdir / entry)
    (workdir / "start.mac").write_text("ldmacro inner.mac\n")
    (workdir / "inner.mac").write_text("setup DET.FRAM.FILENAME frommacro\n")
    cfg = workdir / "zyndcsDemo.cfg"
    cfg.write_text(cfg.read_text() + "\nDET.MACRO           start.mac\n")
    server = launch("-v", "1", "-sim", "-cfg", cfg)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("ldmacro inner.mac") == (False, "permission denied - ldmacro requires login")
        assert server.command("status DET.FRAM.FILENAME")[1] != 'DET.FRAM.FILENAME "frommacro"'
        assert server.command("online", timeout=60) == (True, "OK")
        assert server.command("status DET.FRAM.FILENAME") == (True, 'DET.FRAM.FILENAME "frommacro"')


# ---- writers: never replace for a client without login, never through a link ----

HISTORY = "PENDING: 0\nACTIVE : 0\nABORTED: 0\nFAILURE: 0\n"


def place_victims(rig):
    """An earlier exposure's FITS file and a configuration file inside the
    data directory (as when the data directory holds the installation), in
    its top and in a sub-folder."""
    os.makedirs(os.path.join(rig.data, "sub"), exist_ok=True)
    for name, text in (("old.fits", "SIMPLE  =                    T" + " " * 50), ("sys.cfg", "DET.NAME zyn;\n")):
        for folder in ("", "sub"):
            with open(os.path.join(rig.data, folder, name), "w") as f:
                f.write(text)
    if os.geteuid() == 0:
        for folder, dirs, files in os.walk(rig.data):
            for name in dirs + files:
                os.lchown(os.path.join(folder, name), NOBODY, NOBODY)


# command for a client without login, its reply, the file it wrote
ANONYMOUS_WRITES = [
    ("boardinfo old.fits", "OK - old.fits exists, written to old.v2.fits", "old.v2.fits"),
    ("boardinfo sys.cfg", "OK - sys.cfg exists, written to sys.v2.cfg", "sys.v2.cfg"),
    ("boardinfo sub/old.fits", "OK - sub/old.fits exists, written to sub/old.v2.fits", "sub/old.v2.fits"),
    ("boardinfo sub/new.txt", "OK", "sub/new.txt"),
    ("merge -history old.fits", HISTORY + "old.fits exists, written to old.v3.fits\n", "old.v3.fits"),
    ("merge -history sub/sys.cfg", HISTORY + "sub/sys.cfg exists, written to sub/sys.v2.cfg\n", "sub/sys.v2.cfg"),
    ("merge -history hist.txt", HISTORY, "hist.txt"),
]


def test_writers_of_a_client_without_login_never_replace_a_file(rig):
    place_victims(rig)
    victims = {name: v for name, v in listing(rig.data).items() if name.endswith(("old.fits", "sys.cfg"))}
    for command, reply, written in ANONYMOUS_WRITES:
        assert rig.anon.request(command) == (True, reply), command
        assert os.path.isfile(os.path.join(rig.data, written)), command
        now = listing(rig.data)
        assert {name: now[name] for name in victims} == victims, f"{command!r} changed an existing file"
    # The same names from a logged-in client replace the regular files, as
    # the commands always did, and no temporary file stays beside them.
    for command in (f"boardinfo {rig.data}/old.fits", f"merge -history {rig.data}/sub/sys.cfg"):
        assert rig.trusted.request(command)[0], command
    now = listing(rig.data)
    assert now[os.path.join(rig.data, "old.fits")][3] != victims[os.path.join(rig.data, "old.fits")][3]
    assert not [name for name in now if os.path.basename(name).startswith(".")], "a temporary file stayed"


# Every command of a logged-in client that writes the file it names: a
# name inside the data directory is reached from it without following a
# link, whichever command writes it.
LINKED_WRITERS = ["save {0}/w.sup", "dump {0}/w.hdr", "boardinfo {0}/w.txt", "sv 1 {0}/w.v", "sverr 1 {0}/w.sup",
                  "svclk 1 {0}/w.clk", "sdebug copy {0}/w.txt", "merge -history {0}/w.txt"]


def test_writers_inside_the_data_directory_never_pass_a_link(rig):
    """A link "lsub" in the data directory leads to an empty canary folder
    outside: each writer refuses a name through it, naming the path, and
    writes nothing there; the same name in a real folder is written."""
    canary = os.path.join(rig.outside, "lsub")
    real = os.path.join(rig.data, "real")
    os.makedirs(canary)
    os.makedirs(real)
    os.symlink(canary, os.path.join(rig.data, "lsub"))
    if os.geteuid() == 0:
        for path in (canary, real):
            os.lchown(path, NOBODY, NOBODY)
    assert rig.trusted.request("sdebug on") == (True, "OK")
    before = rig.state()
    failed = []
    for raw in LINKED_WRITERS:
        command = raw.format(os.path.join(rig.data, "lsub"))
        ok, text = rig.trusted.request(command)
        if ok or f"{rig.data}/lsub/w." not in text or "passes a symbolic link" not in text:
            failed.append(f"{command!r}: {ok} {text}")
        if os.listdir(canary):
            failed.append(f"{command!r} wrote {os.listdir(canary)} into the link's target")
            for name in os.listdir(canary):
                os.remove(os.path.join(canary, name))
        ok, text = rig.trusted.request(raw.format(real))
        if not ok or not os.listdir(real):
            failed.append(f"{raw.format(real)!r} wrote nothing: {text}")
        for name in os.listdir(real):
            os.remove(os.path.join(real, name))
    assert not failed, "\n".join(failed)
    assert rig.state() == before
    assert rig.anon.request("ping") == (True, "OK")


def test_a_folder_swapped_for_a_link_never_takes_a_write_outside(rig):
    """1,000 anonymous "boardinfo sub/x" writes, sent in batches, while a
    thread swaps data/sub between a real folder and a link to a canary
    folder outside: every file lands in the real folder or the write is
    refused, nothing lands outside, and no temporary file stays."""
    canary = os.path.join(rig.outside, "swapped")
    os.makedirs(canary)
    sub = os.path.join(rig.data, "sub")
    real = os.path.join(rig.data, "sub.real")
    os.makedirs(sub)
    link = os.path.join(rig.data, "sub.link")
    os.symlink(canary, link)
    if os.geteuid() == 0:
        for path in (canary, sub):
            os.lchown(path, NOBODY, NOBODY)
    stop = threading.Event()
    swaps = []

    def swapper():
        count = 0
        while not stop.is_set():
            os.rename(sub, real)   # the folder steps aside ...
            os.rename(link, sub)   # ... and a link takes its name
            os.rename(sub, link)
            os.rename(real, sub)
            count += 1
        swaps.append(count)

    thread = threading.Thread(target=swapper)
    thread.start()
    replies = []
    try:
        for _ in range(0, 1000, 50):
            for _batch in range(50):
                rig.anon.send("boardinfo sub/x")
            replies.extend(rig.anon.reply(timeout=60) for _ in range(50))
    finally:
        stop.set()
        thread.join()
    assert swaps and swaps[0] > 0
    written = [text for ok, text in replies if ok]
    assert written, "no write got through"
    for ok, text in replies:
        assert ok or "sub/x" in text, text
    assert os.listdir(canary) == [], "a write landed outside the data directory"
    inside = os.listdir(sub)
    assert len(inside) == len(written)
    leftovers = [os.path.join(folder, name) for folder, dirs, files in os.walk(rig.data)
                 for name in files if name.startswith(".")]
    assert leftovers == [], leftovers
    assert rig.anon.request("ping") == (True, "OK")


# ---- the installation and the clients' files ----

# Files of the installation that are no system or detector configuration.
NOT_CONFIGURATIONS = [("DET.SYSCFG", "jnrkdd.uus"), ("DET.SYSCFG", "zyndcsFull.sup"),
                      ("DET.SYSCFG", "zyndcsDemo.seq"), ("DET.SYSCFG", "zyndcsDemo.v"),
                      ("DET.DETCFG", "jnrkdd.uus"), ("DET.DETCFG", "zyndcsFull.sup"), ("DET.DETCFG", "zyndcsDemo.seq")]
# Keywords that name a part of the full system: each answers as before.
SYSTEM_KEYS = ["DET.SEQ1.PRGFILE", "DET.CLDC1.FILE", "DET.ZYNII1.INITFILE1", "DET.ACQ1.PROC", "DET.READ.CURNAME"]


def test_a_file_that_is_no_configuration_leaves_the_system_online_with_every_module(rig):
    stored = {key: rig.status(key) for key in SYSTEM_KEYS}
    with zc.EventClient(rig.server.evt_port) as events:
        events.poll(0.5)
        seen = len(events.lines)
        for client, who in ((rig.anon, "without login"), (rig.trusted, "logged in")):
            for keyword, name in NOT_CONFIGURATIONS:
                ok, text = client.request(f"setup {keyword} {name}", timeout=60)
                assert not ok, f"{who}: {keyword} {name}: {text}"
                assert text.startswith(f"failed to set {keyword} - "), text
                assert "zyn-demo" not in text, text  # nothing of the file's content
                assert client.request("state") == (True, "ONLINE"), f"{who}: {keyword} {name}"
        events.poll(0.5)
    # Every command shows busy, then idle again: no state change, no error.
    changed = [line for line in events.lines[seen:] if line.startswith("SYS_state") or line.endswith(" error")]
    assert not changed, changed
    assert {key: rig.status(key) for key in SYSTEM_KEYS} == stored


def test_the_asic_demo_loads_its_own_program_without_login(launch, workdir):
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemoAsic."):
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    server = launch("-sim", "-cfg", workdir / "zyndcsDemoAsic.cfg", env={"INS_ROOT": None, "INS_USER": None})
    with zc.EventClient(server.evt_port) as events:
        assert server.command("online", timeout=60) == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    # Its SCRIPT block is the installation's: it runs for every client.
    assert server.command("ldseq 1 zyndcsDemoAsic.prg", timeout=60) == (True, "OK")
    assert server.command("setup DET.SEQ1.PRGFILE zyndcsDemoAsic.prg", timeout=60) == (True, "OK")


def installation_run(launch, root, cfg):
    """A server run as the README shows: in `root`, which holds config/ (a
    copy of the project's) and bin/, with neither DATAROOT nor INS_ROOT."""
    shutil.copytree(CONFIG, root / "config")
    (root / "bin").mkdir()
    (root / "bin" / "zyndcs").write_text("the server program\n")
    return launch("-v", "1", "-sim", "-cfg", f"config/{cfg}", cwd=str(root),
                  env={"DATAROOT": None, "INS_ROOT": None, "INS_USER": None})


# What names a script in a file of the data directory: the command of a
# client without login, the refusal its answer ends with; a logged-in
# client runs the same.
SCRIPTS_IN_DATA = [
    ("ldseq 1 data/script.seq",
     "permission denied - SCRIPT block of a program named by ldseq requires login - it lies in the data directory"),
    ("setup DET.SEQ1.PRGFILE data/script.seq",
     "permission denied - SCRIPT block of a program named by DET.SEQ1.PRGFILE requires login - "
     "it lies in the data directory"),
    ("setup DET.ZYNII1.REGFILE data/task.ini",
     "permission denied - DET.ZYNII1.REGFILE - TASK line 1 of task.ini requires login - it lies in the data directory"),
    ("setup DET.ZYNII1.INITFILE1 data/task.ini",
     "permission denied - DET.ZYNII1.INITFILE1 - TASK line 1 of task.ini requires login - "
     "it lies in the data directory"),
    # Links of the search path into the data directory: judged where they lead.
    ("ldseq 1 linked.seq",
     "permission denied - SCRIPT block of a program named by ldseq requires login - it lies in the data directory"),
    ("setup DET.ZYNII1.REGFILE linked.ini",
     "permission denied - DET.ZYNII1.REGFILE - TASK line 1 of linked.ini requires login - it lies in the data directory"),
]


def test_scripts_of_files_in_the_data_directory_run_only_for_a_logged_in_client(launch, workdir):
    # The configuration in the working directory: the data directory is
    # its "data" folder, which the search path reaches.
    root = workdir / "site"
    shutil.copytree(CONFIG, root)
    (root / "task.py").write_text("print('ok')\n")
    (root / "task.ini").write_text("TASK task.py\n")
    server = launch("-v", "1", "-sim", "-cfg", root / "zyndcsFull.cfg", cwd=str(root),
                    env={"DATAROOT": None, "INS_ROOT": None, "INS_USER": None})
    data = root / "data"
    assert data.is_dir()
    shutil.copy(os.path.join(CONFIG, "zyndcsDemoScript.seq"), data / "script.seq")
    (data / "task.ini").write_text("TASK task.py\n")
    (data / "later.ini").write_text("# nothing to run yet\n")
    os.symlink("data/script.seq", root / "linked.seq")
    os.symlink(data / "task.ini", root / "linked.ini")
    anon = server.client()
    trusted = server.client()
    assert trusted.request(LOGIN) == (True, "OK")
    assert anon.request("online", timeout=60) == (True, "OK")

    for command, refusal in SCRIPTS_IN_DATA:
        ok, text = anon.request(command, timeout=60)
        assert not ok and text.endswith(refusal), f"{command}: {text}"
        ok, text = trusted.request(command, timeout=60)
        assert ok, f"logged in {command}: {text}"
    # A configuration from there would be the server's own word.
    shutil.copy(root / "zyndcsFull.cfg", data / "other.cfg")
    assert anon.request("setup DET.SYSCFG data/other.cfg") == (
        False, "DET.SYSCFG data/other.cfg in the data directory requires login")
    assert anon.request("state") == (True, "ONLINE")
    # The installation's own files run their scripts for every client.
    for command in ("ldseq 1 zyndcsDemoScript.seq", "setup DET.ZYNII1.REGFILE task.ini"):
        assert anon.request(command, timeout=60) == (True, "OK"), command

    # A name taken while its file ran nothing is asked again at every read.
    assert anon.request("setup DET.ZYNII1.INITFILE1 data/later.ini") == (True, "OK")
    (data / "later.ini").write_text("TASK task.py\n")
    assert anon.request("standby", timeout=60) == (True, "OK")
    ok, text = anon.request("online", timeout=60)
    assert not ok
    assert "permission denied - TASK line 1 of later.ini requires login - it lies in the data directory" in text, text
    assert anon.request("setup DET.ZYNII1.INITFILE1 none") == (True, "OK")
    assert anon.request("online", timeout=60) == (True, "OK")


def test_run_as_the_readme_shows_a_client_without_login_changes_nothing_under_config_or_bin(launch, workdir):
    root = workdir / "site"
    root.mkdir()
    server = installation_run(launch, root, "zyndcsDemo.cfg")
    before = listing(root / "config", root / "bin")
    anon = server.client()
    refused = ["boardinfo ../config/board.txt", "boardinfo ../bin/board.txt", "merge -history ../config/hist.txt",
               "setup DET.FRAM.FILENAME ../config/img", "setup DET.FRAM.FILENAME ../bin/img"]
    for command in refused:
        ok, text = anon.request(command)
        assert not ok and "outside the data directory" in text, f"{command}: {text}"
    with zc.EventClient(server.evt_port) as events:
        for command in ("boardinfo board.txt", "merge -history hist.txt", "setup DET.FRAM.FILENAME img",
                        "online", "frame DIT store 1", "frame DIT break 1", "start"):
            ok, text = anon.request(command, timeout=60)
            assert ok, f"{command}: {text}"
        assert anon.request("wait", timeout=60) == (True, "success")
        events.wait_for(lambda lines: any(line.startswith("EXP1_newFile") for line in lines))
    assert listing(root / "config", root / "bin") == before
    assert sorted(os.listdir(root)) == ["bin", "config", "data"]
    made = sorted(os.listdir(root / "data"))
    assert "board.txt" in made and "hist.txt" in made, made
    assert [name for name in made if name.startswith("img") and name.endswith(".fits")], made


@pytest.mark.parametrize("kind, fault", [("link", "is a symbolic link"), ("file", "is no directory")])
def test_a_data_folder_that_cannot_be_used_refuses_client_output(launch, workdir, kind, fault):
    root = workdir / "site"
    root.mkdir()
    elsewhere = workdir / "elsewhere"
    elsewhere.mkdir()
    if kind == "link":
        os.symlink(elsewhere, root / "data")
    else:
        (root / "data").write_text("not a folder\n")
    server = installation_run(launch, root, "zyndcsDemo.cfg")
    reason = f"data directory unusable: {os.path.realpath(root)}/data {fault}"
    anon = server.client()
    trusted = server.client()
    assert trusted.request(LOGIN) == (True, "OK")
    # A client without login learns the folder by its name, not where it lies.
    for client, why in ((anon, f"data directory unusable: data {fault}"), (trusted, reason)):
        assert client.request("boardinfo board.txt") == (False, f"boardinfo board.txt refused - {why}")
        assert client.request("start") == (False, f"start refused - {why}")
    ok, log = trusted.request("catlog")
    assert ok and reason in log, log
    assert os.listdir(elsewhere) == []
    assert sorted(os.listdir(root)) == ["bin", "config", "data"]


def test_run_as_the_readme_shows_a_plain_list_name_is_found_in_the_data_directory(launch, workdir):
    root = workdir / "site"
    root.mkdir()
    server = installation_run(launch, root, "zyndcsDemo.cfg")
    data = root / "data"
    (data / "frames").mkdir()
    anon = server.client()
    trusted = server.client()
    assert trusted.request(LOGIN) == (True, "OK")
    with zc.EventClient(server.evt_port) as events:
        for command in ("online", "setup DET.FRAM.FILENAME mm", "setup DET.ACQ1.LPATH frames", "frame DIT store 1",
                        "frame DIT local 1", "frame DIT break 1", "start"):
            ok, text = anon.request(command, timeout=60)
            assert ok, f"{command}: {text}"
        assert anon.request("wait", timeout=60) == (True, "success")
        assert (data / "mm.lst").is_file(), sorted(os.listdir(data))
        assert anon.request("merge mm.lst") == (True, "1")
        events.wait_for(lambda lines: "MERGE_mrgStatus1 done" in lines or "MERGE_mrgStatus1 failed" in lines)
    assert server.command("status DET.MERGE1.STATUS") == (True, 'DET.MERGE1.STATUS "done"')

    # Names that leave the data directory, a link to the list, a FIFO.
    shutil.copy(data / "mm.lst", root / "x.lst")
    os.symlink("../x.lst", data / "out.lst")
    os.symlink("mm.lst", data / "link.lst")
    os.mkfifo(data / "fifo.lst")
    listed = listing(root)
    real = os.path.realpath(data)
    link = f"invalid list file <{real}/link.lst> - {real}/link.lst is a symbolic link"
    # A client without login learns the list by the name it gave, not where
    # the data directory lies.
    refused = [(anon, "merge ../x.lst", "merge ../x.lst outside the data directory"),
               (anon, "merge out.lst", "merge out.lst outside the data directory"),
               (anon, "merge link.lst -cleanup", "invalid list file <link.lst> - link.lst is a symbolic link"),
               (anon, "merge fifo.lst", "merge fifo.lst is no file the server wrote"),
               (trusted, "merge link.lst", link),
               (trusted, "merge fifo.lst", f"invalid list file <{real}/fifo.lst> - {real}/fifo.lst is not a regular file")]
    for client, command, text in refused:
        assert client.request(command, timeout=30) == (False, text), command
    assert listing(root) == listed
    assert stat.S_ISFIFO(os.lstat(data / "fifo.lst").st_mode)
