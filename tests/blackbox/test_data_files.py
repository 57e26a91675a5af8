"""No data file lost or made invalid without a word, against the real server
on the demo system (config/zyndcsDemo.cfg, -sim, DATAROOT a temporary
directory):

- a second exposure under the same naming keeps the first one's files
  byte for byte and writes its own under the next free version of each name;
- a symbolic link, a hard link or a FIFO planted at the name a file would
  get is left as it was (the link's target untouched) and the file takes
  another name, which its announcement and ORIGFILE give;
- the recording-id naming writes into the data directory, and two
  exposures with one id keep both;
- two modules that read the same chip write a complete file each, in the
  multi-extension and the cube format;
- a cube or multi-extension file whose folder is removed or moved, or which
  is itself removed or replaced, while the exposure runs fails the exposure
  with a text that names it, and no event line or status keyword names it
  as a new file; a moved file is complete where it went; single frames fail
  as soon as the next file cannot be made, or is no longer at its name when
  it is closed (its folder moved away): that frame is never announced, and
  every frame the moved folder took is complete there; the same holds
  beneath a data directory that is a symbolic link to a folder elsewhere;
- an impossible or unwritable header value is refused by setup with
  "invalid value <v> for <key>" and nothing is stored: the status shows the
  old value and the next exposure's files pass fitsverify.

Every file is read back with fitsverify and astropy."""

import hashlib
import os
import re
import shutil
import subprocess

import pytest

import zyndcsclient as zc

astropy_fits = pytest.importorskip("astropy.io.fits")

FITSVERIFY = "/usr/bin/fitsverify"
NEW_FILE = re.compile(r"EXP1_newFile (\S+)")
LOST_FRAME = re.compile(r"failed to close file (\S+) - removed or moved away while it was written")


