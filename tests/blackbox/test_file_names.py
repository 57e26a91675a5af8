"""A file name a client gives is one word, taken whole: it is never cut to
another file.

The simulated demo system runs online with its data directory under a path
with a blank (<tmp>/data root/data, the look of a mounted disk's label), its
client logged in. Each command that writes one named file ("save", "dump",
"boardinfo", "sv 1", "svclk 1"):
- given a name inside the data directory, which the command line splits at
  the blank, refuses it naming the words after the first, and writes
  nothing: a canary at the cut name (<tmp>/data) stays as it was and
  nothing new appears outside the data directory;
- given a name longer than the 255 characters a name may have (in a folder
  without blanks), refuses it, and a canary at the name cut to 255
  characters stays as it was;
- given a name without blanks, writes exactly that file.
"svclk 1" and "boardinfo" write a name of 246 and of 255 characters (a
file beside the configuration, in the working directory) under exactly
that name, also over an older file, and leave no temporary file; a
directory of such a name is refused with a text that ends in the reason.
The commands that read one named file, or write one behind an option
("ldseq", "ldclk", "ld", "sverr", "setup -file", "sdebug copy", "merge
<list>", "merge -history"), refuse words after the name alike, while
"merge <list> -cleanup" keeps its option.
"sverr" writes a calibration error file at a path of up to 511 characters
(below $INS_ROOT), "sv" a voltage file at a path of up to the 255 the board
keeps of it; a path beyond is refused with its length and the limit, and
nothing is written, neither there nor in the working directory."""

import os

import pytest

from conftest import demo_online

LOGIN = "login engineer zyn-demo"  # the demo's account
MAX_NAME = 255


def refusal(name, rest):
    return (False, f"unexpected <{rest}> after the file name <{name}>")


def entries(root, leave_out):
    """Every path under `root` (files with their content) but those under
    the folders of `leave_out`."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in leave_out]
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                seen[path] = f.read()
        for name in dirs:
            seen[os.path.join(folder, name)] = None
    return seen


class Rig:
    """The demo system online in `workdir`, DATAROOT "<workdir>/data root",
    logged in; `cut` is where a name inside the data directory ends at its
    first blank; `folder` is a folder without blanks in its path."""

    def __init__(self, launch, workdir):
        self.root = str(workdir / "data root")
        self.data = os.path.join(self.root, "data")
        os.makedirs(self.data)
        self.cut = str(workdir / "data")
        self.folder = str(workdir / "plain")
        os.makedirs(self.folder)
        with open(self.cut, "w") as f:
            f.write("canary\n")
        self.server = demo_online(launch, workdir, "zyndcsDemo",
                                  env={"DATAROOT": self.root, "INS_ROOT": None, "INS_USER": None})
        assert self.server.command(LOGIN) == (True, "OK")
        self.workdir = str(workdir)
        # The server's own folders (its output, its HOME) change as it runs.
        self.own = {os.path.join(self.workdir, d) for d in os.listdir(self.workdir) if d.startswith("srv")}

    def outside(self):
        """What lies outside the data directory and the server's own folders."""
        return entries(self.workdir, self.own | {self.data})


@pytest.fixture
def rig(launch, workdir):
    return Rig(launch, workdir)


# the command as a client writes it before the file name, a file name it writes
WRITERS = [("save", "u.sup"), ("dump", "u.hdr"), ("boardinfo", "board.txt"), ("sv 1", "u.v"), ("svclk 1", "u.clk")]


@pytest.mark.parametrize("command, leaf", WRITERS, ids=[w[0] for w in WRITERS])
def test_a_name_with_a_blank_is_refused_and_nothing_is_written_at_its_cut(rig, command, leaf):
    before = rig.outside()
    name = os.path.join(rig.data, leaf)
    assert rig.server.command(f"{command} {name}") == refusal(rig.cut, f"root/data/{leaf}")
    assert rig.outside() == before, "a file outside the data directory changed"
    assert os.listdir(rig.data) == []

    # A name without blanks is written as before, at exactly that name.
    plain = os.path.join(rig.folder, leaf)
    assert rig.server.command(f"{command} {plain}") == (True, "OK")
    assert os.listdir(rig.folder) == [leaf] and os.path.getsize(plain) > 0
    assert rig.server.command("ping") == (True, "OK")


@pytest.mark.parametrize("command, leaf", WRITERS, ids=[w[0] for w in WRITERS])
def test_a_long_name_is_refused_not_cut(rig, command, leaf):
    # The first 255 characters of the name name a file of the command's kind.
    prefix = rig.folder + "/"
    extension = os.path.splitext(leaf)[1]
    cut = prefix + "x" * (MAX_NAME - len(prefix) - len(extension)) + extension
    assert len(cut) == MAX_NAME
    with open(cut, "w") as f:
        f.write("canary\n")
    long_name = cut + "y" * 40
    ok, text = rig.server.command(f"{command} {long_name}")
    assert not ok and text.startswith(f"filename is too long ({len(long_name)} characters"), text
    with open(cut) as f:
        assert f.read() == "canary\n", "the name cut to 255 characters was written"
    assert os.listdir(rig.folder) == [os.path.basename(cut)]


