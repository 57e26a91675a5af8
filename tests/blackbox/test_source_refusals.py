"""The sources of the server, the gateway and the platform libraries hold no
refusal that stands in for a missing part: the text "not available in this
build" must not come back in any source or header. The scan reads the tree
the build was configured from, so a stale copy cannot hide a new refusal."""

import os

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ROOTS = ("core", "gateway", "platform")
SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")
REFUSAL = "not available in this build"


def _sources():
    for root in ROOTS:
        for folder, _dirs, files in os.walk(os.path.join(SOURCE, root)):
            for name in files:
                if name.endswith(SUFFIXES):
                    yield os.path.join(folder, name)


def _hits(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if REFUSAL in line.lower():
                yield f"{os.path.relpath(path, SOURCE)}:{number}: {line.strip()}"


def test_no_source_refuses_a_missing_part():
    files = list(_sources())
    # Each root must be there: an empty scan would pass for a wrong path.
    for root in ROOTS:
        assert any(os.sep + root + os.sep in f for f in files), f"no sources found under {root}/"
    hits = [hit for path in files for hit in _hits(path)]
    assert not hits, "refusals left in the sources:\n" + "\n".join(hits)


def test_the_scan_finds_the_refusal_text(tmp_path):
    # The scanner itself: a line with the text is reported with its place,
    # in any letter case; a line without it is not.
    sample = tmp_path / "sample.cpp"
    sample.write_text('ok();\nreturn SetErr("Module Not Available In This Build");\n', encoding="utf-8")
    hits = list(_hits(str(sample)))
    assert len(hits) == 1
    assert hits[0].endswith(':2: return SetErr("Module Not Available In This Build");')
