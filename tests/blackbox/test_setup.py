"""The "setup" command seen from a client: keyword lists applied with the
first unknown keyword reported, a new system configuration while online,
a system configuration that does not load, and setup files named by one
word or by -file. On the demo system: a new system or detector
configuration forgets the sub-frames; a frame type with a keyword of its
own is still set by its number (the configuration's own lines among them);
a new file setting starts the acquisition statistics anew; the converter's
Fowler and invert switches read T, F or an integer of at most 1."""

import os
import re
import shutil

import pytest

import zyndcsclient as zc
from conftest import take_online

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")

SIM_SYSTEM = (
    'DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
    "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\nDET.CLDC1.MAXCLK 4\nDET.CLDC1.MAXDC 4\n"
    "DET.SEQ1.DEVIDX 1\nDET.SEQ1.BOARDID 1\n"
)


def test_unknown_keyword_is_reported_after_the_others_were_applied(launch, workdir):
    config = workdir / "system.cfg"
    config.write_text(SIM_SYSTEM)
    server = launch("-sim", "-cfg", config)
    assert server.command("setup FOO 1 DET.WIN.NX -5 DET.SEQ.WIN.ROT 45") == (
        False, "parameter FOO is not defined")
    assert server.command("setup DET.WIN.NX 64 DET.WIN.STRX 0") == (True, "OK")
    assert server.command("setup DET.READ.CURID 3") == (False, "invalid read-mode id (3)")
    ok, text = server.command('setup DET.WIN.NX "open')
    assert not ok and text, text
    assert server.command("setup " + "K" * 70 + " 1")[0] is False
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def test_new_system_configuration_while_online_ends_loaded(launch, workdir):
    config = workdir / "system.cfg"
    config.write_text(SIM_SYSTEM)
    server = launch("-sim", "-cfg", config)
    assert server.command("online") == (True, "OK")

    bad = workdir / "bad.cfg"
    bad.write_text('DET.DEV1.NAME "sim\n')
    # Both files sit beside the configuration in force: the search path
    # finds them for a client without login.
    ok, text = server.command("setup DET.SYSCFG bad.cfg")
    assert not ok
    assert text.startswith("failed to set DET.SYSCFG - ") and "line 1" in text, text
    assert server.command("state") == (True, "ONLINE")

    other = workdir / "other.cfg"
    other.write_text('DET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
                     "DET.CLDC1.DEVIDX 1\nDET.CLDC1.ROUTE 2\n"
                     "DET.CLDC2.DEVIDX 1\nDET.CLDC2.BOARDID 2\n")
    assert server.command("setup DET.SYSCFG other.cfg") == (True, "OK")
    assert server.command("state") == (True, "LOADED")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def test_setup_file_by_one_word_and_by_file_option(launch, workdir):
    config = workdir / "system.cfg"
    config.write_text(SIM_SYSTEM)
    setup = workdir / "win.sup"
    setup.write_text("DET.WIN.NX 33\nDET.WIN.NY 44\n")
    (workdir / "jnrkdd.uus").write_text("tester secret\n")
    server = launch("-sim", "-cfg", config)
    # A path outside the configuration's directory needs a login.
    assert server.command(f"setup {setup}") == (
        False, f"setup file {setup} outside the configuration path requires login")
    # No word names no file, whoever asks.
    assert server.command("setup") == (False, "no filename specified")
    assert server.command("login tester secret") == (True, "OK")
    assert server.command("setup") == (False, "no filename specified")
    assert server.command(f"setup {setup}") == (True, "OK")
    assert server.command(f"setup -file {setup}") == (True, "OK")
    ok, text = server.command(f"setup {workdir / 'missing.sup'}")
    assert not ok and text, text
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def demo(launch, workdir, extra="", online=True):
    """The demo system with `extra` lines behind its configuration, started
    simulated (and taken online)."""
    for entry in os.listdir(CONFIG):
        if entry.startswith("zyndcsDemo."):
            shutil.copy(os.path.join(CONFIG, entry), workdir / entry)
    config = workdir / "zyndcsDemo.cfg"
    config.write_text(config.read_text() + extra)
    server = launch("-sim", "-cfg", config, env={"INS_ROOT": None, "INS_USER": None})
    return take_online(server) if online else server