def test_readers_and_optioned_writers_refuse_words_after_the_name(rig):
    program = os.path.join(rig.folder, "p.seq")
    with open(program, "w") as f:
        f.write("EXEC 1 1\nEXIT\n")
    listed = os.path.join(rig.folder, "zyn.lst")
    # command, the name it takes, the words after it
    rows = [
        (f"ldseq 1 {program} x.seq", program, "x.seq"),
        (f"ldclk -module 1 {program} more words", program, "more words"),
        (f"ld dev1 {program} x", program, "x"),
        (f"sverr 1 {rig.folder}/e.sup x", f"{rig.folder}/e.sup", "x"),
        (f"setup -file {program} x", program, "x"),
        (f"sdebug copy {rig.folder}/d.txt x", f"{rig.folder}/d.txt", "x"),
        (f"merge {listed} x", listed, "x"),
        (f"merge {listed} -cleanup x", listed, "-cleanup x"),
        (f"merge -history {rig.folder}/h.txt x", f"{rig.folder}/h.txt", "x"),
    ]
    assert rig.server.command("sdebug on") == (True, "OK")
    failed = []
    for command, name, rest in rows:
        reply = rig.server.command(command)
        if reply != refusal(name, rest):
            failed.append(f"{command!r}: {reply}")
    assert not failed, "\n".join(failed)
    assert sorted(os.listdir(rig.folder)) == ["p.seq"]
    # The option after a list is still taken: the list is judged, not its option.
    ok, text = rig.server.command(f"merge {listed} -cleanup")
    assert "after the file name" not in text, text
    assert rig.server.command("ldseq 1 zyndcsDemo.seq") == (True, "OK")


# the command, the extension of a file of its kind, how its file begins
LONG_WRITERS = [("svclk 1", ".clk", b"#"), ("boardinfo", ".txt", b"DET.NUMDEV")]


@pytest.mark.parametrize("length", [246, MAX_NAME])
@pytest.mark.parametrize("command, extension, start", LONG_WRITERS, ids=[w[0] for w in LONG_WRITERS])
def test_a_name_of_up_to_255_characters_is_written_whole(rig, command, extension, start, length):
    name = "n" * (length - len(extension)) + extension
    assert len(name) == length
    path = os.path.join(rig.workdir, name)
    before = set(os.listdir(rig.workdir))
    for _ in ("new", "replaced"):
        assert rig.server.command(f"{command} {name}") == (True, "OK")
        assert set(os.listdir(rig.workdir)) - before == {name}
        with open(path, "rb") as f:
            assert f.read().startswith(start)
    os.remove(path)

    # Refused with its reason, the name cut instead.
    os.mkdir(path)
    ok, text = rig.server.command(f"{command} {name}")
    assert not ok and text.endswith(" - not a regular file") and "nnnnnnnn" in text, text
    assert os.listdir(path) == [] and set(os.listdir(rig.workdir)) - before == {name}


# The folder "sverr" writes plain names into: $INS_ROOT/SYSTEM/COMMON/SETUPFILES/DET/.
SETUP_FOLDER = "/SYSTEM/COMMON/SETUPFILES/DET/"
SETUP_DEPTH = 270  # characters of that folder's path, slash included


def starts_with_rule(path):
    """Whether the file opens as the board's files do, with a rule of '#'."""
    with open(path, "rb") as f:
        return f.read(77) == b"#" * 77


def test_a_saved_path_is_written_up_to_its_limit_and_refused_with_its_length_beyond(launch, workdir):
    ins_root = str(workdir / ("r" * (SETUP_DEPTH - len(SETUP_FOLDER) - len(str(workdir)) - 1)))
    setup = ins_root + SETUP_FOLDER
    assert len(setup) == SETUP_DEPTH
    os.makedirs(setup)
    server = demo_online(launch, workdir, "zyndcsDemo", env={"INS_ROOT": ins_root, "INS_USER": None})
    assert server.command(LOGIN) == (True, "OK")
    before = set(os.listdir(workdir))
    # the command, the folder its plain names go to, the path's length
    # and its limit
    rows = [("sverr 1", setup, 300, 511), ("sverr 1", setup, 511, 511), ("sverr 1", setup, 512, 511),
            ("sv 1", str(workdir) + "/", 255, 255), ("sv 1", str(workdir) + "/", 256, 255)]
    wrong = []
    for command, folder, length, limit in rows:
        name = "n" * (length - len(folder) - 4) + ".sup"
        path = folder + name
        assert len(path) == length and len(name) <= MAX_NAME
        reply = server.command(f"{command} {name}")
        if length <= limit:
            written = os.path.isfile(path) and starts_with_rule(path)
            if reply != (True, "OK") or not written:
                wrong.append(f"{command} to {length} characters: {reply}, written: {written}")
            else:
                os.remove(path)
        elif reply != (False, f"file path is too long ({length} characters, at most {limit})") or os.path.exists(path):
            wrong.append(f"{command} to {length} characters: {reply}")
    assert not wrong, "\n".join(wrong)
    # Nothing went to the working directory instead.
    assert set(os.listdir(workdir)) == before
    assert os.listdir(setup) == []
