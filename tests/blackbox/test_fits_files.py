"""Single-frame FITS files written by an acquisition module end to end.

The tool zyndcsAcqExpose (next to the server, in zyndcsclient.bin_dir())
drives one acquisition proxy and a real zynppSim through exposure start, the
receiver thread and frame storage into a temporary data directory, and
prints the module's events. Every file it announces is checked here with fitsverify and
astropy: the header values the writer gives, and every pixel against the
simulator's deterministic pattern after windows, chip bands and rotations."""

import os
import re
import subprocess

import numpy as np
import pytest

import zyndcsclient as zc

astropy_fits = pytest.importorskip("astropy.io.fits")

FITSVERIFY = "/usr/bin/fitsverify"
PERIOD = 65521
COUNTER_STEP = 7919
MULTIPLIER = 40503


def tool():
    path = os.path.join(zc.bin_dir(), "zyndcsAcqExpose")
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built")
    return path


def expose(data_dir, **options):
    """Runs the tool; returns (events, finals) with events as
    (status, error, ioError, text) tuples."""
    args = [tool(), f"dir={data_dir}"] + [f"{k}={v}" for k, v in options.items()]
    run = subprocess.run(args, capture_output=True, text=True, timeout=120)
    events, finals = [], []
    for line in run.stdout.splitlines():
        word, _, rest = line.partition(" ")
        if word == "event":
            status, error, io_error, *text = rest.split(" ", 3)
            events.append((int(status), int(error), int(io_error), text[0] if text else ""))
        elif word == "final":
            finals.append(int(rest))
    assert run.returncode == 0, f"{args}\nstdout:\n{run.stdout}\nstderr:\n{run.stderr[-3000:]}"
    return events, finals


def announced_files(events):
    """Files the module announced: new-file events, then the last file of the completion."""
    return [text for status, _, _, text in events if status in (0, 128) and text]


def pattern(counter, xs, ys, width):
    """The simulator's values (0..65520) at the 1-based columns xs and rows ys
    of frame `counter`: a len(ys) x len(xs) array."""
    x = np.asarray(xs, dtype=np.int64)[np.newaxis, :]
    y = np.asarray(ys, dtype=np.int64)[:, np.newaxis]
    i = (x - 1) + (y - 1) * width + counter * COUNTER_STEP
    return ((i % PERIOD) * MULTIPLIER) % PERIOD


def stored(values, dtype):
    """The pattern values as the simulator's pixel type holds them."""
    if dtype == 3:
        return values.astype(np.uint16).view(np.int16).astype(np.int64)
    return values


def fitsverify(path):
    run = subprocess.run([FITSVERIFY, "-q", path], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and "verification OK" in run.stdout, f"{path}:\n{run.stdout}{run.stderr}"


def card(header, dotted):
    """A card by its dotted name (hierarchical cards)."""
    key = dotted if "." not in dotted else "HIERARCH " + dotted.replace(".", " ")
    return header[key]


def check_common(header, path, frame_type, dit=1.5):
    assert card(header, "DET.FRAM.TYPE") == frame_type
    assert header["EXPTIME"] == pytest.approx(dit)
    assert header["ORIGFILE"] == os.path.basename(path)
    assert header["ORIGIN"] == "OXU-MORVEDA"
    # The start time in ISO-8601 without a zone letter.
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?", header["DATE-OBS"]), header["DATE-OBS"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?", header["DATE"]), header["DATE"]
    assert header["MJD-OBS"] > 50000.0
    assert card(header, "DET.FRAM.UTC") == header["DATE"]


CASES = [
    # id, tool options, width of the whole frame, files per frame
    ("uint16-whole", dict(nx=48, ny=20, frames=3), 48, 1),
    ("int16", dict(nx=40, ny=16, frames=2, dtype=3), 40, 1),
    ("int32", dict(nx=24, ny=10, frames=2, dtype=4), 24, 1),
    ("float", dict(nx=24, ny=10, frames=2, dtype=1), 24, 1),
    ("window", dict(nx=64, ny=32, frames=2, win="5,3,17,9"), 64, 1),
    ("two-chip-bands", dict(nx=32, ny=12, ndet=2, frames=2), 32, 2),
    ("first-chip-none", dict(nx=32, ny=12, ndet=2, frames=1, firstchip=-1), 32, 2),
    ("sequence-qor", dict(nx=16, ny=8, frames=1, naming=2, profile="QOR"), 16, 1),
    ("stdev", dict(nx=16, ny=8, frames=2, type="STDEV"), 16, 1),
]