@pytest.mark.parametrize("reload", ["DET.SYSCFG zyndcsDemo.cfg", "DET.DETCFG zyndcsDemo.det"])
def test_a_new_configuration_forgets_the_sub_frames(launch, workdir, reload):
    server = demo(launch, workdir, online=False)
    keys = "DET.SUBFRM3.STRX DET.SUBFRM3.NX DET.SUBFRM32.NY"
    assert server.command("setup DET.SUBFRM3.STRX 5 DET.SUBFRM3.NX 10 DET.SUBFRM32.NY 7") == (True, "OK")
    assert server.command(f"status {keys}") == (
        True, "DET.SUBFRM3.STRX 5, DET.SUBFRM3.NX 10, DET.SUBFRM32.NY 7")
    assert server.command(f"setup {reload}") == (True, "OK")
    # Unset: a start of 0 (none), a size of 0.
    assert server.command(f"status {keys}") == (
        True, "DET.SUBFRM3.STRX 0, DET.SUBFRM3.NX 0, DET.SUBFRM32.NY 0")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


# The demo's first frame type (DIT) with a keyword of its own; the demo's
# configuration sets it by number (DET.FRAM1.STORE T, DET.FRAM1.BREAK 3).
OWN_KEYWORD = "DET.FRAM1.PARAM DET.DITF\n"


@pytest.mark.parametrize("base", ["DET.DITF", "DET.FRAM1"])
def test_a_frame_type_with_a_keyword_of_its_own_is_set_by_either_name(launch, workdir, base):
    server = demo(launch, workdir, OWN_KEYWORD)
    # The configuration's lines, applied when the process declared its frames.
    assert server.command("status DET.FRAM1.STORE DET.DITF.BREAK") == (
        True, "DET.FRAM1.STORE T, DET.DITF.BREAK 3")
    assert server.command(f"setup {base}.STORE F {base}.BREAK 5 {base}.WIN.NX 8") == (True, "OK")
    for name in ("DET.DITF", "DET.FRAM1"):
        assert server.command(f"status {name}.STORE {name}.BREAK {name}.WIN.NX") == (
            True, f"{name}.STORE F, {name}.BREAK 5, {name}.WIN.NX 8")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def test_a_new_file_setting_starts_the_statistics_anew(launch, workdir):
    server = demo(launch, workdir)
    timings = re.compile(r"\d+\.\d+ s")
    for setting in ("DET.FRAM.INSTLOCK F", "DET.FRAM.MULTFILE T", "DET.FRAM.SPLIT F", "DET.FRAM.FORMAT single"):
        assert server.command("start") == (True, "OK")
        assert server.command("wait", timeout=60) == (True, "success")
        ok, text = server.command("statistics")
        assert ok and any(float(t[:-2]) > 0 for t in timings.findall(text)), text
        assert server.command(f"setup {setting}") == (True, "OK")
        ok, text = server.command("statistics")
        found = timings.findall(text)
        assert ok and found and all(float(t[:-2]) == 0 for t in found), (setting, text)
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def test_fowler_and_invert_switches(launch, workdir):
    server = demo(launch, workdir)
    rows = [("T", "T"), ("F", "F"), ("1", "T"), ("0", "F"), ("-1", "T"), ("-7", "T"),
            ("2", None), ("1.5", None), ("yes", None)]
    for key in ("DET.ADC.PPFOWLER", "DET.ADC.PPINVERT"):
        for value, state in rows:
            ok, text = server.command(f"setup {key} {value}")
            if state is None:
                assert not ok and "invalid" in text, (key, value, text)
                continue
            assert (ok, text) == (True, "OK"), (key, value)
            shown = key.replace("DET.ADC.", "DET.ADC1.")
            assert server.command(f"status {shown}") == (True, f"{shown} {state}"), (key, value)
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
