"""A data directory that the installation reached through symbolic links,
against the real server on the demo system (config/zyndcsDemo.cfg, -sim):
$DATAROOT/data a link to a folder on "another disk" (absolute and
relative), DATAROOT itself a link, $INS_ROOT/<user>/DETDATA a link, and a
plain folder beside them. The data directory counts as the folder it leads
to: in every file format, straight into the data directory and into a
folder beneath it, every exposure ends in success with every frame stored
(in the folder the link leads to, read back with astropy) and announced
under the data directory's own name. With $DATAROOT/data a link the same
holds for every naming scheme (the recording id included), a burst, the
temporary copy of each frame, and frames kept by the acquisition process
with their header files and list in the data directory, merged on request
and automatically. The link pointed elsewhere mid-exposure counts as the
data directory moved away: the exposure fails naming the file (a single
frame, a cube), which is not announced, and the next exposure goes where
the link leads now."""

import os
import re

import pytest

import zyndcsclient as zc
from test_data_files import NEW_FILE, config_dir, fitsverify
from test_merge import MERGE_STATUS, merging  # noqa: F401 (the fixture)

astropy_fits = pytest.importorskip("astropy.io.fits")

FRAMES = 3
STATUS = re.compile(r"EXP1_status (success|failure)")


def data_link(base, target):
    """base/dataroot/data made a link to `target` (made as a folder; a
    relative target counts from base/dataroot); returns the environment."""
    (base / "dataroot").mkdir(parents=True)
    (base / "dataroot" / target).mkdir(parents=True)
    os.symlink(target, base / "dataroot" / "data")
    return {"DATAROOT": str(base / "dataroot"), "INS_ROOT": None}


def plain(base):
    (base / "dataroot" / "data").mkdir(parents=True)
    return {"DATAROOT": str(base / "dataroot"), "INS_ROOT": None}, base / "dataroot" / "data"


def absolute_link(base):
    return data_link(base, str(base / "disk" / "data")), base / "dataroot" / "data"


def relative_link(base):
    return data_link(base, "../disk/data"), base / "dataroot" / "data"


def dataroot_link(base):
    (base / "disk" / "root" / "data").mkdir(parents=True)
    os.symlink(base / "disk" / "root", base / "dataroot")
    return {"DATAROOT": str(base / "dataroot"), "INS_ROOT": None}, base / "dataroot" / "data"


def detdata_link(base):
    (base / "disk" / "detdata").mkdir(parents=True)
    (base / "ins" / "obs").mkdir(parents=True)
    os.symlink(base / "disk" / "detdata", base / "ins" / "obs" / "DETDATA")
    return {"INS_ROOT": str(base / "ins"), "INS_USER": "obs", "DATAROOT": None}, base / "ins" / "obs" / "DETDATA"


LAYOUTS = [plain, absolute_link, relative_link, dataroot_link, detdata_link]
FORMATS = ["single", "single-ext", "extension", "cube", "generic-1"]
PLACES = ["", "sub/"]  # straight into the data directory, into a folder beneath it


def frames_in(path):
    """The frames a stored file holds: one per 2-D image, the planes of a cube."""
    with astropy_fits.open(path, ignore_missing_simple=True) as hdul:  # single-ext: a bare extension
        images = [hdu.data for hdu in hdul if hdu.is_image and hdu.data is not None]
    return sum(1 if data.ndim == 2 else data.shape[0] for data in images)


