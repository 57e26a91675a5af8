"""Run-time parameters over the command port: "define" and the FITS header
that "dump" writes from them."""

import pytest

# command, success expected, reply (exact)
DEFINE_TEXTS = [
    ("define X 5 ms", True, "OK"),
    ("define   X    5     ms", True, "OK"),
    ('define X "a b"', True, "OK"),
    ('define X "a b" -', True, "OK"),
    ("define X", True, "OK"),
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

    # A quoted value keeps its blank.
    assert trusted.command('define DET.NDIT "a  b"') == (True, "OK")
    assert trusted.command(f"dump {target}") == (True, "OK")
    assert "'a  b'" in card_of(header_cards(target), "DET.NDIT")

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
    assert text == "failed to open file - No such file or directory", text
