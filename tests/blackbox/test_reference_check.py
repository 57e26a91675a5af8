"""The hardware reference check when going online: the identity a system
configuration expects (numbers of devices and boards, the interface's
serial number and revision, each board's type, version, revision and three
serial numbers) against what the interface and its board tree report.

On a second-generation link (the stand-in front-end server zynbFe2Sim) the
reference as "boardinfo" writes it lets the system go online, and each
value changed alone is refused by name with what was expected and what was
found; the system stays LOADED. "-nocheck" skips the check. On a simulated
link only the numbers of devices and boards are compared."""

import pytest

# The reference of the stand-in's system below, as "boardinfo" gives it.
REFERENCE = {
    "DET.NUMDEV": "1",
    "DET.DEV1.SERNO": '"000000000000"',
    "DET.DEV1.REV": '"0.0.0"',
    "DET.DEV1.BOARDS": "1",
    "DET.DEV1.BOARD1.TYPE": '"SEQCB"',
    "DET.DEV1.BOARD1.VERSION": "0",
    "DET.DEV1.BOARD1.REV": '"5.10.1"',
    "DET.DEV1.BOARD1.SERNO": '"00011234ABCD"',
    "DET.DEV1.BOARD1.TRANS": '"0001EDCB5432"',
    "DET.DEV1.BOARD1.BCKPL": '"B000A98F1076"',
}

# keyword changed, its value, the refusal ("" : the system goes online)
CHANGES = [
    (None, None, ""),
    ("DET.NUMDEV", "2", "wrong number of devices (exp. 2, got 1)"),
    ("DET.DEV1.BOARDS", "2", "device 1 wrong number of boards (exp. 2, got 1)"),
    ("DET.DEV1.REV", '"1.2.3"', "device 1 wrong revision (exp. 1.2.3, got 0.0.0)"),
    ("DET.DEV1.SERNO", '"0000000000AB"', "device 1 wrong serial number (exp. 0000000000AB, got 000000000000)"),
    ("DET.DEV1.BOARD1.TYPE", '"ADC32"', "device 1 board 1 wrong type (exp. ADC32, got SEQCB)"),
    ("DET.DEV1.BOARD1.VERSION", "3", "device 1 board 1 wrong version (exp. 3, got 0)"),
    ("DET.DEV1.BOARD1.REV", '"7.2.0"', "device 1 board 1 wrong revision (exp. 7.2.0, got 5.10.1)"),
    ("DET.DEV1.BOARD1.SERNO", '"00021234ABCD"',
     "device 1 board 1 wrong serial no (exp. 00021234ABCD, got 00011234ABCD)"),
    ("DET.DEV1.BOARD1.TRANS", '"0002EDCB5432"',
     "device 1 board 1 wrong trans.-board (exp. 0002EDCB5432, got 0001EDCB5432)"),
    ("DET.DEV1.BOARD1.BCKPL", '"B000A98F1077"',
     "device 1 board 1 wrong backplane (exp. B000A98F1077, got B000A98F1076)"),
]


def system_cfg(workdir, device_lines, reference):
    lines = device_lines + ["DET.CLDC1.DEVIDX 1", "DET.CLDC1.ROUTE 2"]
    lines += [f"{key} {value}" for key, value in reference.items()]
    path = workdir / "system.cfg"
    path.write_text("\n".join(lines) + "\n")
    return path


def zyn2_lines(port):
    return [f'DET.DEV1.NAME "127.0.0.1:{port}"', "DET.DEV1.TYPE zyn2"]


@pytest.mark.parametrize("key, value, refusal", CHANGES, ids=[c[0] or "as-found" for c in CHANGES])
def test_each_reference_value_is_compared(launch, workdir, fe2_sim, key, value, refusal):
    fe = fe2_sim()
    reference = dict(REFERENCE)
    if key is not None:
        reference[key] = value
    server = launch("-cfg", system_cfg(workdir, zyn2_lines(fe.port), reference))
    if not refusal:
        assert server.command("online") == (True, "OK")
        return
    assert server.command("online") == (False, "reference check failed - " + refusal)
    assert server.command("state") == (True, "LOADED")
    assert server.command("ping") == (True, "OK")


def test_no_check_goes_online_whatever_the_reference_says(launch, workdir, fe2_sim):
    fe = fe2_sim()
    reference = dict(REFERENCE, **{"DET.NUMDEV": "2", "DET.DEV1.BOARD1.REV": '"7.2.0"'})
    server = launch("-nocheck", "-cfg", system_cfg(workdir, zyn2_lines(fe.port), reference))
    assert server.command("online") == (True, "OK")


@pytest.mark.parametrize("reference, refusal", [
    ({"DET.NUMDEV": "1", "DET.DEV1.BOARDS": "1", "DET.DEV1.SERNO": '"FFFFFFFFFFFF"', "DET.DEV1.REV": '"9.9.9"',
      "DET.DEV1.BOARD1.REV": '"9.9.9"', "DET.DEV1.BOARD1.SERNO": '"FFFFFFFFFFFF"'}, ""),
    ({"DET.NUMDEV": "1", "DET.DEV1.BOARDS": "2"}, "device 1 wrong number of boards (exp. 2, got 1)"),
    ({"DET.NUMDEV": "2"}, "wrong number of devices (exp. 2, got 1)"),
], ids=["identity-not-compared", "boards", "devices"])
def test_a_simulated_link_is_checked_for_its_numbers_only(launch, workdir, reference, refusal):
    config = system_cfg(workdir, ['DET.DEV1.NAME "sim"', "DET.DEV1.TYPE zyn"], reference)
    server = launch("-sim", "-cfg", config)
    expected = (True, "OK") if not refusal else (False, "reference check failed - " + refusal)
    assert server.command("online") == expected