def config_dir():
    source = os.environ.get("ZYN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
    return os.path.abspath(os.path.join(source, "config"))


class Demo:
    """The demo server online, its data directory and an event listener;
    `linked`: $DATAROOT/data is a link to a folder elsewhere (tmp_path/disk)."""

    def __init__(self, launch, tmp_path, cfg=None, linked=False):
        self.data = tmp_path / "dataroot" / "data"
        if linked:
            (tmp_path / "disk" / "data").mkdir(parents=True)
            self.data.parent.mkdir()
            self.data.symlink_to(tmp_path / "disk" / "data")
        else:
            self.data.mkdir(parents=True)
        self.server = launch("-v", "1", "-sim", "-cfg", cfg or os.path.join(config_dir(), "zyndcsDemo.cfg"),
                             cwd=str(tmp_path), env={"DATAROOT": str(tmp_path / "dataroot"), "INS_ROOT": None})
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def expose(self, start="start"):
        """One exposure to success; the files it announced, in order."""
        self.events.poll(0.0)
        seen = len(self.events.lines)
        assert self.ok(start) == "OK"
        assert self.ok("wait", timeout=60) == "success"
        # The last file is announced just before the final status.
        self.events.wait_for(lambda lines: any("EXP1_status success" in line for line in lines[seen:]), 30)
        return [m.group(1) for m in map(NEW_FILE.search, self.events.lines[seen:]) if m]

    def new_files(self):
        self.events.poll(0.0)
        return [m.group(1) for m in map(NEW_FILE.search, self.events.lines) if m]

    def close(self):
        self.events.close()


@pytest.fixture
def demo(launch, tmp_path):
    made = []

    def _make(cfg=None, linked=False):
        made.append(Demo(launch, tmp_path, cfg, linked))
        return made[-1]

    yield _make
    for d in made:
        d.close()


def fitsverify(path):
    run = subprocess.run([FITSVERIFY, "-q", path], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and "verification OK" in run.stdout, f"{path}:\n{run.stdout}{run.stderr}"


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def check_frames(paths):
    """Each file valid, naming itself in ORIGFILE, one DIT frame each."""
    numbers = set()
    for path in paths:
        fitsverify(path)
        with astropy_fits.open(path) as hdul:
            header = hdul[0].header
            assert header["ORIGFILE"] == os.path.basename(path)
            assert header["HIERARCH DET FRAM TYPE"] == "DIT"
            numbers.add(header["HIERARCH DET FRAM NO"])
    return numbers


def test_a_second_exposure_keeps_the_first_ones_files(demo):
    d = demo()
    first = d.expose()
    assert [os.path.basename(f) for f in first] == ["zyn_DIT_1.fits", "zyn_DIT_2.fits", "zyn_DIT_3.fits"]
    hashes = {f: digest(f) for f in first}

    second = d.expose()
    assert [os.path.basename(f) for f in second] == ["zyn_DIT_1.v2.fits", "zyn_DIT_2.v2.fits", "zyn_DIT_3.v2.fits"]
    assert sorted(p.name for p in d.data.iterdir()) == sorted(os.path.basename(f) for f in first + second)
    assert {f: digest(f) for f in first} == hashes
    assert len(check_frames(second)) == 3
    assert d.ok("status DET.EXP.NFILE") == "DET.EXP.NFILE 3"


def test_links_and_a_fifo_at_the_next_names_are_left_as_they_are(demo, tmp_path):
    d = demo()
    first = d.expose()
    outside = tmp_path / "outside"
    outside.mkdir()
    target = outside / "target.txt"
    target.write_text("precious")
    linked = outside / "linked.txt"
    linked.write_text("also precious")
    symlink = d.data / "zyn_DIT_1.v2.fits"
    symlink.symlink_to(target)
    hardlink = d.data / "zyn_DIT_2.v2.fits"
    os.link(linked, hardlink)
    fifo = d.data / "zyn_DIT_3.v2.fits"
    os.mkfifo(fifo)

    second = d.expose()
    assert [os.path.basename(f) for f in second] == ["zyn_DIT_1.v3.fits", "zyn_DIT_2.v3.fits", "zyn_DIT_3.v3.fits"]
    assert len(check_frames(second)) == 3
    assert symlink.is_symlink() and os.readlink(symlink) == str(target)
    assert target.read_text() == "precious"
    assert os.stat(hardlink).st_nlink == 2 and linked.read_text() == "also precious"
    assert fifo.is_fifo()
    assert len(check_frames(first)) == 3


def test_recording_id_naming_writes_into_the_data_directory(demo, tmp_path):
    d = demo()
    d.ok("setup DET.FRAM.NAMING recording-id")
    first = d.expose("start -id 4711")
    second = d.expose("start -id 4711")
    assert [os.path.basename(f) for f in first] == ["4711_DIT_1.fits", "4711_DIT_2.fits", "4711_DIT_3.fits"]
    assert [os.path.basename(f) for f in second] == ["4711_DIT_1.v2.fits", "4711_DIT_2.v2.fits", "4711_DIT_3.v2.fits"]
    for path in first + second:
        assert os.path.dirname(path) == str(d.data)
    check_frames(first + second)
    assert not list(tmp_path.glob("*.fits")), "a file in the server's working directory"


def one_chip_two_modules_cfg(tmp_path):
    """A copy of the demo configuration with a second acquisition module that
    reads the demo's only chip too."""
    copy = tmp_path / "config"
    shutil.copytree(config_dir(), copy)
    text = (copy / "zyndcsDemo.cfg").read_text()
    text += (
        "\nDET.ACQ2.HOST       localhost\n"
        'DET.ACQ2.NAME       "Acquisition 2"\n'
        "DET.ACQ2.SEQIDX     1\n"
        'DET.ACQ2.DEV1       "/dev/zyn0_dma"\n'
        'DET.ACQ2.PROC       "zynppSim -q 1000"\n'
    )
    path = copy / "onechip.cfg"
    path.write_text(text)
    return str(path)


@pytest.mark.parametrize("fmt", ["extension", "cube"])
def test_two_modules_on_one_chip_write_a_complete_file_each(demo, tmp_path, fmt):
    d = demo(one_chip_two_modules_cfg(tmp_path))
    # Both modules store the DIT frames (the configuration gives them to module 1).
    d.ok("frame DIT store 1")
    d.ok("frame DIT break 3")
    d.ok(f"setup DET.FRAM.FORMAT {fmt} DET.FRAM.MULTFILE T")
    files = d.expose()
    assert sorted(os.path.basename(f) for f in files) == ["zyn_ACQ001_DET001.fits", "zyn_ACQ002_DET001.fits"]
    for path in files:
        fitsverify(path)
        with astropy_fits.open(path) as hdul:
            if fmt == "extension":
                frames = [hdu.header["HIERARCH DET FRAM NO"] for hdu in hdul[1:]]
            else:
                assert hdul[0].header["NAXIS3"] == 3
                frames = list(range(1, 1 + hdul[0].data.shape[0]))
            assert sorted(frames) == [1, 2, 3], path


# What happens to the exposure's file while frames go in (`night` is its
# folder, `path` the file the exposure opened there).
def remove_folder(night, path):
    shutil.rmtree(night)


def move_folder(night, path):
    night.rename(night.with_name("night.moved"))


def remove_file(night, path):
    path.unlink()


def replace_file(night, path):
    other = night / "other"
    other.write_bytes(b"not the exposure's file\n")
    other.rename(path)


# (format, what is done, a pattern of what the alarm must name): the whole
# path for the files of the exposure; for single frames the name of the next
# file, which cannot be made, or the whole path of the frame whose folder
# went away while it was written. {path} and {night} stand for the file and
# its folder.
LOST = [
    ("cube", remove_folder, "{path}"),
    ("extension", remove_folder, "{path}"),
    ("cube", move_folder, "{path}"),
    ("extension", move_folder, "{path}"),
    ("cube", replace_file, "{path}"),
    ("extension", remove_file, "{path}"),
    ("single", remove_folder,
     r"cannot create file zyn_DIT_|failed to close file {night}/zyn_DIT_\d+\.fits - removed or moved away"),
    ("single", move_folder, r"failed to close file {night}/zyn_DIT_\d+\.fits - removed or moved away"),
]


@pytest.mark.parametrize("fmt, lose, named", LOST, ids=[f"{f}-{lose.__name__}" for f, lose, _ in LOST])
def test_a_file_lost_mid_exposure_fails_the_exposure_and_is_never_announced(demo, fmt, lose, named):
    lose_mid_exposure(demo(), fmt, lose, named)


# The data directory a link to a folder elsewhere: it counts as that folder,
# and a folder beneath it that goes away is lost as in a plain one.
LOST_LINKED = [row for row in LOST if row[1] is move_folder or row[0] == "single"]


@pytest.mark.parametrize("fmt, lose, named", LOST_LINKED, ids=[f"{f}-{lose.__name__}" for f, lose, _ in LOST_LINKED])
def test_a_folder_lost_beneath_a_linked_data_directory_fails_the_exposure(demo, fmt, lose, named):
    lose_mid_exposure(demo(linked=True), fmt, lose, named)


def lose_mid_exposure(d, fmt, lose, named):
    """Runs a long exposure of `fmt` into d.data/night, does `lose` to it
    once frames go in, and checks that the exposure fails naming the file
    (`named`), announces nothing lost, and that the next one succeeds."""
    night = d.data / "night"
    night.mkdir()
    path = night / "zyn.fits"
    d.ok(f"setup DET.FRAM.FORMAT {fmt} DET.FRAM.FILENAME night/zyn DET.SEQ.DIT 0.05")
    d.ok("frame DIT store 1")
    d.ok("frame DIT break 1000")
    assert d.ok("start") == "OK"
    d.events.wait_for(lambda lines: any("EXP1_status transferring" in line for line in lines), 30)
    if fmt == "single":
        d.events.wait_for(lambda lines: any(NEW_FILE.search(line) for line in lines), 30)
    else:
        assert path.is_file(), "opened at the exposure start"
    lose(night, path)
    if fmt != "single":
        # Frames go on into the file until the end asks for the last one.
        assert d.ok("end") == "OK"
    assert d.ok("wait", timeout=60) == "failure"
    d.events.wait_for(lambda lines: any("EXP1_status failure" in line for line in lines), 30)
    d.events.poll(0.2)

    alarms = [line for line in d.events.lines if line.startswith("SYS_alarm ")]
    pattern = named.format(path=re.escape(str(path)), night=re.escape(str(night)))
    assert any(re.search(pattern, line) for line in alarms), d.events.lines
    assert not any("EXP1_status success" in line for line in d.events.lines), d.events.lines
    if fmt != "single":
        assert d.new_files() == [], d.events.lines
        assert str(path) not in d.ok("status DET.EXP.LASTFILE")
    if lose is move_folder and fmt == "single":
        # The frame that was written when its folder went is not announced;
        # those announced went in before, and each is complete where it went.
        moved = night.with_name("night.moved")
        lost = [m.group(1) for m in map(LOST_FRAME.search, alarms) if m]
        announced = d.new_files()
        assert lost and lost[0] not in announced, d.events.lines
        assert lost[0] not in d.ok("status DET.EXP.LASTFILE")
        assert {os.path.dirname(f) for f in announced} == {str(night)}, announced
        taken = sorted(p.name for p in moved.iterdir())
        assert taken == sorted({os.path.basename(f) for f in announced + lost[:1]}), (taken, announced)
        for name in taken:
            fitsverify(str(moved / name))
    elif lose is move_folder:
        # Whatever the name, the data went into the file, which is complete.
        fitsverify(str(night.with_name("night.moved") / "zyn.fits"))
    if lose is replace_file:
        assert path.read_bytes() == b"not the exposure's file\n"
    # The server goes on: the next exposure into a folder that is there.
    night.mkdir(exist_ok=True)
    d.ok("frame DIT break 2")
    files = d.expose()
    assert files and all(os.path.isfile(f) for f in files), files
    for f in files:
        fitsverify(f)


# Values no header can hold or no keyword can have, each with the keyword's
# status before and after the refusal (None: a keyword without status).
IMPOSSIBLE = [
    ("MJD-OBS", "1e308"),
    ("MJD-OBS", "-1"),
    ("MJD-OBS", "3e6"),  # after the year 9999: no DATE-OBS can be made of it
    ("DATE-OBS", "2024-13-01"),
    ("DET.NSAMPPIX", "-1"),
    ("DET.NAVRG", "-1"),
    ("DET.BINX", "-1"),
    ("DET.BINY", "-1"),
    ("DET.BINX", "0"),
    ("DET.CHIP1.GAIN", "-1"),
    ("DET.CHIP1.GAIN", "1e308"),
    ("DET.EXP.TIME", "-1"),
    ("DET.FRAM.SEQNO", "-1"),
    ("DET.CHOP.FREQ", "-1"),
    ("DET.CHOP.FREQ", "1e308"),
    ("DET.SEQ1.DIT", "2147483648"),
    ("DET.SEQ1.DIT", "-0.5"),
]

# Keywords STATUS answers for.
WITH_STATUS = {"DET.NSAMPPIX", "DET.NAVRG", "DET.BINX", "DET.BINY", "DET.CHIP1.GAIN", "DET.EXP.TIME",
               "DET.FRAM.SEQNO", "DET.CHOP.FREQ", "DET.SEQ1.DIT"}


def test_impossible_header_values_are_refused_by_setup_and_nothing_is_stored(demo):
    d = demo()
    before = {key: d.ok(f"status {key}") for key in WITH_STATUS}
    for key, value in IMPOSSIBLE:
        ok, text = d.server.command(f"setup {key} {value}")
        assert (ok, text) == (False, f"invalid value {value} for {key}"), (key, value)
        # Nothing of a refused setup is kept, also not with a good value beside it.
        ok, text = d.server.command(f"setup DET.NDIT 2 {key} {value}")
        assert not ok, (key, value)
    assert {key: d.ok(f"status {key}") for key in WITH_STATUS} == before
    assert d.ok("status DET.NDIT") != "DET.NDIT 2"

    files = d.expose()
    assert len(files) == 3
    check_frames(files)
    with astropy_fits.open(files[0]) as hdul:
        header = hdul[0].header
        assert 50000 < header["MJD-OBS"] < 2973483
        assert header["HIERARCH DET CHOP FREQ"] >= 0


def cards_named(path, keyword):
    """The header cards of `path` whose keyword is `keyword`."""
    with astropy_fits.open(path) as hdul:
        return [c for c in hdul[0].header.cards if c.keyword == keyword]


def test_possible_header_values_reach_valid_files(demo):
    """A client's observing date goes into the exposure header; a data file
    keeps its own MJD-OBS and DATE-OBS, the exposure's start, once each. A number typed with a lower-case exponent
    is written with an upper-case one."""
    d = demo()
    assert d.ok("setup MJD-OBS 60310.5 DET.CHOP.FREQ 1.5e3") == "OK"
    files = d.expose()
    check_frames(files)
    for path in files:
        assert len(cards_named(path, "MJD-OBS")) == 1 and len(cards_named(path, "DATE-OBS")) == 1
        (freq,) = cards_named(path, "DET CHOP FREQ")
        assert freq.value == 1500.0 and "1.5E3" in freq.image
        with astropy_fits.open(path) as hdul:
            header = hdul[0].header
            assert header["MJD-OBS"] > 60310.5

    assert d.ok("setup DATE-OBS 2024-03-01T10:00:00") == "OK"
    files = d.expose()
    check_frames(files)
    for path in files:
        assert len(cards_named(path, "MJD-OBS")) == 1 and len(cards_named(path, "DATE-OBS")) == 1
