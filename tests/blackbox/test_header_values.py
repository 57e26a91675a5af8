"""Setup values in the notation their keyword reads, against the real server
on the demo system (config/zyndcsDemo.cfg, -sim, DATAROOT a temporary
directory):

- an integer family read in any notation takes decimal, hexadecimal and
  binary values: the sequencer's trigger mode set as 0x200 reads back as 512
  and its register holds 0x200; a plain integer keeps to decimal digits;
- an origin longer than one header card reaches every file format whole,
  in CONTINUE cards that fitsverify passes and astropy reads back, also
  through the file merger; one longer than its field is refused naming the
  limit and nothing is cut;
- an origin that ends with '&' (or '&&', or holds one where its first card
  ends, or a quote doubled across that boundary) reads back whole in
  astropy and in CFITSIO from every file format and from merged files;
- a voltage file name longer than a board takes gets the board's own
  "filename is too long"; another file keyword keeps the length rule's text."""

import os
import subprocess

import pytest

import zyndcsclient as zc
from test_data_files import Demo, check_frames, fitsverify
from test_merge import NEW_FILE, merging  # noqa: F401  (merging is a fixture)

astropy_fits = pytest.importorskip("astropy.io.fits")

# The sequencer of the demo: route 5,2; its trigger-mode register.
TRIGMODE_REGISTER = "rdaddr 5 2 0xE006 1"


@pytest.fixture
def demo(launch, tmp_path):
    made = []

    def _make():
        made.append(Demo(launch, tmp_path))
        return made[-1]

    yield _make
    for d in made:
        d.close()


# setup pairs, the reply, then (status request, its answer) and the trigger
# mode register's word after it (None: not looked at).
NOTATIONS = [
    ("DET.SEQ.TRIGMODE 0x200", "OK", ("DET.SEQ.TRIGMODE", "512"), "0x00000200"),
    ("DET.SEQ1.TRIGMODE 0x2", "OK", ("DET.SEQ1.TRIGMODE", "2"), "0x00000002"),
    ("DET.SEQ1.TRIGMODE 0b1", "OK", ("DET.SEQ1.TRIGMODE", "1"), "0x00000200"),  # shutter
    ("DET.SEQ.TRIGMODE 0", "OK", ("DET.SEQ.TRIGMODE", "0"), "0x00000000"),
    ("DET.SEQ.TRIGMODE 0x2G", "invalid value 0x2G for DET.SEQ.TRIGMODE", ("DET.SEQ.TRIGMODE", "0"), "0x00000000"),
    ("DET.DEV1.CHAN1.BITS 0x10", "OK", None, None),
    ("DET.FRAM.NUMBLOCK 0x2", "invalid value 0x2 for DET.FRAM.NUMBLOCK", None, None),
    ("DET.FRAM.NUMBLOCK 2", "OK", ("DET.FRAM.NUMBLOCK", "2"), None),
]


def test_integers_in_the_notations_their_keyword_reads(demo):
    d = demo()
    for pairs, reply, status, register in NOTATIONS:
        ok, text = d.server.command(f"setup {pairs}")
        assert (ok, text) == (reply == "OK", reply), pairs
        if status is not None:
            key, value = status
            assert d.ok(f"status {key}") == f"{key} {value}", pairs
        if register is not None:
            assert d.ok(TRIGMODE_REGISTER) == f"result:\n{register} ", pairs


# An origin of two cards (75 characters), a quote where the first piece ends.
ORIGIN = "Far Hills Observatory, " + "x" * 42 + "'s dome NE"
FORMATS = ["single", "extension", "cube", "cube-ext"]


def primary_origins(path):
    """The ORIGIN of every header of `path` that has one, as astropy reads it."""
    with astropy_fits.open(path) as hdul:
        return [hdu.header["ORIGIN"] for hdu in hdul if "ORIGIN" in hdu.header]


@pytest.mark.parametrize("fmt", FORMATS)
def test_a_long_origin_reaches_every_file_format_whole(demo, fmt):
    assert len(ORIGIN) == 75
    d = demo()
    d.ok("frame DIT store 1")
    d.ok("frame DIT break 2")
    d.ok(f"setup DET.FRAM.FORMAT {fmt} DET.FRAM.ORIGIN \"{ORIGIN}\"")
    assert d.ok("status DET.FRAM.ORIGIN") == f'DET.FRAM.ORIGIN "{ORIGIN}"'
    files = d.expose()
    assert files
    if fmt == "single":
        check_frames(files)
    for path in files:
        fitsverify(path)
        assert primary_origins(path)[:1] == [ORIGIN], path


