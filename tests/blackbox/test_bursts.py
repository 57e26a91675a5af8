"""Bursts seen from a client, on the demo system (config/zyndcsDemo.cfg,
-sim, one file per frame): a burst taken by the burst program or inside the
normal process ends the exposure once its frames are in, whatever the
requested count of the stored type (three DIT frames on the demo), and
every frame of the burst is either a file or counted in DET.ACQ1.LOST.
The simulated process drops chosen frames of the burst (its fault "drop"):
before the first stored one, in the middle and right before the last; the
burst program, which takes its frames as fast as it can, may drop more of
them by itself."""

import os

import pytest

from test_mef import config_dir

astropy_fits = pytest.importorskip("astropy.io.fits")

# Cycles of the burst the process drops (its last one it always keeps).
DROPS = {"drop 0 2": [0, 1], "drop 9 3": [9, 10, 11], "drop 16 3": [16, 17, 18]}


def ok(server, command, timeout=None):
    done, text = server.command(command, timeout)
    assert done, f"{command}: {text}"
    return text


@pytest.mark.parametrize("burst,drops", [
    pytest.param(20, list(DROPS), id="burst program"),
    pytest.param(-20, list(DROPS), id="inside the process"),
    pytest.param(-1, [], id="one frame inside the process"),
])
def test_a_burst_ends_and_every_frame_is_stored_or_counted_lost(launch, tmp_path, burst, drops):
    data = tmp_path / "dataroot" / "data"
    data.mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                    env={"DATAROOT": str(data.parent), "INS_ROOT": None})
    ok(server, "online", timeout=60)
    ok(server, f"setup DET.ACQ1.BURST.NUM {burst}")
    for drop in drops:
        assert ok(server, f"acqcmd 1 fault {drop}") == " 1: OK"
    assert ok(server, "start") == "OK"
    assert ok(server, "wait", timeout=30).startswith("success")

    lost = int(ok(server, "status DET.ACQ1.LOST").split()[-1])
    numbers = sorted(astropy_fits.getheader(str(path))["HIERARCH DET FRAM NO"] for path in data.glob("*.fits"))
    assert len(numbers) + lost == abs(burst), (numbers, lost)
    dropped = {cycle + 1 for drop in drops for cycle in DROPS[drop]}
    assert not dropped & set(numbers), numbers
    assert len(numbers) + len(dropped) <= abs(burst)
    # The server goes on: the next burst accounts for every frame too.
    for path in data.glob("*.fits"):
        path.unlink()
    assert ok(server, "start") == "OK"
    assert ok(server, "wait", timeout=30).startswith("success")
    lost = int(ok(server, "status DET.ACQ1.LOST").split()[-1])
    assert len(list(data.glob("*.fits"))) + lost == abs(burst)
