"""The dictionary identification cards of the FITS header, read from a
header dump ("dump"): when the server dictionary's text holds the marker
"(DETi DIDi)", every loaded dictionary gets a DET.DID<n> card in load order;
without it only the dictionary named "OXU-KWO-DIC.ZYNDCS" gives a single
DET.DID card. The marker counts in the keyword form and in the YAML form of
the server dictionary, and only in the server dictionary: a marker in a
dictionary loaded with -ld changes nothing. The server program runs from a
copy whose config directory holds only the dictionaries of the case."""

import pytest

from test_define import card_of, header_cards, yaml_tree  # noqa: F401  (yaml_tree is a fixture)

MARKER = "(DETi DIDi)"


def keyword_dic(title, version, marker):
    lines = [f'DICTIONARY "{title}"', f'VERSION "{version}"']
    if marker:
        lines.append(f'MARKER "{MARKER}"')
    lines += ["KEYWORD DET.DIDi", "TYPE string", "HEADER 1", "FLAGS status", 'COMMENT "Dictionary name and version"']
    return "\n".join(lines) + "\n"


def yaml_dic(title, marker):
    lines = [f"DICTIONARY: {title}"]
    if marker:
        lines.append(f'MARKER: "{MARKER}"')
    lines += ["KEYWORDS:", "  - KEYWORD: DET.DIDi", "    TYPE: string", "    HEADER: 1",
              "    COMMENT: Dictionary name and version"]
    return "\n".join(lines) + "\n"


# case, files of the config directory, -ld dictionaries, expected cards
# (keyword -> value) of the DET.DID family.
CASES = [
    ("keyword-form-with-marker",
     {"OXU-KWO-DIC.ZYNDCS": keyword_dic("server", "1.6", True), "extra.did": keyword_dic("extra", "2.0", False)},
     ["extra.did"],
     {"DET.DID1": "OXU-KWO-DIC.ZYNDCS-1.6", "DET.DID2": "extra.did-2.0"}),
    ("keyword-form-without-marker",
     {"OXU-KWO-DIC.ZYNDCS": keyword_dic("server", "1.6", False), "extra.did": keyword_dic("extra", "2.0", False)},
     ["extra.did"],
     {"DET.DID": "OXU-KWO-DIC.ZYNDCS-1.6"}),
    ("yaml-form-with-marker",
     {"zyn.did.yaml": yaml_dic("server", True), "extra.did": keyword_dic("extra", "2.0", False)},
     ["extra.did"],
     {"DET.DID1": "zyn.did.yaml", "DET.DID2": "extra.did-2.0"}),
    # Not the server dictionary's marker; and a server dictionary of another
    # name gives no single card.
    ("marker-only-in-an-extra-dictionary",
     {"zyn.did.yaml": yaml_dic("server", False), "extra.did": keyword_dic("extra", "2.0", True)},
     ["extra.did"],
     {}),
]


def did_cards(cards):
    """keyword -> value of the DET.DID cards of a dump."""
    found = {}
    for card in cards:
        if not card.startswith("HIERARCH DET DID"):
            continue
        key, rest = card[len("HIERARCH "):].split("=", 1)
        value = rest.split("/", 1)[0].strip()
        assert value.startswith("'") and value.endswith("'"), card
        found[key.strip().replace(" ", ".")] = value[1:-1].strip()
    return found


@pytest.mark.parametrize("case, files, extra, expected", CASES, ids=[c[0] for c in CASES])
def test_dictionary_identification_cards(yaml_tree, launch, workdir, empty_cfg, case, files, extra, expected):  # noqa: F811
    for name, text in files.items():
        (yaml_tree / name).write_text(text)
    (workdir / "jnrkdd.uus").write_text("tester secret\n")
    options = []
    for name in extra:
        options += ["-ld", name]
    srv = launch("-v", "1", *options, "-cfg", empty_cfg)
    assert "ZYN dictionary not loaded" not in srv.stdout_text()
    assert srv.command("login tester secret") == (True, "OK")
    target = workdir / "x.hdr"
    assert srv.command(f"dump {target}") == (True, "OK")
    cards = header_cards(target)
    assert did_cards(cards) == expected
    assert card_of(cards, "DET.SYSCFG") is not None  # the dump is a whole header