# Origins that end with '&': astropy takes a last piece's '&' for the mark
# of a continuation, CFITSIO keeps it when no CONTINUE card follows.
SITE = "Far Hills Observatory, dome NE, telescope 2, instrument port 3, bay"  # 67 characters
AMPERSAND_ORIGINS = {
    "fits one card": SITE + "&",
    "one past its card": SITE + " A&",
    "ends in &&": SITE + " R&D&&",
    "& where the first card ends": SITE[:66] + "&B&",
    "quote across the card boundary": SITE[:66] + "'&",
}
# The reader that shows CFITSIO's view (built where CFITSIO is installed).
CFITSIO_READER = os.path.join(zc.bin_dir(), "zynFitsLongStr")


def cfitsio_origins(path):
    """The ORIGIN of every header of `path` that has one, as CFITSIO reads it."""
    run = subprocess.run([CFITSIO_READER, str(path), "ORIGIN"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return [line for line in run.stdout.split("\n")[:-1] if line != "<missing>"]


def check_origin(path, origin):
    fitsverify(path)
    assert primary_origins(path)[:1] == [origin], path
    if os.access(CFITSIO_READER, os.X_OK):
        assert cfitsio_origins(path)[:1] == [origin], path


def test_the_ampersand_origins_sit_where_they_should():
    """The cases are what their names say: the first takes one card, the
    others two (68 columns between the quotes fit one card, a quote takes
    two; the first of two cards holds 67 and the '&' of a continuation)."""
    widths = {what: len(origin) + origin.count("'") for what, origin in AMPERSAND_ORIGINS.items()}
    assert widths["fits one card"] == 68
    assert all(68 < n <= 79 for what, n in widths.items() if what != "fits one card"), widths
    assert AMPERSAND_ORIGINS["& where the first card ends"][66] == "&"
    assert AMPERSAND_ORIGINS["quote across the card boundary"][66] == "'"


@pytest.mark.parametrize("fmt", FORMATS)
def test_an_origin_ending_in_an_ampersand_reads_back_whole(demo, fmt):
    d = demo()
    d.ok("frame DIT store 1")
    d.ok("frame DIT break 2")
    d.ok(f"setup DET.FRAM.FORMAT {fmt}")
    for what, origin in AMPERSAND_ORIGINS.items():
        d.ok(f'setup DET.FRAM.ORIGIN "{origin}"')
        files = d.expose()
        assert files, what
        for path in files:
            check_origin(path, origin)


def test_an_origin_longer_than_its_field_is_refused_not_cut(demo):
    d = demo()
    d.ok("setup DET.FRAM.ORIGIN short")
    for key in ("DET.FRAM.ORIGIN", "DET.ORIGIN", "ORIGIN"):
        ok, text = d.server.command(f"setup {key} {'o' * 80}")
        assert (ok, text) == (False, f"value of {key} is too long (80 characters, at most 79)")
    assert d.ok("status DET.FRAM.ORIGIN") == 'DET.FRAM.ORIGIN "short"'
    d.ok(f"setup DET.ORIGIN {'o' * 79}")
    assert d.ok("status DET.FRAM.ORIGIN") == f'DET.FRAM.ORIGIN "{"o" * 79}"'


@pytest.mark.parametrize("origin", [ORIGIN, AMPERSAND_ORIGINS["ends in &&"]], ids=["quote", "ampersands"])
def test_merged_files_keep_a_long_origin_whole(merging, origin):
    m = merging()
    m.ok(f"setup DET.MERGE.AUTO T DET.FRAM.ORIGIN \"{origin}\"")
    m.expose()
    headers = sorted(m.data.glob("*.hdr"))
    assert headers, list(m.data.iterdir())
    merged = [str(h.with_suffix(".fits")) for h in headers]
    m.wait_lines(NEW_FILE, lambda files: all((f,) in files for f in merged))
    for path in merged:
        check_origin(path, origin)
        assert len(primary_origins(path)) == 1, path
    m.delete()


# A file name over the 255 characters of a file road: the voltage file's
# board answers for its own keyword, the length rule for the others.
LONG_NAMES = [
    ("DET.CLDC1.FILE", "v" * 256, "failed to set DET.CLDC1.FILE - filename is too long"),
    ("DET.CLDC1.FILE", "/" + "v" * 300, "failed to set DET.CLDC1.FILE - filename is too long"),
    ("DET.SEQ1.PRGFILE", "p" * 256, "DET.SEQ1.PRGFILE - name is too long (256 characters, at most 255)"),
    ("DET.CLDC1.INITFILE", "i" * 256, "DET.CLDC1.INITFILE - name is too long (256 characters, at most 255)"),
]


def test_a_board_file_name_over_its_limit_gets_the_boards_text(demo):
    d = demo()
    before = d.ok("status DET.CLDC1.FILE")
    for key, name, text in LONG_NAMES:
        assert d.server.command(f"setup {key} {name}") == (False, text), key
    assert d.ok("status DET.CLDC1.FILE") == before