class Server:
    """The demo server online with `env`, its data directory as the server
    names it, and an event listener."""

    def __init__(self, launch, base, env, data):
        self.data = data
        self.server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"),
                             cwd=str(base), env=env)
        self.events = zc.EventClient(self.server.evt_port)
        self.ok("online", timeout=60)
        self.ok("frame DIT store 1")
        self.ok(f"frame DIT break {FRAMES}")

    def ok(self, command, timeout=None):
        ok, text = self.server.command(command, timeout)
        assert ok, f"{command}: {text}"
        return text

    def expose(self, start="start"):
        """One exposure; its result and the files it announced, or its
        result and the alarms it raised when it failed."""
        self.events.poll(0.0)
        seen = len(self.events.lines)
        assert self.ok(start) == "OK"
        result = self.ok("wait", timeout=60)
        self.events.wait_for(lambda lines: any(STATUS.search(line) for line in lines[seen:]), 30)
        lines = self.events.lines[seen:]
        if result != "success":
            return result, [line for line in lines if line.startswith("SYS_alarm ")]
        return result, [m.group(1) for m in map(NEW_FILE.search, lines) if m]

    def close(self):
        self.events.close()


@pytest.fixture
def serve(launch, tmp_path):
    made = []

    def _serve(layout):
        env, data = layout(tmp_path)
        made.append(Server(launch, tmp_path, env, data))
        return made[-1]

    yield _serve
    for server in made:
        server.close()


def stored(folder, result, announced, frames=FRAMES):
    """What is wrong with an exposure's outcome (None: nothing): it ended in
    success, every file it announced lies in `folder` (the data directory's
    own name) and is a regular file where the name leads, and together they
    hold `frames` frames."""
    if result != "success":
        return f"{result}: {announced}"
    outside = [path for path in announced if os.path.dirname(path) != str(folder)]
    if outside or not announced:
        return f"announced {announced}, not in {folder}"
    real = os.path.realpath(folder)
    for path in announced:
        if not os.path.isfile(os.path.join(real, os.path.basename(path))):
            return f"{path} not in {real}"
        with open(path, "rb") as f:
            bare = f.read(8) == b"XTENSION"  # single-ext, which fitsverify does not take
        if not bare:
            fitsverify(path)
    count = sum(frames_in(path) for path in announced)
    return None if count == frames else f"{count} frames in {announced}"


@pytest.mark.parametrize("layout", LAYOUTS, ids=[layout.__name__ for layout in LAYOUTS])
def test_every_format_stores_every_frame_in_a_linked_data_directory(serve, layout):
    s = serve(layout)
    (s.data / "sub").mkdir()
    wrong = {}
    for fmt in FORMATS:
        for place in PLACES:
            s.ok(f"setup DET.FRAM.FORMAT {fmt} DET.FRAM.FILENAME {place}{fmt}")
            why = stored(s.data / place, *s.expose())
            if why:
                wrong[f"{fmt} into {place or 'the data directory'}"] = why
    assert not wrong, "\n".join(f"{row}: {why}" for row, why in wrong.items())


# A file of the exposure lost: a single frame at its close, or the cube at the end.
LOST = re.compile(r"(?:failed to close file|error closing data cube) (\S+) - removed or moved away while it was written")


@pytest.mark.parametrize("fmt", ["single", "cube"])
def test_the_data_directory_pointed_elsewhere_mid_exposure_fails_it(serve, tmp_path, fmt):
    s = serve(absolute_link)
    s.ok(f"setup DET.FRAM.FORMAT {fmt} DET.FRAM.FILENAME zyn DET.SEQ.DIT 0.05")
    s.ok("frame DIT break 1000")
    assert s.ok("start") == "OK"
    going = NEW_FILE if fmt == "single" else re.compile("EXP1_status transferring")
    s.events.wait_for(lambda lines: any(going.search(line) for line in lines), 30)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere, tmp_path / "dataroot" / "repointed")
    os.replace(tmp_path / "dataroot" / "repointed", s.data)
    if fmt == "cube":
        assert s.ok("end") == "OK"
    assert s.ok("wait", timeout=60) == "failure"
    s.events.wait_for(lambda lines: any("EXP1_status failure" in line for line in lines), 30)

    lost = [m.group(1) for m in map(LOST.search, s.events.lines) if m]
    announced = [m.group(1) for m in map(NEW_FILE.search, s.events.lines) if m]
    assert lost and os.path.dirname(lost[0]) == str(s.data), s.events.lines
    assert lost[0] not in announced
    # Every frame went into the folder the link led to when the exposure began.
    went = tmp_path / "disk" / "data"
    assert sorted(p.name for p in went.iterdir()) == sorted(os.path.basename(f) for f in announced + lost[:1])
    assert not list(elsewhere.iterdir())

    s.ok(f"frame DIT break {FRAMES}")
    s.ok("setup DET.FRAM.FILENAME next")
    assert not stored(s.data, *s.expose())
    assert list(elsewhere.iterdir())


