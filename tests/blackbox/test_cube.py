"""Data cubes end to end: the server in simulation on the bundled
configuration (config/zyndcsDemo.cfg, -sim) with DET.FRAM.FORMAT "cube"
writes all stored frames of a type into one FITS file under
$DATAROOT/data (the frames as planes, a TIMESTAMPS table behind them) and
announces it once. Also: a data directory the server cannot write into,
an abort and a killed acquisition process mid-exposure, a disk that fills
up in the fifth frame (direct and parallel writing), parallel writing
against direct writing on a larger chip, a cube past the 2 GiB limit
continued in numbered files (one file with DET.FRAM.LRGFILE), and the
time-stamp setting reaching the modules."""

import os
import re
import shutil
import signal
import time

import numpy as np
import pytest

from test_mef import PID, STATUS, Mef, config_dir, file_size_limit, fitsverify, pattern

astropy_fits = pytest.importorskip("astropy.io.fits")


class Cube(Mef):
    """A server on the demo system, online, writing data cubes."""

    def __init__(self, launch, tmp_path, cfg=None, preexec_fn=None):
        super().__init__(launch, tmp_path, cfg=cfg, preexec_fn=preexec_fn)
        self.ok("setup DET.FRAM.FORMAT cube")

    def expose(self, result="success", timeout=60):
        """Starts an exposure and waits until the "wait" reply and the
        status line have given `result`."""
        assert self.ok("start") == "OK"
        assert self.ok("wait", timeout=timeout) == result
        self.wait_status(result)
        self.events.poll(0.2)


@pytest.fixture
def cube(launch, tmp_path):
    made = Cube(launch, tmp_path)
    yield made
    made.close()


def chip_cfg(tmp_path, n):
    """The demo system in a copy of config/ whose chip is n x n pixels (the
    simulated process sends frames of the chip's size); the configuration
    names its other files relative to itself."""
    copy = tmp_path / "config"
    shutil.copytree(config_dir(), copy)
    det = copy / "zyndcsDemo.det"
    text = re.sub(r"(?m)^DET\.CHIP\.NX\s+\d+", f"DET.CHIP.NX {n}", det.read_text())
    det.write_text(re.sub(r"(?m)^DET\.CHIP\.NY\s+\d+", f"DET.CHIP.NY {n}", text))
    return str(copy / "zyndcsDemo.cfg")


def check_planes(path):
    """Every plane of a cube holds the simulator's pattern of the frame
    counter its TIMESTAMPS row names."""
    with astropy_fits.open(path) as hdul:
        h = hdul[0].header
        counters = [int(c) for c in hdul["TIMESTAMPS"].data["FRAMECNT"]]
        data = np.asarray(hdul[0].data, dtype=np.int64)
        startx, starty = h["HIERARCH DET FRAM STRX"], h["HIERARCH DET FRAM STRY"]
        ny, nx = data.shape[1:]
        for plane, counter in enumerate(counters):
            np.testing.assert_array_equal(
                data[plane], pattern(counter, range(startx, startx + nx), range(starty, starty + ny), startx - 1 + nx),
                err_msg=f"plane {plane}")


def check_cube(path):
    """A valid cube whose TIMESTAMPS rows match its planes; the plane count."""
    fitsverify(path)
    with astropy_fits.open(path) as hdul:
        primary = hdul[0].header
        planes = primary["NAXIS3"]
        table = hdul["TIMESTAMPS"].data
        assert len(table) == planes
        assert list(table["SLICE"]) == list(range(planes))
        if planes:
            assert primary["HIERARCH DET FRAM MTS"] == pytest.approx(table["TIMESTAMP"][0])
        return planes


def test_one_cube_of_three_planes_with_its_time_stamps(cube):
    cube.ok("frame DIT store 1")
    cube.ok("frame DIT break 3")
    cube.expose()

    files = cube.new_files()
    assert len(files) == 1, cube.lines()
    path = files[0]
    assert sorted(str(p) for p in cube.data.glob("*.fits")) == [path]
    assert check_cube(path) == 3
    with astropy_fits.open(path) as hdul:
        h = hdul[0].header
        assert h["NAXIS"] == 3 and h["EXTEND"] is True
        assert h["ORIGFILE"] == os.path.basename(path)
        table = hdul["TIMESTAMPS"].data
        counters = [int(c) for c in table["FRAMECNT"]]
        stamps = list(table["TIMESTAMP"])
        assert stamps == sorted(stamps) and len(set(stamps)) == 3, stamps
        assert h["HIERARCH DET FRAM NO"] == counters[-1] + 1
        data = np.asarray(hdul[0].data, dtype=np.int64)
        assert data.shape[0] == 3
        startx, starty = h["HIERARCH DET FRAM STRX"], h["HIERARCH DET FRAM STRY"]
        ny, nx = data.shape[1:]
        width = startx - 1 + nx
        for plane in range(3):
            np.testing.assert_array_equal(
                data[plane], pattern(counters[plane], range(startx, startx + nx), range(starty, starty + ny), width))

    # Without the time-stamp setting the cube has no table and no EXTEND.
    cube.ok("setup data_product.cube_timestamps F")
    assert cube.ok("status data_product.cube_timestamps").endswith("F")
    os.remove(path)
    assert cube.ok("start") == "OK"
    assert cube.ok("wait", timeout=60) == "success"
    files = list(cube.data.glob("*.fits"))
    assert len(files) == 1
    fitsverify(str(files[0]))
    with astropy_fits.open(str(files[0])) as hdul:
        assert len(hdul) == 1 and "EXTEND" not in hdul[0].header


