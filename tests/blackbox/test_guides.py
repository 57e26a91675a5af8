"""The folder guides kept true by scripts/check-guides:
- the source tree the build was configured from passes: every source file is
  named in a README.md of its folder or a folder above, and every file a guide
  names exists;
- on small trees of the test's own, walked as a source tarball and listed by
  git as a checkout, the check fails for a source file no guide of its folder
  or above names (a sibling folder's guide does not count), for a name of a
  file that does not exist and for a pattern that matches nothing; it passes
  for a bare name, a path or a pattern in the file's own guide or a parent's,
  a script without an extension under sim/, and a mention of a neighbouring
  folder's file;
- each failure line names the file and the guide to update, and the exit code
  is 1 (2 for a source folder that is not there)."""

import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-guides")

# A tree that passes: guides at two levels, a bare name, a path, a pattern,
# a script without an extension, a cross-folder mention, a non-source file.
GOOD_TREE = {
    "README.md": "# top\n",
    "lib/README.md": "- `src/a.cpp`, `inc/a.h`\n- `b*.cpp`: the b family\n- calls `tool/run.py`\n",
    "lib/src/a.cpp": "",
    "lib/src/b1.cpp": "",
    "lib/src/b2.cpp": "",
    "lib/inc/a.h": "",
    "lib/CMakeLists.txt": "",
    "tool/README.md": "- `run.py`\n",
    "tool/run.py": "",
    "sim/README.md": "- `helper`: a script\n",
    "sim/helper": "#!/bin/sh\n",
    "sim/CMakeLists.txt": "",
}

# Each case: what it changes in GOOD_TREE (None removes a file), and the
# lines the failure must hold (empty: the tree passes).
CASES = [
    ("good tree", {}, []),
    ("new source without a line", {"lib/src/c.cpp": ""},
     ["lib/src/c.cpp: named in no guide of its folder or a folder above; add a line for it to lib/README.md"]),
    ("named only by a sibling folder's guide", {"tool/README.md": "- `run.py`, `x.cpp`\n", "lib/src/x.cpp": ""},
     ["lib/src/x.cpp: named in no guide"]),
    ("folder without any guide", {"new/d.c": ""},
     ["new/d.c: named in no guide of its folder or a folder above; add a line for it to a new guide new/README.md"]),
    ("script without extension under sim/", {"sim/other": "#!/bin/sh\n"},
     ["sim/other: named in no guide"]),
    ("guide names a removed file", {"lib/inc/a.h": None},
     ["lib/README.md: names `inc/a.h`, which matches no file in the tree; correct or remove that name in lib/README.md"]),
    ("pattern that matches nothing", {"tool/README.md": "- `run.py`, `zz*.cpp`\n"},
     ["tool/README.md: names `zz*.cpp`, which matches no file in the tree"]),
    ("pattern stays within one name", {"lib/README.md": "- `src/a.cpp`, `inc/a.h`, `b1.cpp`, `b2.cpp`, `lib/*.cpp`\n"},
     ["lib/README.md: names `lib/*.cpp`, which matches no file in the tree"]),
]


def _run(root):
    return subprocess.run([sys.executable, CHECK, str(root)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=120)


def _make_tree(root, changes):
    files = dict(GOOD_TREE)
    files.update(changes)
    for path, text in files.items():
        if text is None:
            continue
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text, encoding="utf-8")


def _as_checkout(root):
    if shutil.which("git") is None:
        pytest.skip("git is not installed")
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    # Build folders are ignored in a checkout, as in the project's own .gitignore.
    (root / ".gitignore").write_text("/build-*/\n", encoding="utf-8")


def test_the_source_tree_passes():
    result = _run(SOURCE)
    assert result.returncode == 0, result.stdout
    assert "source files are named in a guide" in result.stdout


@pytest.mark.parametrize("mode", ["walk", "git"])
@pytest.mark.parametrize("name,changes,expected", CASES, ids=[c[0] for c in CASES])
def test_the_check_on_small_trees(tmp_path, mode, name, changes, expected):
    root = tmp_path / "tree"
    _make_tree(root, changes)
    if mode == "git":
        _as_checkout(root)
    # A build folder is no source in either mode.
    (root / "build-x").mkdir()
    (root / "build-x" / "gen.cpp").write_text("", encoding="utf-8")
    result = _run(root)
    if not expected:
        assert result.returncode == 0, f"{name}: {result.stdout}"
        return
    assert result.returncode == 1, f"{name}: {result.stdout}"
    lines = result.stdout.splitlines()
    for want in expected:
        assert any(line.startswith(want) for line in lines), f"{name}: no line starting {want!r} in:\n{result.stdout}"
    # One line per fault, then the count: nothing else is reported.
    assert len(lines) == len(expected) + 1, result.stdout


def test_a_missing_source_folder_is_an_error(tmp_path):
    result = _run(tmp_path / "absent")
    assert result.returncode == 2
    assert "absent: not a folder" in result.stdout
