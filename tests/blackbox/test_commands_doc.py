"""docs/commands.md against the running server: the document that
scripts/commands-doc writes from the server's "help" answers must be the one
in the tree, and every word "help" lists must have its section in it."""

import difflib
import os
import runpy
import types

import pytest

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DOC = os.path.join(SOURCE, "docs", "commands.md")
MAX_DIFF_LINES = 80


def _load_generator():
    # The script has no .py suffix, so it is run by path; its functions are
    # used through its namespace (its main part runs only as "__main__").
    path = os.path.join(SOURCE, "scripts", "commands-doc")
    return types.SimpleNamespace(**runpy.run_path(path, run_name="commands_doc"))


generator = _load_generator()


@pytest.fixture
def document():
    with open(DOC, encoding="utf-8") as f:
        return f.read()


@pytest.fixture
def kwo(launch):
    return generator.gather(launch(*generator.SERVER_ARGS))


@pytest.fixture
def qor(launch):
    return generator.gather(launch(*generator.SERVER_ARGS, profile=generator.QOR))


def test_document_is_what_the_server_answers(document, kwo, qor):
    expected = generator.render(kwo, qor)
    if document != expected:
        diff = list(difflib.unified_diff(document.splitlines(), expected.splitlines(), "docs/commands.md",
                                         "server's help", lineterm=""))
        shown = "\n".join(diff[:MAX_DIFF_LINES])
        more = f"\n... {len(diff) - MAX_DIFF_LINES} more diff lines" if len(diff) > MAX_DIFF_LINES else ""
        pytest.fail(f"docs/commands.md is out of date; regenerate with: {generator.REGENERATE}\n{shown}{more}")


def test_every_listed_word_has_a_section(document, kwo, qor):
    headings = {line for line in document.splitlines() if line.startswith("### ")}
    listed = generator.words_of(kwo[0]) + generator.words_of(qor[0])
    assert len(listed) > 40, f"help lists too few words: {kwo[0]!r}"
    missing = sorted({word for word in listed if f"### `{word}`" not in headings})
    assert not missing, f"docs/commands.md has no section for {missing}; regenerate with: {generator.REGENERATE}"
