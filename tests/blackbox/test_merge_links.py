"""Symbolic links on the way to a merge's files (the demo system in
simulation, a logged-in client, "merge <list>" of a list in the data
directory): an entry that passes a link to a folder outside the data
directory - at the header's folder (where the merged file would go), at the
frames' folder, at a folder further up, at the folder of a queue dump's
pattern - fails the merge with a reason naming the link, and the folder
the link points to is left as it was: no merged file, no temporary file,
nothing changed. The same list merges once those folders are real ones
(the merged file read back with astropy and fitsverify). The data directory
itself may be reached through a link (an installation's data disk): that
link is followed, only those beneath it are refused."""

import shutil
from types import SimpleNamespace

import numpy as np
import pytest

from test_exposure import fitsverify
from test_merge import merging  # noqa: F401 (a fixture)
from test_merge_options import FRAME, GOOD_CARDS, header_bytes, merge

astropy_fits = pytest.importorskip("astropy.io.fits")

LINKS = ("lk", "up")  # <case>/lk -> outside, <case>/up -> outside (<case>/up/in is a real folder behind it)


def write_entry(folder):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "x.hdr").write_bytes(header_bytes(GOOD_CARDS))
    (folder / "x_0.frm").write_bytes(FRAME.tobytes())


def contents(folder):
    """Every file beneath `folder` with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


# Each case's entry: its header and frame lines (below the case's folder of
# the data directory) and what the refusal names (the entry's path, the
# link on it).
LINKED = {
    "header and frames": ("lk/x.hdr", ["lk/x_0.frm"], "lk/x.hdr", "lk"),
    "the merged file's folder": ("lk/x.hdr", ["real/x_0.frm"], "lk/x.hdr", "lk"),
    "the frames' folder": ("real/x.hdr", ["lk/x_0.frm"], "lk/x_0.frm", "lk"),
    "a folder further up": ("up/in/x.hdr", ["up/in/x_0.frm"], "up/in/x.hdr", "up"),
    "a queue dump's pattern": ("real/x.hdr", ["lk/x_*.frm"], "lk", "lk"),
}


def list_text(folder, header, frames):
    return "".join(f"localhost : {folder / name}\n" for name in [header, *frames]) + "!\n"


@pytest.mark.parametrize("root_link", [False, True], ids=["data directory", "data directory through a link"])
def test_an_entry_passing_a_folder_link_is_refused_naming_the_link(merging, tmp_path, root_link):
    base = tmp_path / "m"
    if root_link:
        (base / "disk").mkdir(parents=True)
        (base / "dataroot").symlink_to(base / "disk", target_is_directory=True)
    m = merging(base=base)
    outside = {}
    for n, (case, (header, frames, refused, link)) in enumerate(LINKED.items()):
        folder = m.data / f"case{n}"
        outside[case] = tmp_path / f"outside{n}"
        write_entry(outside[case])
        write_entry(outside[case] / "in")
        write_entry(folder / "real")
        for name in LINKS:
            (folder / name).symlink_to(outside[case], target_is_directory=True)
        before = contents(outside[case])
        listing = SimpleNamespace(list=folder / "l.lst")  # as merge() takes an entry
        listing.list.write_text(list_text(folder, header, frames))

        named = "is a symbolic link" if refused == link else f"{folder / link} is a symbolic link"
        assert merge(m, listing) == ("failed", f"cannot read {folder / refused} - {named}"), case
        assert contents(outside[case]) == before, case

    # The same entries with real folders in place of the links merge.
    befores = {case: contents(place) for case, place in outside.items()}
    for n, case in enumerate(LINKED):
        for name in LINKS:
            (m.data / f"case{n}" / name).unlink()
            shutil.copytree(outside[case], m.data / f"case{n}" / name)
    listing = SimpleNamespace(list=m.data / "all.lst")
    listing.list.write_text("".join(list_text(m.data / f"case{n}", header, frames)
                                    for n, (header, frames, _, _) in enumerate(LINKED.values())))
    assert merge(m, listing) == ("done", "")
    for n, (case, (header, _, _, _)) in enumerate(LINKED.items()):
        merged = str(m.data / f"case{n}" / header).removesuffix(".hdr") + ".fits"
        fitsverify(merged)
        with astropy_fits.open(merged) as hdul:
            np.testing.assert_array_equal(hdul[0].data, FRAME, err_msg=case)
    assert {case: contents(place) for case, place in outside.items()} == befores
    m.delete()
