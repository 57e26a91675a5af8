"""A later exposure under a taken name either ends "success" with its files
or is refused at its start naming the length and the limit - never "OK"
followed by a failure of its files or of their merge.

The demo system (config/zyndcsDemo.cfg, -sim) runs online with a data
directory whose length puts the longest file name of an exposure a few
characters under the 255 a name may have. Files are never replaced, so the
files of the next exposure under the same names take the next free version
(".v2" before the extension, three characters more):
- single frames (named by request, by a sequence number set back, by a
  recording id used twice), a multi-extension file and a cube: three
  characters under the limit the second exposure ends "success" with
  files of exactly 255 characters; two under it, the second exposure is
  refused at its start ("cannot start exposure - file name longer than 255
  characters (256) in the data directory: <name>") and makes nothing;
- an older file at the name of a middle frame of a series refuses the
  first exposure, whose other names are free, and is left as it was;
- frames kept by the acquisition process, merged automatically: the
  merged file of a header's version counts, also where the header's
  version itself fits (single frames and cubes); a multi-extension file
  holding kept frames is merged into its next version, which the start
  counts as well.
Every file written is read back with fitsverify and astropy; after a
refusal the server stays online."""

import os

import pytest

from test_merge import merging  # noqa: F401 (fixture)
from test_merge_queue import deep_dataroot
from test_mef import config_dir, fitsverify

astropy_fits = pytest.importorskip("astropy.io.fits")

LIMIT = 255
REFUSAL = f"cannot start exposure - file name longer than {LIMIT} characters"
DEPTH = 131  # the data directory's length (but for the recording id)


def read_back(paths):
    assert paths
    for path in paths:
        fitsverify(path)
        with astropy_fits.open(path) as hdul:
            # ORIGFILE keeps the first 79 characters of the file's name.
            assert os.path.basename(path).startswith(hdul[0].header["ORIGFILE"])


def files(folder):
    return {str(p): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def refused_at_start(reply, length):
    assert reply.startswith(f"{REFUSAL} ({length}) in the data directory: "), reply


class Rig:
    """The demo system online, its data directory `depth` characters long."""

    def __init__(self, launch, tmp_path, depth):
        root = tmp_path / ("r" * (depth - len(str(tmp_path)) - len("/data") - 1))
        self.data = root / "data"
        self.data.mkdir(parents=True)
        assert len(str(self.data)) == depth
        self.server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"),
                             cwd=config_dir(), env={"DATAROOT": str(root), "INS_ROOT": None})
        self.ok("online", timeout=60)

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def expose(self, start):
        """One exposure: the files it made once it ended "success", or the
        refusal of its start, which made nothing."""
        before = files(self.data)
        ok, reply = self.server.command(start)
        if not ok:
            assert files(self.data) == before, "a refused start made or changed files"
            assert self.ok("state") == "ONLINE"
            return reply
        assert reply == "OK"
        assert self.ok("wait", timeout=60) == "success"
        return sorted(set(files(self.data)) - set(before))


# What follows the name part in the longest file of a format.
TAILS = {"single": "_DIT_1.fits", "extension": ".fits", "cube": ".fits"}
ID_LENGTH = 60


def naming(rig, scheme, length):
    """Sets the naming `scheme` up for a name part of `length` characters;
    returns what starts an exposure that repeats the names of the one
    before: a function that gives the start command."""
    if scheme == "request":
        rig.ok(f"setup DET.FRAM.FILENAME {'q' * length}")
        return lambda: "start"
    if scheme == "sequence":
        rig.ok(f"setup DET.FRAM.NAMING sequence DET.FRAM.FILENAME {'s' * (length - 4)}")

        def set_back():
            rig.ok("setup DET.FRAM.SEQNO 0")  # the next number is 0001 again
            return "start"
        return set_back
    rig.ok("setup DET.FRAM.NAMING id")
    return lambda: f"start id={'i' * length}"


