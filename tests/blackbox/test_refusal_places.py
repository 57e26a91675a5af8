"""Refusals that name a file, with the installation in folders of 20 to 120
characters and names of 20 to 250 characters.

The simulated demo system runs online from a copy of config/ in a folder
of the given length; a client that is not logged in and a logged-in one
name missing files on every road that reads one (calibration frames, a
voltage file, clock-pattern files, sequencer programs, "ld", "merge").
No reply to the client without login holds any part of the installation's
folder: none of its own components, no 8 characters of the absolute path.
A refusal that fits 255 bytes comes whole, the name as the client gave it
(and, logged in, the whole path); a longer one is cut in the path alone and
keeps the handler's words before it and the reason behind it."""

import os
import shutil
import tempfile

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
LOGIN = "login engineer zyn-demo"  # the demo's account
MOST = 255

# A name as an observer would write one, cut to the length asked for.
NAME_TEXT = "night_2026-12-15_calibration_dark_series_A_chip1_exposure_0.5s_averaged_over_40_frames_v7_" * 3

# (id, command, the whole refusal, the refusal when the path the search
# makes passes 255 characters, the refusal to a client without login when
# it differs). {path}: the file as the server names it (the name given
# without login, else the configuration folder's path to it), {data}: the
# data directory's path to it, {given}: the name given, {n}: the length of
# the configuration folder's path.
NO_SUCH = "No such file or directory"
ROADS = [
    ("dark frame", "setup DET.ACQ1.DARK {given}",
     "failed to set DET.ACQ1.DARK - acquisition module 1 - cannot open FITS file {path} - " + NO_SUCH,
     "failed to set DET.ACQ1.DARK - acquisition module 1 - file name is too long ({n} characters, at most 255)",
     None),
    ("flat field", "setup DET.ACQ1.FLAT {given}",
     "failed to set DET.ACQ1.FLAT - acquisition module 1 - cannot open FITS file {path} - " + NO_SUCH,
     "failed to set DET.ACQ1.FLAT - acquisition module 1 - file name is too long ({n} characters, at most 255)",
     None),
    ("voltage file", "setup DET.CLDC1.FILE {given}",
     "failed to set DET.CLDC1.FILE - cannot access voltage file <{path}>",
     "failed to set DET.CLDC1.FILE - file path is too long ({n} characters, at most 255)", None),
    ("clock-pattern keyword", "setup DET.SEQ1.CLKFILE {given}",
     "failed to set DET.SEQ1.CLKFILE - sequencer module 1 - {path}: cannot open - " + NO_SUCH,
     "failed to set DET.SEQ1.CLKFILE - file path is too long ({n} characters, at most 255)", None),
    ("ldclk", "ldclk 1 {given}",
     "sequencer module 1 - {path}: cannot open - " + NO_SUCH,
     "file path is too long ({n} characters, at most 255)", None),
    ("ldseq", "ldseq {given}",
     "sequencer module 1 - {given} - cannot open {path}: " + NO_SUCH,
     "sequencer module 1 - filename is too long", None),
    ("program keyword", "setup DET.SEQ1.PRGFILE {given}",
     "failed to set DET.SEQ1.PRGFILE - sequencer module 1 - {given} - cannot open {path}: " + NO_SUCH,
     "failed to set DET.SEQ1.PRGFILE - file path is too long ({n} characters, at most 255)", None),
    ("ld", "ld dev1 {given}",
     "unable to open file <{given}> - " + NO_SUCH, None,
     "permission denied - ld requires login"),
    ("merge", "merge {given}",
     "invalid list file <{data}> - " + NO_SUCH, None,
     "merge {given} is no file the server wrote"),
]
EXTENSIONS = {"dark frame": ".fits", "flat field": ".fits", "voltage file": ".v", "clock-pattern keyword": ".clk",
              "ldclk": ".clk", "ldseq": ".seq", "program keyword": ".seq", "ld": ".bin", "merge": ".lst"}
FOLDER_LENGTHS = [20, 60, 95, 120]
NAME_LENGTHS = [20, 60, 100, 150, 200, 250]


def name_of(length, extension):
    return NAME_TEXT[:length - len(extension)] + extension


def expected(road, given, folder, data, anonymous):
    """The whole refusal the road gives for `given`."""
    _, _, whole, too_long, anonymous_text = road
    if anonymous and anonymous_text is not None:
        return anonymous_text.format(given=given)
    path = os.path.join(folder, given)
    if too_long is not None and len(path) > MOST:
        return too_long.format(n=len(path))
    return whole.format(path=given if anonymous else path, data=os.path.join(data, given), given=given)


def pieces_of(folder):
    """What a reply must not hold of `folder`: its components of four or
    more characters, and every eight characters of it."""
    pieces = {part for part in folder.split("/") if len(part) >= 4}
    pieces.update(folder[i:i + 8] for i in range(len(folder) - 7))
    return pieces


def installation_of_length(base, length):
    """config/ copied into a folder beneath `base` whose absolute path has
    `length` characters (a filler no name holds makes up the rest)."""
    filler = ("QRST" * 40)[:max(length - len(base) - 1, 1)]
    folder = os.path.join(base, filler)
    shutil.copytree(CONFIG, folder)
    return folder


@pytest.mark.parametrize("length", FOLDER_LENGTHS)
def test_a_refusal_naming_a_file_hides_the_installation_and_keeps_its_reason(launch, length):
    base = tempfile.mkdtemp(prefix="zynQ")
    try:
        folder = installation_of_length(base, length)
        data = os.path.join(base, "dataroot", "data")
        os.makedirs(data)
        server = launch("-v", "1", "-sim", "-cfg", os.path.join(folder, "zyndcsDemo.cfg"),
                        env={"DATAROOT": os.path.dirname(data), "INS_ROOT": None, "INS_USER": None})
        with zc.EventClient(server.evt_port) as events:
            events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online", 60) == (True, "OK")
        anonymous, trusted = server.client(), server.client()
        assert trusted.request(LOGIN) == (True, "OK")
        hidden = pieces_of(folder)

        for road in ROADS:
            for name_length in NAME_LENGTHS:
                given = name_of(name_length, EXTENSIONS[road[0]])
                command = road[1].format(given=given)
                for client, is_anonymous in ((anonymous, True), (trusted, False)):
                    case = f"{road[0]}, name of {name_length}, {'without' if is_anonymous else 'with'} login"
                    ok, text = client.request(command, 60)
                    assert not ok, case
                    if is_anonymous:
                        shown = sorted(piece for piece in hidden if piece in text)
                        assert not shown, f"{case}: {shown} in {text!r}"
                    whole = expected(road, given, folder, data, is_anonymous)
                    if len(whole.encode()) <= MOST:
                        assert text == whole, case
                        continue
                    # Cut in the path: the words before it and the reason
                    # behind it stay.
                    start = min(at for at in (whole.find(folder), whole.find(data), whole.find(given[:8])) if at >= 0)
                    before, after = whole[:start], whole[whole.rindex(given[-8:]) + 8:]
                    assert len(text.encode()) <= MOST, case
                    assert "..." in text and text.startswith(before) and text.endswith(after), f"{case}: {text!r}"
        server.stop()
    finally:
        shutil.rmtree(base)