# Naming schemes and the start command of each; recording-id names the file
# after the id.
NAMINGS = [("request", "start"), ("sequence", "start"), ("auto", "start"), ("automatic", "start"),
           ("recording-id", "start -id 4711")]


def test_every_naming_scheme_a_burst_and_a_temporary_copy_store_every_frame_in_a_linked_data_directory(serve):
    s = serve(absolute_link)
    wrong = {}
    s.ok("setup DET.FRAM.FILENAME named")
    for naming, start in NAMINGS:
        s.ok(f"setup DET.FRAM.NAMING {naming}")
        result, announced = s.expose(start)
        why = stored(s.data, result, announced)
        if naming == "recording-id" and not why and not all(
                os.path.basename(path).startswith("4711_") for path in announced):
            why = f"not named after the id: {announced}"
        if why:
            wrong[naming] = why
    # A burst inside the process: its frames are stored or counted lost.
    s.ok("setup DET.FRAM.NAMING request DET.FRAM.FILENAME burst DET.ACQ1.BURST.NUM -5")
    result, announced = s.expose()
    lost = int(s.ok("status DET.ACQ1.LOST").split()[-1])
    why = stored(s.data, result, announced, frames=5 - lost)
    if why:
        wrong["burst"] = why
    # The temporary copy of each frame beside a cube, in the data directory.
    (s.data / "sub").mkdir()
    s.ok("setup DET.ACQ1.BURST.NUM 0 DET.FRAM.FORMAT cube DET.FRAM.FILENAME sub/cube DET.EXP.TMPFILE T")
    result, announced = s.expose()
    copies = [path for path in announced if os.path.basename(path).startswith("_zyntmp")]
    why = stored(s.data, result, copies) or stored(s.data / "sub", result, sorted(set(announced) - set(copies)))
    if why:
        wrong["temporary copy"] = why
    assert not wrong, "\n".join(f"{row}: {why}" for row, why in wrong.items())


def test_kept_frames_in_a_linked_data_directory_are_listed_and_merged(merging, tmp_path):
    base = tmp_path / "kept"
    target = tmp_path / "disk" / "data"
    data_link(base, str(target))
    m = merging(base=base)  # logged in, two DIT frames kept per exposure
    anonymous = m.server.client()

    headers = []
    for name, merge in [("k", lambda: anonymous.request("merge k.lst")),  # read back from the data directory
                        ("k2", lambda: m.server.command(f"merge {m.data / 'k2.lst'}"))]:
        m.expose(name)
        listed = (target / f"{name}.lst").read_text().splitlines()
        kept = sorted(p.name for p in target.glob(f"{name}_*.hdr"))
        assert len(kept) == 2, sorted(os.listdir(target))
        assert [line.split(" : ")[1] for line in listed[0::3]] == [str(m.data / h) for h in kept], listed
        ok, merger = merge()
        assert ok and merger.isdigit(), (name, merger)
        headers += kept
    anonymous.close()
    m.ok("setup DET.MERGE.AUTO T")
    m.expose("auto")
    headers += sorted(p.name for p in target.glob("auto_*.hdr"))

    merged = [str(m.data / name.replace(".hdr", ".fits")) for name in headers]
    assert len(merged) == 6, merged
    m.wait_lines(NEW_FILE, lambda files: all((f,) in files for f in merged))
    m.wait_all_merged()
    for path in merged:
        assert (target / os.path.basename(path)).is_file()
        assert frames_in(path) == 1
        fitsverify(path)
    m.delete()
