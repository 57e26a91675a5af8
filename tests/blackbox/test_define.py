"""Run-time parameters over the command port: "define" and the FITS header
that "dump" writes from them, with the comments of the server dictionary in
its keyword form or, as the last fall-back, its YAML form (a malformed one
is reported and the server runs on)."""

import os
import shutil

import pytest

import zyndcsclient as zc

# command, success expected, reply (exact)
DEFINE_TEXTS = [
    ("define X 5 ms", True, "OK"),
    ("define   X    5     ms", True, "OK"),
    ('define X "a b"', True, "OK"),
    ('define X "a b" -', True, "OK"),
    # Nothing named X is defined: it is withdrawn already.
    ("define X", True, "OK"),
    ("define X\x01Y 1", False, "invalid character in parameter name <X\\x01Y>"),
    ('define X "a b', False, "invalid parameter value - missing double quote"),
    ("define", False, "missing parameter"),
    ("define " + "N" * 64 + " 1", False, "parameter name is too long"),
]


@pytest.mark.parametrize("command, ok, text", DEFINE_TEXTS, ids=[c[0][:24] for c in DEFINE_TEXTS])
def test_define_replies(server, command, ok, text):
    assert server.command(command) == (ok, text)


@pytest.fixture
def trusted(launch, workdir, empty_cfg):
    """A server on an empty system whose client has logged in."""
    (workdir / "jnrkdd.uus").write_text("tester secret\n")
    srv = launch("-cfg", empty_cfg)
    assert srv.command("login tester secret") == (True, "OK")
    return srv


def header_cards(path):
    """The 80-character cards of a header dump: one card per line, whole
    header blocks."""
    text = path.read_bytes().decode("ascii")
    assert text.endswith("\n")
    cards = text[:-1].split("\n")
    assert all(len(card) == 80 for card in cards)
    assert len(cards) % 36 == 0
    return cards


def card_of(cards, keyword):
    """The card of a hierarchical keyword, or None."""
    prefix = "HIERARCH " + keyword.replace(".", " ") + " "
    found = [card for card in cards if card.startswith(prefix)]
    return found[0] if found else None


def test_dump_needs_login(server, workdir):
    target = workdir / "x.hdr"
    assert server.command(f"dump {target}") == (False, "permission denied - dump requires login")
    assert not target.exists()


def test_defined_parameters_reach_the_dumped_header(trusted, workdir):
    target = workdir / "x.hdr"
    # DET.NDIT is a header keyword of the server dictionary.
    assert trusted.command("define DET.NDIT 7") == (True, "OK")
    assert trusted.command(f"dump {target}") == (True, "OK")
    card = card_of(header_cards(target), "DET.NDIT")
    assert card is not None
    assert card.split("=", 1)[1].split("/")[0].strip() == "7"

    # A count takes no text, whatever format is given; a number made a text
    # by its format takes one, and a quoted value keeps its blank.
    assert trusted.command('define DET.NDIT "a  b"') == (False, "invalid value a  b for DET.NDIT")
    assert trusted.command('define DET.NSAMPPIX%s "a  b"') == (False, "invalid value a  b for DET.NSAMPPIX")
    assert trusted.command('define DET.CHOP.FREQ%s "a  b"') == (True, "OK")
    assert trusted.command(f"dump {target}") == (True, "OK")
    assert "'a  b'" in card_of(header_cards(target), "DET.CHOP.FREQ")

    # "define" without a value removes what it defined.
    assert trusted.command("define DET.NDIT") == (True, "OK")
    assert trusted.command(f"dump {target}") == (True, "OK")
    cards = header_cards(target)
    assert card_of(cards, "DET.NDIT") is None
    assert any(card.startswith("END ") for card in cards)
    assert sorted(p.name for p in workdir.iterdir() if p.name.startswith("x.hdr")) == ["x.hdr"]


def test_dump_into_a_missing_directory_fails(trusted, workdir):
    target = workdir / "nodir" / "x.hdr"
    ok, text = trusted.command(f"dump {target}")
    assert not ok
    assert text == f"failed to open file - cannot create {target}: No such file or directory", text


# ---------------------------------------------------------------------------
# The server dictionary in its YAML form: a copy of the server program in a
# tree whose config directory holds only zyn.did.yaml, so that the first two
# names of the server dictionary are not found.

YAML_DIC = """\
DICTIONARY: YAML test dictionary
MARKER: "(DETi DIDi)"
KEYWORDS:
  - KEYWORD: DET.NDIT
    TYPE: integer
    FORMAT: "%d"
    HEADER: 1
    FLAGS: [setup, status]
    COMMENT: Subintegrations from YAML
"""


@pytest.fixture
def yaml_tree(workdir, monkeypatch):
    """The config directory of a copy of the server program whose
    dictionaries come from there only."""
    tree = workdir / "tree"
    (tree / "bin").mkdir(parents=True)
    (tree / "config").mkdir()
    program = zc.server_program()
    shutil.copy2(program, tree / "bin" / "zyndcs")
    # The program finds its libraries beside its own directory.
    (tree / "lib").symlink_to(os.path.join(os.path.dirname(os.path.realpath(program)), "..", "lib"))
    monkeypatch.setenv("ZYN_BIN_DIR", str(tree / "bin"))
    for variable in ("INTROOT", "KWOROOT"):
        monkeypatch.delenv(variable, raising=False)
    return tree / "config"


def test_yaml_dictionary_is_the_last_fallback_and_describes_header_cards(yaml_tree, launch, workdir, empty_cfg):
    config = yaml_tree
    (config / "zyn.did.yaml").write_text(YAML_DIC)
    (workdir / "jnrkdd.uus").write_text("tester secret\n")
    srv = launch("-v", "1", "-cfg", empty_cfg)
    assert srv.command("login tester secret") == (True, "OK")
    assert "zyndcsSRV: dictionary zyn.did.yaml loaded" in srv.stdout_text()
    assert "ZYN dictionary not loaded" not in srv.stdout_text()

    target = workdir / "x.hdr"
    assert srv.command("define DET.NDIT 7") == (True, "OK")
    assert srv.command(f"dump {target}") == (True, "OK")
    cards = header_cards(target)
    card = card_of(cards, "DET.NDIT")
    assert card is not None and card.split("/", 1)[1].strip() == "Subintegrations from YAML", card


def test_malformed_yaml_dictionary_is_reported_and_the_server_goes_on(yaml_tree, launch, empty_cfg):
    config = yaml_tree
    (config / "zyn.did.yaml").write_text("DICTIONARY: d\nKEYWORDS: [\n")
    srv = launch("-v", "1", "-cfg", empty_cfg)
    assert srv.command("ping") == (True, "OK")
    lines = [line for line in srv.stdout_text().splitlines() if "ZYN dictionary not loaded" in line]
    assert len(lines) == 1, lines
    assert lines[0].startswith("zyndcsSRV: ZYN dictionary not loaded - "), lines
    assert lines[0].endswith("/config/zyn.did.yaml: end of sequence flow not found - line 3"), lines
    assert srv.command("define DET.NDIT 7") == (True, "OK")
