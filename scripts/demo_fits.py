"""The FITS files of the demo's exposure: what one holds (frame number, mean
pixel value) and fitsverify's verdict on it. Standard library only, so the
demo runs on the system Python without numpy or astropy.
"""

import array
import re
import shutil
import subprocess
import sys

BLOCK = 2880
CARD = 80
# BITPIX -> array type code; the item sizes are checked in _pixels().
_TYPECODES = {8: "B", 16: "h", 32: "i", -32: "f", -64: "d"}
_VERDICT = re.compile(r"Verification found (\d+) warning\(s\) and (\d+) error\(s\)")


class FitsError(Exception):
    """A file the demo cannot read as a single-frame FITS file."""


def _header(raw, path):
    """{keyword: value text} of the primary header and the offset of its data.
    HIERARCH keywords are keyed by their words ("DET FRAM NO")."""
    cards = {}
    pos = 0
    while pos + CARD <= len(raw):
        card = raw[pos : pos + CARD].decode("ascii", "replace")
        pos += CARD
        if card.startswith("END "):
            return cards, (pos + BLOCK - 1) // BLOCK * BLOCK
        key, sep, value = card.partition("=")
        if sep:
            name = " ".join(key.replace("HIERARCH", "").split())
            cards[name] = value.split("/")[0].strip().strip("'").strip()
    raise FitsError(f"{path}: no END card in its header")


def _pixels(raw, cards, start, path):
    try:
        bitpix, nx, ny = int(cards["BITPIX"]), int(cards["NAXIS1"]), int(cards["NAXIS2"])
        code = _TYPECODES[bitpix]
    except (KeyError, ValueError) as error:
        raise FitsError(f"{path}: not a 2-D image (missing or bad {error})") from None
    pixels = array.array(code)
    if pixels.itemsize * 8 != abs(bitpix):
        raise FitsError(f"{path}: no {abs(bitpix)}-bit array type on this machine")
    end = start + nx * ny * pixels.itemsize
    if end > len(raw):
        raise FitsError(f"{path}: {len(raw)} bytes, too short for {nx}x{ny} pixels of BITPIX {bitpix}")
    pixels.frombytes(raw[start:end])
    if sys.byteorder == "little" and pixels.itemsize > 1:
        pixels.byteswap()  # FITS pixels are big-endian
    return pixels


def summary(path):
    """(frame number, mean pixel value) of a single-frame FITS file; the mean
    is in physical units (BSCALE and BZERO applied)."""
    with open(path, "rb") as f:
        raw = f.read()
    cards, start = _header(raw, path)
    pixels = _pixels(raw, cards, start, path)
    mean = sum(pixels) / len(pixels) if len(pixels) else 0.0
    mean = mean * float(cards.get("BSCALE", 1.0)) + float(cards.get("BZERO", 0.0))
    return int(cards.get("DET FRAM NO", 0)), mean


def fitsverify_missing():
    """A text naming what is missing, or None when fitsverify can be run."""
    if shutil.which("fitsverify") is None:
        return "fitsverify is not installed (Debian package fitsverify; scripts/setup installs it)"
    return None


def verify(path):
    """(errors, warnings, full report) of `fitsverify -H` (which also checks
    the HIERARCH cards the server writes); errors and warnings are None
    when the report has no verdict line."""
    done = subprocess.run(["fitsverify", "-H", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=False)
    report = done.stdout.decode("latin-1")
    match = _VERDICT.search(report)
    if match is None:
        return None, None, report + f"\n(no verdict line; fitsverify exited with status {done.returncode})\n"
    return int(match.group(2)), int(match.group(1)), report


def verdict(errors, warnings):
    """fitsverify's verdict in a few words."""
    if errors is None:
        return "fitsverify: no verdict"
    return (f"fitsverify: {errors} error{'' if errors == 1 else 's'}, "
            f"{warnings} warning{'' if warnings == 1 else 's'}")
