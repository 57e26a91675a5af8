"""Numbers a client sends never end the server: every keyword whose value
sizes a header, a buffer, a queue, a burst, a window or a file refuses a
value beyond its limit (with the limit in the text) and takes the limit
itself, after which a header dump is written or refused and the server
answers; a setup file and a system configuration that ask for too many
header blocks are refused; the disk-memory command and the window of a
frame type keep to the same limits; the engineering commands answer an
error for the most negative and most positive int, 0 and -1 in both
profiles, under a sanitizer build that would end the server on a signed
overflow."""

import os
import shutil

import pytest

import zyndcsclient as zc
from test_cldc import NO_INS, demo_copy, online_demo

INT_MAX = 2147483647
INT_MIN = -2147483648
SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PASSWORDS = os.path.join(os.path.abspath(SOURCE), "config", "jnrkdd.uus")  # engineer zyn-demo

# keyword, least, most: the limits docs/keyword-files.md states. A least of
# None leaves the lower end to the keyword's own handler.
HEADER_LIMITS = [
    ("DET.FRAM.NUMBLOCK", None, 1000),
    ("DET.FRAM.EXTBLOCK", None, 1000),
]
MODULE_LIMITS = [
    ("DET.ACQ.SHMBUF", None, 1024),
    ("DET.ACQ1.QUEUE", None, 1024),
    ("DET.ACQ.BURST.NUM", -1000000, 1000000),
    ("DET.ACQ.SIMTIME", None, 3600000),
    ("DET.ACQ.DMSIZE", None, 1048576),
    ("DET.WIN.NX", None, 32768),
    ("DET.WIN.STRY", None, 32768),
    ("DET.ACQ.WIN.NY", None, 32768),
    ("DET.SEQ1.WIN.STRX", None, 32768),
]
# What the limit itself would make real: a disk-memory file of 1 TiB.
NOT_AT_LIMIT = {"DET.ACQ.DMSIZE"}


def refusals(keyword, least, most):
    """The values beyond the limits, with the text each is refused with."""
    cases = [(INT_MAX, most), (most + 1, most)]
    if least is not None:
        cases += [(INT_MIN, least), (least - 1, least)]
    return [(value, f"invalid value {value} for {keyword} ({'at most' if value > 0 else 'at least'} {bound})")
            for value, bound in cases]


def check_limits(server, keyword, least, most, dump_to):
    for value, text in refusals(keyword, least, most):
        assert server.command(f"setup {keyword} {value}") == (False, text), value
        assert server.command("ping") == (True, "OK")
    if keyword not in NOT_AT_LIMIT:
        for value in [most] + ([least] if least is not None else []):
            assert server.command(f"setup {keyword} {value}") == (True, "OK"), value
    # The header dump sizes its header from the settings in force.
    ok, text = server.command(f"dump {dump_to}")
    assert ok or text.startswith("command dump failed"), text
    assert server.command("ping") == (True, "OK")


@pytest.fixture
def engineer(launch, workdir, empty_cfg):
    shutil.copy(PASSWORDS, workdir)
    server = launch("-cfg", empty_cfg)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server


@pytest.mark.parametrize("keyword, least, most", HEADER_LIMITS, ids=[c[0] for c in HEADER_LIMITS])
def test_header_blocks_are_bounded_and_the_dump_takes_the_limit(engineer, workdir, keyword, least, most):
    target = workdir / "x.hdr"
    check_limits(engineer, keyword, least, most, target)
    if keyword == "DET.FRAM.NUMBLOCK":
        # 1000 blocks of 36 cards, one card per line.
        assert target.read_bytes().count(b"\n") == most * 36
        # A value below 1 still selects the configuration's block count.
        assert engineer.command("setup DET.FRAM.NUMBLOCK 0") == (True, "OK")
        assert engineer.command("status DET.FRAM.NUMBLOCK") == (True, "DET.FRAM.NUMBLOCK 16")


def test_numblock_of_a_setup_file_is_bounded(engineer, workdir):
    setup = workdir / "big.sup"
    setup.write_text(f"DET.FRAM.NUMBLOCK {INT_MAX}\n")
    assert engineer.command(f"setup {setup}") == (
        False, f"invalid value {INT_MAX} for DET.FRAM.NUMBLOCK (at most 1000)")
    assert engineer.command("status DET.FRAM.NUMBLOCK") == (True, "DET.FRAM.NUMBLOCK 16")
    assert engineer.command(f"dump {workdir / 'x.hdr'}") == (True, "OK")


