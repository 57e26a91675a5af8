"""A local data path set while the module's frames are transferred
continuously (DET.ACQ1.TRANSFER T), on a system of one simulated
acquisition module whose process keeps frames in the data directory
(test_kept_formats.Kept, single format, no automatic merging): the path
is only noted, STATUS DET.ACQ1.LPATH keeps the path in force, and the next
exposure start takes it for the process and the server together:

- the paths "la" then "lb" set after an exposure: the next exposure keeps,
  finds and lists its frames in "lb", STATUS names "lb" from that start on,
  and the transfer goes on with it (the exposure after does the same) -
  for frames kept one by one and for queue dumps, also with the dump the
  process fills under the last exposure's setup id reaching the receiver
  first (the process's fault hook holds the new setup id until it has
  gone out): no folder holds a frame that no list names, and every listed
  frame is there;
- a path the process refuses at that start fails the start with the
  process's reason, the path in force stays, and the transfer goes on
  (the frames that flow between exposures reach the server): the next
  exposure keeps its frames there;
- a queue dump the process kept before the switch and had under way to
  the receiver as the start stopped it for the switch (the process's
  fault hook holds the dump back until that receiver cancels its
  requests, and the counter reset until the dump has reached a receiver):
  the receiver dropped it, the process hands it over again to the receiver
  that runs on with the new path, and its frames go from the folder they
  were kept in, by their names - no frame is left that no list names."""

import os
import re

import pytest

import zyndcsclient as zc

from test_kept_formats import QUEUE, Kept, kept  # noqa: F401 (kept is a fixture)

FOLDERS = ("kept", "la", "lb")


def lpath(k, folder):
    """STATUS DET.ACQ1.LPATH as it answers the folder `folder` of the data
    directory in force."""
    return f'DET.ACQ1.LPATH "{k.data / folder}"'


def listed_frames(k, name):
    """The frame files the list of exposure `name` names."""
    return [path for entry in k.listed(name) for path in entry[1:]]


def assert_every_frame_listed(k):
    """The frames the folders hold are the frames the lists name."""
    listed = set()
    for lst in k.data.glob("*.lst"):
        listed.update(line.split(" : ", 1)[1] for line in lst.read_text().splitlines() if line.endswith(".frm"))
    held = {str(p) for folder in FOLDERS if (k.data / folder).is_dir() for p in (k.data / folder).glob("*.frm")}
    assert held - listed == set(), "kept frames that no list names"
    assert listed - held == set(), "listed frames that are gone"


def expose_into(k, name, folder):
    """An exposure that succeeds and keeps, finds and lists its frames in
    `folder`, which STATUS then names."""
    answer, _ = k.expose(name)
    assert answer.startswith("success"), answer
    assert k.ok("status DET.ACQ1.LPATH") == lpath(k, folder)
    frames = listed_frames(k, name)
    assert frames, f"{name}: no frame listed"
    assert {os.path.dirname(path) for path in frames} == {str(k.data / folder)}, frames


# What the process keeps (a queue dump, or every DIT frame), and whether
# the dump it fills under the last exposure's setup id goes out first.
SWITCHES = [
    pytest.param(False, False, id="frames kept one by one"),
    pytest.param(True, False, id="queue dumps"),
    pytest.param(True, True, id="queue dumps, the last setup's dump first"),
]


@pytest.mark.parametrize("dump, stale", SWITCHES)
def test_a_path_set_while_frames_flow_is_in_force_from_the_next_start(kept, dump, stale):
    k = kept("single", dump)
    k.merging(False)
    for folder in FOLDERS[1:]:
        (k.data / folder).mkdir()
    k.ok("setup DET.ACQ1.TRANSFER T")
    expose_into(k, "before", "kept")
    k.ok("setup DET.ACQ1.LPATH la")
    k.ok("setup DET.ACQ1.LPATH lb")
    assert k.ok("status DET.ACQ1.LPATH") == lpath(k, "kept")
    if stale:
        k.ok("acqcmd 1 fault hold SetParam")
    expose_into(k, "after", "lb")
    expose_into(k, "again", "lb")
    assert sorted((k.data / "la").iterdir()) == []
    assert_every_frame_listed(k)


def frames_processed(k):
    """The frames the module took since the last exposure start ("info")."""
    return int(re.search(r"  Frames processed: (\d+)", k.ok("info")).group(1))


def test_a_path_refused_at_the_start_fails_it_and_the_transfer_goes_on(kept):
    k = kept("single", False)
    k.merging(False)
    k.ok("setup DET.ACQ1.TRANSFER T")
    expose_into(k, "before", "kept")  # the process runs on from here
    k.ok("setup DET.ACQ1.LPATH none")  # no such folder: noted, not yet sent
    assert k.ok("status DET.ACQ1.LPATH") == lpath(k, "kept")
    answer, _ = k.expose("refused")
    assert answer.endswith(
        "error setting local data path - data path <none> cannot be opened - No such file or directory"), answer
    assert k.ok("status DET.ACQ1.LPATH") == lpath(k, "kept")
    # The receiver runs on between exposures: the frames that flow while
    # no exposure runs reach it (counted from the start on).
    assert zc.wait_until(lambda: frames_processed(k) >= 100, 60), "no frame reached the server"
    expose_into(k, "after", "kept")
    expose_into(k, "again", "kept")
    assert_every_frame_listed(k)


@pytest.fixture
def told(launch, tmp_path):
    """A Kept server of queue dumps (single format) whose output holds its
    module's lines and its process's log lines (the log relay)."""

    def louder(*args, **kwargs):
        args = list(args)
        args[args.index("-v") + 1] = "3"
        return launch(*args, **kwargs)

    k = Kept(louder, tmp_path, "single", True)
    k.ok("setup DET.ACQ1.DEBUG T")
    k.ok("acqproc 1 relaunch", timeout=60)
    yield k
    k.close()


def test_a_dump_kept_before_the_switch_and_handed_over_again_leaves_no_frame_unlisted(told):
    k = told
    k.merging(False)
    (k.data / "lb").mkdir()
    k.ok("setup DET.ACQ1.TRANSFER T")
    # The process, started before any exposure (setup id 0), fills its
    # queue and holds the dump back from the receiver that runs between
    # exposures until that receiver cancels its requests.
    k.ok("acqcmd 1 fault dump late")
    k.ok("acq 1 start")
    assert k.server.wait_output(f"ACQ1:zynpp: queue dump of {QUEUE} frames waits for the cancel"), "no dump held"
    k.ok("setup DET.ACQ1.LPATH lb")
    # The start stops that receiver for the switch: the dump goes out as it
    # cancels, kept in "kept", and comes again to the receiver that runs
    # with "lb", which does not store it (another setup's) and removes its
    # frames where they are. The process makes no frame before that
    # receiver has the dump: the counter reset waits for it.
    k.ok("acqcmd 1 fault hold ResetCnt")
    expose_into(k, "after", "lb")
    assert k.server.wait_output("ACQ1:zynpp: queue dump goes out ahead of the cancel"), "the dump was not under way"
    assert k.server.wait_output(f"zyndcsACQ1: kept frames {k.data / 'kept'}/"), "the dump's frames were not removed"
    assert "ACQ1:zynpp: no queue dump went out" not in k.server.stdout_text(), "the counter reset did not wait"
    assert_every_frame_listed(k)