@pytest.mark.parametrize("case_id,options,width,per_frame", CASES, ids=[c[0] for c in CASES])
def test_single_frame_files_hold_the_pattern(tmp_path, case_id, options, width, per_frame):
    events, finals = expose(tmp_path, **options)
    assert finals == [128], events
    frames = options["frames"]
    files = announced_files(events)
    assert len(files) == frames * per_frame and len(set(files)) == len(files), files
    # The module reports that it transfers before any file, and completes with the last file.
    assert events[0][0] == 64 and events[-1][0] == 128 and events[-1][3] == files[-1]
    assert not any(e[0] == 256 for e in events)

    dtype = options.get("dtype", 7)
    frame_type = options.get("type", "DIT")
    qor = options.get("profile") == "QOR"
    counters = set()
    for path in files:
        assert os.path.dirname(path) == str(tmp_path)
        fitsverify(path)
        assert os.path.getsize(path) % 2880 == 0
        with astropy_fits.open(path) as hdul:
            assert len(hdul) == 1
            # The header as written (astropy drops BZERO/BSCALE once it scales the data).
            header = hdul[0].header.copy()
            data = hdul[0].data
            check_common(header, path, frame_type)
            nx, ny = header["NAXIS1"], header["NAXIS2"]
            startx, starty = card(header, "DET.FRAM.STRX"), card(header, "DET.FRAM.STRY")
            assert header["CRPIX1"] == pytest.approx(1.5 - startx)
            assert header["CRPIX2"] == pytest.approx(1.5 - starty)
            counter = card(header, "DET.FRAM.NO") - 1
            counters.add((counter, starty))
            if dtype == 7:
                assert header["BITPIX"] == 16 and header["BZERO"] == 32768.0 and header["BSCALE"] == 1.0
            elif dtype == 3:
                assert header["BITPIX"] == 16 and "BZERO" not in header
            elif dtype == 4:
                assert header["BITPIX"] == 32
            else:
                assert header["BITPIX"] == -32
            if "win" in options:
                wx, wy, wnx, wny = (int(v) for v in options["win"].split(","))
                assert (startx, starty, nx, ny) == (wx, wy, wnx, wny)
            else:
                assert nx == options["nx"] and ny == options["ny"]
                assert startx == 1 and starty in [1 + b * options["ny"] for b in range(per_frame)]
            want = stored(pattern(counter, range(startx, startx + nx), range(starty, starty + ny), width), dtype)
            np.testing.assert_array_equal(np.asarray(data, dtype=np.float64), want.astype(np.float64))
            # Chip keywords of the part's chip, or none for a module without chips.
            if per_frame > 1:
                band = (starty - 1) // options["ny"]
                if options.get("firstchip", 0) < 0:
                    # No chip: the module's number names the file (both bands distinct, checked above).
                    assert "HIERARCH DET CHIP INDEX" not in header
                    assert "_ACQ001" in os.path.basename(path)
                else:
                    assert card(header, "DET.CHIP.INDEX") == band + 1
                    assert f"_DET{band + 1:03d}_{frame_type}" in os.path.basename(path)
            if qor:
                assert card(header, "DET.EXP.ID") == "42" and "UTC" in header
                assert re.fullmatch(r"zyn0001_DIT\.fits", os.path.basename(path)), path
            else:
                assert card(header, "DET.EXP.ID") == 42 and "UTC" not in header
    # Each frame (and band) was stored once.
    assert len(counters) == frames * per_frame


def test_file_names_of_one_module_and_one_chip(tmp_path):
    events, finals = expose(tmp_path, nx=16, ny=8, frames=3)
    assert finals == [128]
    names = [os.path.basename(f) for f in announced_files(events)]
    assert names == ["zyn_DIT_1.fits", "zyn_DIT_2.fits", "zyn_DIT_3.fits"]


def test_single_ext_files_are_bare_image_extensions(tmp_path):
    """Format 4 writes each frame as an IMAGE extension without a primary
    header: no standalone FITS file, so its cards and pixels are read here."""
    events, finals = expose(tmp_path, nx=20, ny=6, frames=2, format=4)
    assert finals == [128]
    for path in announced_files(events):
        raw = open(path, "rb").read()
        assert len(raw) % 2880 == 0 and raw.startswith(b"XTENSION= 'IMAGE   '")
        end = raw.index(b"END" + b" " * 77)
        header = astropy_fits.Header.fromstring(raw[: end + 80])
        assert header["PCOUNT"] == 0 and header["GCOUNT"] == 1
        counter = card(header, "DET.FRAM.NO") - 1
        assert header["EXTNAME"] == f"CHIP1.DIT{counter + 1}"
        start = (end // 2880 + 1) * 2880
        pixels = np.frombuffer(raw[start : start + 20 * 6 * 2], dtype=">i2").astype(np.int64) + 32768
        np.testing.assert_array_equal(pixels.reshape(6, 20), pattern(counter, range(1, 21), range(1, 7), 20))


ROTATIONS = {0: 0, 90: 1, -270: 1, -90: -1, 270: -1, 180: 2, -180: 2}


@pytest.mark.parametrize(
    "split,rot",
    [("2x1", "0,90"), ("2x1", "180,-90"), ("1x2", "270,180"), ("2x2", "0,90,180,-90")],
    ids=["2x1-0-90", "2x1-180-m90", "1x2-270-180", "2x2-all"],
)
def test_split_mosaic_files_rotate_each_chip(tmp_path, split, rot):
    sx, sy = (int(v) for v in split.split("x"))
    angles = [int(a) for a in rot.split(",")]
    nx, ny = 16 * sx, 8 * sy
    events, finals = expose(tmp_path, nx=nx, ny=ny, frames=2, split=split, rot=rot)
    assert finals == [128], events
    files = announced_files(events)
    assert len(files) == 2
    cw, ch = nx // sx, ny // sy
    for path in files:
        fitsverify(path)
        with astropy_fits.open(path) as hdul:
            primary = hdul[0].header
            assert primary["NAXIS"] == 0 and primary["EXTEND"] is True
            assert "HIERARCH DET FRAM STRX" not in primary
            check_common(primary, path, "DIT")
            counter = card(primary, "DET.FRAM.NO") - 1
            frame = pattern(counter, range(1, nx + 1), range(1, ny + 1), nx)
            assert len(hdul) == 1 + sx * sy
            for k, ext in enumerate(hdul[1:]):
                row, col = divmod(k, sx)
                part = frame[row * ch : (row + 1) * ch, col * cw : (col + 1) * cw]
                want = np.rot90(part, ROTATIONS[angles[k]])
                assert ext.header["XTENSION"] == "IMAGE"
                np.testing.assert_array_equal(np.asarray(ext.data, dtype=np.int64), want)