@pytest.mark.parametrize("blocks", [1001, INT_MAX])
def test_numblock_of_the_system_configuration_is_bounded(launch, workdir, blocks):
    # The limit itself is taken.
    limit = workdir / "limit.cfg"
    limit.write_text("DET.FRAM.NUMBLOCK 1000\n")
    shutil.copy(PASSWORDS, workdir)
    server = launch("-cfg", limit)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    assert server.command("status DET.FRAM.NUMBLOCK") == (True, "DET.FRAM.NUMBLOCK 1000")
    assert server.command(f"dump {workdir / 'x.hdr'}") == (True, "OK")

    beyond = workdir / "beyond.cfg"
    beyond.write_text(f"DET.FRAM.NUMBLOCK {blocks}\n")
    with pytest.raises(zc.StartError) as failure:
        launch("-cfg", beyond)
    assert failure.value.answer == (
        False, f"system config. error - DET.FRAM.NUMBLOCK: invalid value {blocks} (at most 1000) - line 1")


def test_module_sizes_are_bounded(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    for keyword, least, most in MODULE_LIMITS:
        check_limits(server, keyword, least, most, workdir / "x.hdr")
    # The command that makes a disk-memory extension takes the same limit.
    for size in (1048577, INT_MAX):
        assert server.command(f"diskcreat {size}") == (False, f"invalid size <{size}> (at most 1048576 MB)")
    assert server.command("off") == (True, "OK")


def peak_resident_mb(pid):
    """The peak resident memory of process `pid` so far, in MB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    raise AssertionError(f"no VmHWM for process {pid}")


def test_frame_window_is_bounded(launch, workdir):
    """The window of a frame type sizes the receiver's buffer: refused
    beyond the limit, and an exposure after the refusal takes its frames as
    before."""
    server = online_demo(launch, workdir, NO_INS)
    for window in ("1,1,32769,16", f"1,1,{INT_MAX},{INT_MAX}", f"{INT_MAX},1,16,16"):
        assert server.command(f"frame DIT win {window}") == (
            False, f"invalid window <{window}> (at most 32768 pixels)")
    assert server.command("frame DIT win 32768,32768,0,0") == (True, "OK")
    assert server.command("start") == (True, "OK")
    assert server.command("wait", timeout=60) == (True, "success")
    assert server.command("ping") == (True, "OK")
    # The largest window of a small frame: the process clips it to the
    # frame, and the buffer is no larger than the frame (not 4 GB of a
    # window the frame never fills).
    assert server.command("frame DIT win 1,1,32768,32768") == (True, "OK")
    assert server.command("start") == (True, "OK")
    assert server.command("wait", timeout=60) == (True, "success")
    assert peak_resident_mb(server.pid) < 1024


# ---------------------------------------------------------------------------
# Engineering commands with integer arguments: every extreme answers an
# error text; nothing overflows on the way to it.

EXTREMES = [INT_MIN, INT_MAX, 0, -1]
# command form ({n} is the number), the extremes it takes (a payload of no
# bytes is a request like any other)
ENG_FORMS = [
    ("checkdev {n}", ()),
    ("checkdev -dev {n}", ()),
    ("rdaddr dev{n} 2 0x8200 1", ()),
    ("rdaddr -dev {n} 2 0x8200 1", ()),
    ("rdaddr 2 0x8200 {n}", ()),
    ("wraddr dev{n} 2 0x8200 1", ()),
    ("testaddr 2 0x8200 {n}", ()),
    ("testaddr dev{n} 2 0x8200 1", ()),
    ("ior -dev {n} local 0x10", ()),
    ("iow dev{n} local 0x10 1", ()),
    ("rpc 1 0 5 {n}", (0,)),
    ("rpc dev{n} 1 0 5 4", ()),
    ("rpc 1 0 -NOP {n}", (0,)),
    ("ld dev{n} none.ld", ()),
    ("task dev{n} none.py", ()),
    ("scard {n} 0x4000 2", ()),
    ("scard 1 0x4000 {n}", ()),
    ("scard -module {n} 0x4000 2", ()),
    ("scawr {n} 0x4000 5", ()),
    ("scawr -module {n} 0x4000 5", ()),
]


def loaded_demo(launch, workdir, profile):
    """The demo built up and idle (LOADED, or STANDBY under QOR), with a
    logged-in client."""
    server = launch("-v", "1", "-sim", "-cfg", demo_copy(workdir), env=NO_INS, profile=profile)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines or "SYS_subState Ready" in lines)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server


@pytest.mark.parametrize("profile", ["KWO", "QOR"])
def test_engineering_commands_answer_errors_for_extreme_numbers(launch, workdir, profile):
    server = loaded_demo(launch, workdir, profile)
    for form, taken in ENG_FORMS:
        for n in EXTREMES:
            line = form.format(n=n)
            ok, text = server.command(line)
            if line.startswith("checkdev"):
                # The diagnostic answers its findings as a result.
                assert (ok, text) == (True, "Device: invalid index"), line
            elif n in taken:
                assert ok, (line, text)
            else:
                assert not ok and text, (line, text)
            assert server.command("ping") == (True, "OK"), line
