"""Data cubes end to end: the server in simulation on the bundled
configuration (config/zyndcsDemo.cfg, -sim) with DET.FRAM.FORMAT "cube"
writes all stored frames of a type into one FITS file under
$DATAROOT/data (the frames as planes, a TIMESTAMPS table behind them) and
announces it once. Also: a data directory the server cannot write into,
an abort and a killed acquisition process mid-exposure, and the
time-stamp setting reaching the modules."""

import os
import signal
import time

import numpy as np
import pytest

from test_mef import PID, Mef, fitsverify, pattern

astropy_fits = pytest.importorskip("astropy.io.fits")


class Cube(Mef):
    """A server on the demo system, online, writing data cubes."""

    def __init__(self, launch, tmp_path):
        super().__init__(launch, tmp_path)
        self.ok("setup DET.FRAM.FORMAT cube")


@pytest.fixture
def cube(launch, tmp_path):
    made = Cube(launch, tmp_path)
    yield made
    made.close()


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
    assert cube.ok("start") == "OK"
    assert cube.ok("wait", timeout=60) == "success"
    cube.wait_status("success")
    cube.events.poll(0.2)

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
