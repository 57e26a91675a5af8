"""The clock/bias commands seen from outside, on the simulated demo system:
a board whose conversion offset (DET.CLDC1.CVOFF) differs from the
simulator's fails its telemetry check until it is calibrated; the
calibration errors and the voltages are saved by logged-in clients only,
the saved voltage file keeps the demo file's comments and loads again; and a
telemetry error that the simulator puts on one channel (ZYN_SIM_TELERR)
fails the check on exactly that output. A conversion gain, a voltage or a
time that is no finite number (NaN, an infinity, beyond double) is refused
and nothing changes, while a gain word that is no number at all still gives
the default."""

import os
import re
import shutil

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
PASSWORDS = "jnrkdd.uus"  # the demo's login: engineer zyn-demo
NO_INS = {"INS_ROOT": None, "INS_USER": None}


def demo_copy(workdir):
    """The demo configuration, its files and its password file, in a
    directory of the test."""
    for name in os.listdir(CONFIG):
        if name.startswith("zyndcsDemo.") or name == PASSWORDS:
            shutil.copy(os.path.join(CONFIG, name), workdir / name)
    return workdir / "zyndcsDemo.cfg"


def online_demo(launch, workdir, env):
    server = launch("-v", "1", "-sim", "-cfg", demo_copy(workdir), env=env)
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    return server


def numbers(text):
    return [float(x) for x in re.findall(r"-?\d+\.\d+", text)]


def test_calibration_mends_a_conversion_offset_and_the_files_are_saved(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    assert server.command("setup DET.CLDC1.CVOFF 0.05 DET.CLDC1.DACTIME 0 DET.CLDC1.MARGIN 0.02") == (True, "OK")
    assert server.command("cldc 1 default") == (True, "OK")
    ok, reply = server.command("cldc 1 check")
    assert not ok
    assert reply.startswith("CLDC module 1 - CLK1 LEVEL0 telemetry out of range, TEL="), reply

    assert server.command("cldc 1 calibrate") == (True, "OK")
    assert server.command("cldc 1 check") == (True, "OK")
    ok, reply = server.command("tel dc 2")
    assert ok, reply
    measured, set_value = numbers(reply)
    assert abs(measured - 3.3) <= 0.003 and set_value == 3.3, reply

    # Both files are written where the client says: logged-in clients only.
    for word in ("sv", "sverr"):
        assert server.command(f"{word} out.v") == (False, f"permission denied - {word} requires login")
    assert not (workdir / "out.v").exists()
    assert server.command("login engineer zyn-demo") == (True, "OK")

    assert server.command("sverr cal.sup") == (True, "OK")
    errors = (workdir / "cal.sup").read_text()
    match = re.search(r"^DET\.CLDC1\.DCERR2 +(-?\d+\.\d+);$", errors, re.M)
    assert match, errors
    assert abs(float(match.group(1)) + 0.050) <= 0.003, errors

    assert server.command("sv saved.v") == (True, "OK")
    saved = (workdir / "saved.v").read_text()
    assert "# zyndcsDemo.v - voltage configuration of the simulated demo detector" in saved
    assert re.search(r"^DET\.CLDC\.DC2 +3\.300;", saved, re.M), saved
    assert server.command("setup DET.CLDC1.FILE saved.v") == (True, "OK")
    assert server.command("cldc 1 check") == (True, "OK")

    assert server.command("sv") == (False, "missing file name")
    assert server.command("sv 2 other.v") == (False, "CLDC module index out of range [1,1]")
    assert server.command("state") == (True, "ONLINE")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def test_a_telemetry_error_on_one_channel_fails_the_check_on_that_output(launch, workdir):
    # DAC channel 5 drives the high level of clock 3.
    server = online_demo(launch, workdir, dict(NO_INS, ZYN_SIM_TELERR="5:0.3"))
    assert server.command("setup DET.CLDC1.DACTIME 0 DET.CLDC1.MARGIN 0.02") == (True, "OK")
    assert server.command("cldc 1 default") == (True, "OK")
    ok, reply = server.command("cldc 1 check")
    assert not ok
    assert reply.startswith("CLDC module 1 - CLK3 LEVEL1 telemetry out of range, TEL="), reply
    measured, set_value = numbers(reply.split("TEL=", 1)[1])
    assert abs(measured - set_value - 0.3) <= 0.003, reply
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


# A conversion gain divides every DAC conversion: a number no finite double
# holds is refused and the gain kept, for one module and for all of them;
# "default", no value and a word that is no number at all give the default.
NOT_FINITE = ["nan", "inf", "-inf", "NaN", "Infinity", "1e999"]
GAIN_DEFAULTS = [("cvg1 default", "1.2590"), ("cvg1", "1.2590"), ("cvg1 abc", "1.2590"), ("cvg2 -", "1.0760")]
# Other values that set gains, voltages and times, refused when not finite
# (the text with {} for the value), and the read-back that shows nothing
# changed.
OTHER_FLOATS = [
    ("setup DET.CLDC1.CVG1 {}", "failed to set DET.CLDC1.CVG1 - invalid parameter value", "status DET.CLDC1.CVG1"),
    ("setup DET.CLDC1.DC2 {}", "failed to set DET.CLDC1.DC2 - invalid parameter value", "vget 1"),
    ("setup DET.SEQ1.DIT {}", "invalid value {} for DET.SEQ1.DIT", "status DET.SEQ1.DIT"),
    ("dacchan 1 0 {}", "invalid voltage - not a finite number", "vget 1"),
]


def test_a_conversion_gain_that_is_no_finite_number_is_refused(launch, workdir):
    server = online_demo(launch, workdir, NO_INS)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    assert server.command("cldc 1 cvg1 2.5") == (True, "OK")
    assert server.command("cldc cvg2 0.5") == (True, "OK")
    kept = "DET.CLDC1.CVG1 2.5000, DET.CLDC1.CVG2 0.5000"
    assert server.command("status DET.CLDC1.CVG1 DET.CLDC1.CVG2") == (True, kept)
    for word in NOT_FINITE:
        for command in (f"cldc 1 cvg1 {word}", f"cldc cvg2 {word}", f"cldc -module 1 cvg2 {word}"):
            assert server.command(command) == (
                False, f"invalid conversion gain factor <{word}> - not a finite number"), command
        assert server.command("status DET.CLDC1.CVG1 DET.CLDC1.CVG2") == (True, kept), word

    for args, gain in GAIN_DEFAULTS:
        keyword = "DET.CLDC1." + args.split()[0].upper()
        assert server.command(f"setup {keyword} 2.0") == (True, "OK")
        assert server.command(f"cldc 1 {args}") == (True, "OK"), args
        assert server.command(f"status {keyword}") == (True, f"{keyword} {gain}"), args

    for command, refusal, read_back in OTHER_FLOATS:
        before = server.command(read_back)
        for word in NOT_FINITE:
            assert server.command(command.format(word)) == (False, refusal.format(word)), command
            assert server.command(read_back) == before, (command, word)