def test_the_time_stamp_setting_reaches_the_modules(cube):
    assert cube.ok("status data_product.cube_timestamps").endswith("T")


def test_a_data_directory_that_cannot_be_written_fails_the_start_and_leaves_nothing(cube):
    cube.ok("frame DIT store 1")
    cube.ok("frame DIT break 1")
    cube.data.rmdir()
    cube.data.write_text("")
    ok, text = cube.server.command("start")
    assert not ok
    assert text.startswith("acquisition module 1 error - failed to create DIT cube - "), text
    cube.data.unlink()
    cube.data.mkdir()
    assert cube.server.command("ping")[0]
    assert cube.ok("start") == "OK"
    assert cube.ok("wait", timeout=60) == "success"
    files = list(cube.data.glob("*.fits"))
    assert len(files) == 1
    assert check_cube(str(files[0])) == 1


@pytest.mark.parametrize("how", ["abort", "kill"])
def test_an_interrupted_exposure_keeps_a_valid_cube_of_the_planes_so_far(cube, how):
    cube.ok("setup DET.SEQ.DIT 0.15")
    cube.ok("frame DIT store 1")
    cube.ok("frame DIT break 1000")
    cube.ok("start")
    cube.wait_status("transferring")
    time.sleep(1.0)
    if how == "abort":
        assert cube.ok("abort") == "OK"
        cube.wait_status("aborted")
    else:
        match = PID.search(cube.ok("acqinfo 1"))
        assert match
        os.kill(int(match.group(1)), signal.SIGKILL)
        assert cube.ok("wait", timeout=30) == "failure"
        cube.wait_status("failure")
    cube.events.poll(0.5)
    on_disk = sorted(str(p) for p in cube.data.glob("*.fits"))
    assert sorted(cube.new_files()) == on_disk, cube.lines()
    for path in on_disk:
        assert 1 <= check_cube(path) < 1000
    assert cube.server.command("ping")[0]


# A chip of 256 x 256 pixels: frames of 131072 bytes, which do not fill
# whole FITS blocks, so the padding after the planes shows.
CHIP = 256
FRAME_BYTES = CHIP * CHIP * 2
BLOCK = 2880


def cube_layout(path):
    """(data offset, TIMESTAMPS header offset, file size) of a cube."""
    with astropy_fits.open(path) as hdul:
        return hdul.fileinfo(0)["datLoc"], hdul.fileinfo(1)["hdrLoc"], os.path.getsize(path)


