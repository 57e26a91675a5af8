"""The frame transfer of the acquisition module switched off (DET.ACQ1.TRANSFER
F) while an exposure runs, on the demo system in simulation (three DIT
frames, one file each): the module's receiver takes the exposure to its end.
An exposure that wrote every file its setup asked for ends a plain "success"
- the answer of "wait", DET.EXP.STATUS, and no alarm; only one with files
missing (ended early by "end") says that the transfer was switched off, with
the files it wrote. The acquisition process holds its frames back (its fault
hook "frames off") until the switch and the end are in, so that each case
meets the exposure at the same point on every run."""

import pytest

from test_exposure import exposures  # noqa: F401 (a fixture)

FRAMES = 3
SWITCHED_OFF = "transfer switched off before the exposure ended"


@pytest.mark.parametrize("off, end", [
    (True, False),
    (True, True),
    (False, True),
], ids=["switched off before the first frame", "switched off, then ended before the last frame",
        "left on, ended before the last frame"])
def test_success_exactly_when_every_file_was_written(exposures, off, end):  # noqa: F811
    e = exposures()
    e.store_frames(FRAMES)
    e.ok("setup DET.ACQ1.TRANSFER T")  # the demo leaves it off between exposures
    e.ok("acqcmd 1 fault frames off")
    assert e.ok("start") == "OK"
    if off:
        e.ok("setup DET.ACQ1.TRANSFER F")
    if end:
        e.ok("end")
    e.ok("acqcmd 1 fault frames on")
    answer = e.ok("wait", timeout=60)

    files = len(list(e.data.glob("*.fits")))
    if end:
        assert 0 < files < FRAMES
    else:
        assert files == FRAMES
    status = "success"
    if off and files < FRAMES:
        status += f" - {SWITCHED_OFF} - {files} {'file' if files == 1 else 'files'} written"
    assert answer == status
    assert e.ok("status DET.EXP.STATUS") == f'DET.EXP.STATUS "{status}"'

    # The exposure's last lines went out before those of the status command.
    def ended(lines):
        final = [i for i, line in enumerate(lines) if line == "EXP1_status success"]
        return final and any(line.startswith("SYS_subState") for line in lines[final[-1]:])
    e.events.wait_for(ended, 30)
    alarms = [line for line in e.events.lines if line.startswith("SYS_alarm ") and SWITCHED_OFF in line]
    assert alarms == ([f"SYS_alarm {status[len('success - '):]}"] if status != "success" else []), alarms