@pytest.mark.parametrize("fmt, scheme", [
    ("single", "request"), ("single", "sequence"), ("single", "id"), ("extension", "request"), ("cube", "request"),
])
def test_a_later_exposure_under_taken_names_succeeds_or_is_refused_at_start(launch, tmp_path, fmt, scheme):
    tail = TAILS[fmt]
    depth = DEPTH if scheme != "id" else LIMIT - 3 - 1 - ID_LENGTH - len(tail)
    rig = Rig(launch, tmp_path, depth)
    rig.ok(f"setup DET.FRAM.FORMAT {fmt}")
    for under, second in ((3, "success"), (2, "refused")):
        longest = LIMIT - under
        start = naming(rig, scheme, longest - depth - 1 - len(tail))
        first = rig.expose(start())
        assert max(len(f) for f in first) == longest, first
        read_back(first)
        taken = rig.expose(start())
        if second == "refused":
            refused_at_start(taken, LIMIT + 1)
        else:
            assert {len(f) for f in taken} == {LIMIT} and all(".v2." in f for f in taken), taken
            read_back(taken)


def test_an_older_file_at_a_middle_frames_name_refuses_the_first_exposure(launch, tmp_path):
    rig = Rig(launch, tmp_path, DEPTH)
    base = "m" * (LIMIT - 2 - DEPTH - 1 - len("_DIT_1.fits"))
    rig.ok(f"setup DET.FRAM.FILENAME {base}")
    older = rig.data / f"{base}_DIT_2.fits"
    older.write_bytes(b"an older file")
    reply = rig.expose("start")
    refused_at_start(reply, LIMIT + 1)
    # The reply keeps 255 characters: the name's end may be cut.
    assert f"{base}_DIT_2.v2.fits".startswith(reply.rsplit(": ", 1)[1]), reply
    assert older.read_bytes() == b"an older file"


def kept(merging, tmp_path, fmt, depth):
    """The demo keeping its DIT frames (two an exposure), merged
    automatically, its data directory `depth` characters long."""
    base = tmp_path / "k"
    m = merging(base=base, dataroot=deep_dataroot(base, depth))
    assert len(str(m.data)) == depth
    m.ok(f"setup DET.FRAM.FORMAT {fmt} DET.MERGE.AUTO T")
    return m


def expose_kept(m, name, merged):
    """An exposure of `name`: the merged files it led to (`merged` of the
    names it made), or the refusal of its start."""
    m.ok(f"setup DET.FRAM.FILENAME {name}")
    before = files(m.data)
    ok, reply = m.server.command("start")
    if not ok:
        assert files(m.data) == before, "a refused start made or changed files"
        return reply
    assert m.ok("wait", timeout=60) == "success"
    m.wait_all_merged()
    made = sorted(set(files(m.data)) - set(before))
    return [f for f in made if merged(f)]


@pytest.mark.parametrize("fmt, tail", [("single", "_DIT_1.fits"), ("cube", ".fits")])
def test_the_merged_file_of_a_headers_version_counts_at_start(merging, tmp_path, fmt, tail):
    m = kept(merging, tmp_path, fmt, DEPTH)
    # Header <name>...hdr, merged into <name>...fits: one character longer.
    for under, second in ((3, "success"), (2, "refused")):
        name = "k" * (LIMIT - under - DEPTH - 1 - len(tail))
        first = expose_kept(m, name, lambda f: f.endswith(".fits"))
        assert {len(f) for f in first} == {LIMIT - under}, first
        read_back(first)
        # The header's version is one character shorter than the merged
        # file's: at the limit where the merged one is not.
        taken = expose_kept(m, name, lambda f: f.endswith(".v2.fits"))
        if second == "refused":
            refused_at_start(taken, LIMIT + 1)
        else:
            assert {len(f) for f in taken} == {LIMIT}, taken
            read_back(taken)
    assert m.history() == (0, 0, 0, 0)
    m.delete()


def test_a_multi_extension_file_of_kept_frames_counts_its_merged_version_at_start(merging, tmp_path):
    m = kept(merging, tmp_path, "extension", DEPTH)
    # <name>.fits, merged into <name>.v2.fits: three characters longer.
    name = "x" * (LIMIT - 3 - DEPTH - 1 - len(".fits"))
    first = expose_kept(m, name, lambda f: f.endswith(".fits"))
    assert sorted(len(f) for f in first) == [LIMIT - 3, LIMIT], first
    read_back([f for f in first if f.endswith(".v2.fits")])
    # The next file is <name>.v3.fits, merged into <name>.v3.v2.fits.
    refused_at_start(expose_kept(m, name, lambda f: True), LIMIT + 3)
    refused_at_start(expose_kept(m, name + "x", lambda f: True), LIMIT + 1)
    assert m.history() == (0, 0, 0, 0)
    m.delete()