# DET.ACQ1.STREAMING: the default (each frame one write), the parallel writer.
@pytest.mark.parametrize("streaming", [None, "-3"], ids=["direct", "parallel"])
def test_a_disk_that_fills_up_in_the_fifth_frame_keeps_a_cube_of_four_planes(launch, tmp_path, streaming):
    # The prototype header takes a few blocks (DET.FRAM.NUMBLOCK 16 of the
    # demo reserves room): the limit falls into the fifth frame for any
    # header of up to 38 blocks.
    limit = 16 * BLOCK + 4 * FRAME_BYTES + FRAME_BYTES // 2
    c = Cube(launch, tmp_path, cfg=chip_cfg(tmp_path, CHIP), preexec_fn=file_size_limit(limit))
    try:
        if streaming:
            c.ok(f"setup DET.ACQ1.STREAMING {streaming}")
        c.ok("setup DET.SEQ.DIT 0.05")
        c.ok("frame DIT store 1")
        c.ok("frame DIT break 8")
        c.expose("failure")
        statuses = [found.group(1) for found in map(STATUS.search, c.lines()) if found]
        assert "success" not in statuses, c.lines()
        # The failure is told with what failed and why.
        alarms = [line for line in c.events.lines if line.startswith("SYS_alarm ")]
        assert any("failed to write to DIT cube - File too large" in line for line in alarms), c.events.lines

        on_disk = sorted(str(p) for p in c.data.glob("*.fits"))
        assert len(on_disk) == 1 and c.new_files() == on_disk, c.lines()
        path = on_disk[0]
        # Header, four whole planes, their padding, then the table of their
        # four rows; the cut-off fifth frame is gone.
        assert check_cube(path) == 4
        check_planes(path)
        data_at, table_at, size = cube_layout(path)
        assert table_at == data_at + -(-4 * FRAME_BYTES // BLOCK) * BLOCK
        assert size <= limit
        # The server goes on, and a cube that fits is written whole.
        os.remove(path)
        c.ok("frame DIT break 2")
        c.expose()
        on_disk = list(c.data.glob("*.fits"))
        assert len(on_disk) == 1 and check_cube(str(on_disk[0])) == 2
    finally:
        c.close()


def test_parallel_writing_gives_the_cube_of_direct_writing(launch, tmp_path):
    c = Cube(launch, tmp_path, cfg=chip_cfg(tmp_path, CHIP))
    try:
        c.ok("setup DET.SEQ.DIT 0.05")
        c.ok("frame DIT store 1")
        c.ok("frame DIT break 5")
        cubes = {}
        for mode in ("0", "-3"):
            c.ok(f"setup DET.ACQ1.STREAMING {mode}")
            c.expose()
            on_disk = list(c.data.glob("*.fits"))
            assert len(on_disk) == 1, on_disk
            path = str(on_disk[0].rename(tmp_path / f"mode{mode}.fits"))
            assert check_cube(path) == 5
            check_planes(path)
            cubes[mode] = path
        assert cube_layout(cubes["0"]) == cube_layout(cubes["-3"])
        with astropy_fits.open(cubes["0"]) as direct, astropy_fits.open(cubes["-3"]) as parallel:
            assert list(direct[0].header) == list(parallel[0].header)
            assert direct[0].header["NAXIS1"] == CHIP and direct[0].header["NAXIS2"] == CHIP
    finally:
        c.close()


def cube_summary(path):
    """NAXIS3, DET.FRAM.MTS and the TIMESTAMPS columns of a cube, read
    without loading its planes."""
    with astropy_fits.open(path, memmap=True) as hdul:
        h = hdul[0].header
        table = hdul["TIMESTAMPS"].data
        return dict(planes=h["NAXIS3"], mts=h["HIERARCH DET FRAM MTS"], slices=[int(v) for v in table["SLICE"]],
                    counters=[int(v) for v in table["FRAMECNT"]], stamps=[float(v) for v in table["TIMESTAMP"]])


def test_a_cube_past_two_gigabytes_continues_in_numbered_files(launch, tmp_path):
    # 8 MiB frames: 255 of them and the header stay below the size limit
    # of 2147480766 bytes, the 256th starts the second file.
    n = 2048
    if shutil.disk_usage(tmp_path).free < 3 * 1024**3:
        pytest.skip("needs 3 GB free in the temporary directory for a 2.2 GB cube")
    c = Cube(launch, tmp_path, cfg=chip_cfg(tmp_path, n))
    try:
        c.ok("setup DET.SEQ.DIT 0")
        c.ok("frame DIT store 1")
        c.ok("frame DIT break 257")
        for large, names in (("F", ["zyn_1.fits", "zyn_2.fits"]), ("T", ["zyn.fits"])):
            c.ok(f"setup DET.FRAM.LRGFILE {large}")
            announced = len(c.new_files())
            c.expose(timeout=600)
            assert sorted(p.name for p in c.data.glob("*.fits")) == names
            assert sorted(os.path.basename(f) for f in c.new_files()[announced:]) == names, c.lines()
            cubes = [cube_summary(str(c.data / name)) for name in names]
            assert [cube["planes"] for cube in cubes] == ([255, 2] if large == "F" else [257])
            for cube in cubes:
                # Each file its own table and its own first time stamp.
                assert cube["slices"] == list(range(cube["planes"]))
                assert cube["mts"] == pytest.approx(cube["stamps"][0])
            # The frame that starts the second file is neither lost nor
            # stored twice.
            counters = [counter for cube in cubes for counter in cube["counters"]]
            assert counters == sorted(set(counters))
            if large == "F":
                fitsverify(str(c.data / names[1]))
            for name in names:
                os.remove(c.data / name)
    finally:
        # Gigabytes: never left behind in the kept temporary directories.
        for path in c.data.glob("*.fits"):
            path.unlink()
        c.close()
