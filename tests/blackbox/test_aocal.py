"""The AO gain calibration end to end: "expdrv select aocal" on the AO demo
system (config/zyndcsDemoAo.cfg) in simulation, with the simulated
acquisition process standing in for the AO camera ($ZYNPP_SIM_AO): its
frames of type 4 show, per quadrant, the gain that the head's high voltage
gives, and that detector reaches gain 10 and gain 1000 a little above the
voltages the demo configures. A sequence has to find those voltages: it
corrects them within the loop limit, hands them to the next setup
(DET.AO1.QUAD<q>.HVCAL2/HVCAL3), creates the target file and appends to the
log file; a second sequence updates the target file and keeps its comments
and the keywords of other cameras; with one image per point the sequence
ends as failed with the points that missed the precision."""

import os
import shutil
import socket
import threading

import pytest

import zyndcsclient as zc
from conftest import take_online

INIT, SUCCESS, FAILURE = "\n<INIT!>\n", "\n<SUCCESS!>\n", "\n<FAILURE!>\n"

# No instrument environment: the password file comes from the configuration.
NO_INS = {"INS_ROOT": None, "INS_USER": None}
QUADS = (1, 2, 3, 4)
INSTALLED = "AO GAIN CALIBRATION - exposure driver installed\n"
# Slopes near the inverse of the simulated detector's gain slope at each
# point (V per unit of gain), one per point: the number ending a driver key
# is part of its name, never taken for a detector index. Precision 2 %.
CONVERGING = "MAXLOOP 8 SKIPTIME 0 HVSTY2 0.04 HVSTY3 0.00013 HVPRC 2"


class Feedback:
    """The driver's feedback channel: one peer on 127.0.0.1, all it writes."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.chunks = []
        threading.Thread(target=self._collect, daemon=True).start()

    def _collect(self):
        try:
            peer, _ = self.sock.accept()
            with peer:
                for chunk in iter(lambda: peer.recv(65536), b""):
                    self.chunks.append(chunk)
        except OSError:
            pass

    def text(self):
        return b"".join(list(self.chunks)).decode()

    def wait_text(self, predicate, timeout=60):
        assert zc.wait_until(lambda: predicate(self.text()), timeout=timeout), repr(self.text())
        return self.text()

    def close(self):
        self.sock.close()


def true_v2(q):
    return 3.0 + 0.05 * q


def true_v3(q):
    return 4.0 + 0.04 * q


def config_dir():
    source = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    return os.path.join(os.path.abspath(source), "config")


class AoRig:
    """The AO demo online with the camera model, a feedback listener and
    the driver selected."""

    def __init__(self, launch, workdir):
        for entry in os.listdir(config_dir()):
            if entry.startswith("zyndcsDemoAo.") or entry == "jnrkdd.uus":
                shutil.copy(os.path.join(config_dir(), entry), workdir / entry)
        # One integration result (type 4, "INT") per exposure.
        text = (workdir / "zyndcsDemoAo.cfg").read_text()
        for old, new in (("DET.FRAM1.NAME      DIT", "DET.FRAM1.NAME      INT"),
                         ("DET.FRAM1.BREAK     3", "DET.FRAM1.BREAK     1")):
            assert old in text
            text = text.replace(old, new)
        (workdir / "zyndcsAoCal.cfg").write_text(text)
        (workdir / "dataroot" / "data").mkdir(parents=True)
        port_file = workdir / "aocal.port"
        env = dict(NO_INS, ZYNPP_SIM_AO=str(port_file), DATAROOT=str(workdir / "dataroot"))
        self.server = launch("-v", "1", "-sim", "-cfg", workdir / "zyndcsAoCal.cfg", env=env)
        port_file.write_text(str(self.server.cmd_port))
        take_online(self.server)
        self.fb = Feedback()
        self.target = workdir / "aogain.cfg"
        self.log = workdir / "aogain.log"
        # The feedback host and the driver's target and log files are a
        # logged-in client's to name.
        self.ok("login engineer zyn-demo")
        self.ok(f"setup DET.EXP.DRVFB 127.0.0.1:{self.fb.port}")
        self.ok("expdrv select aocal")
        self.fb.wait_text(lambda t: t == INSTALLED)

    def ok(self, command):
        ok, text = self.server.command(command)
        assert ok, f"{command}: {text}"
        return text

    def status(self, key):
        reply = self.ok(f"status {key}")
        assert reply.startswith(key + " "), reply
        return reply[len(key) + 1:].strip('"')

    def run(self, config):
        """One sequence: its feedback from the start mark to the end mark."""
        before = len(self.fb.text())
        self.ok(f"expdrv config {config}")
        self.ok("expdrv start")
        with self.server.client() as waiter:
            waiter.send("expdrv wait")
            answer = waiter.reply(timeout=300)
        text = self.fb.wait_text(lambda t: t[before:].endswith((SUCCESS, FAILURE)), timeout=60)[before:]
        assert text.startswith(INIT), text
        # The parked "expdrv wait" is answered with the sequence's outcome.
        assert answer == (True, "success" if text.endswith(SUCCESS) else "failure"), answer
        return text

    def close(self):
        self.fb.close()
        assert self.server.command("exit") == (True, "OK")
        assert self.server.wait() == 0


@pytest.fixture
def rig(launch, workdir):
    made = AoRig(launch, workdir)
    yield made
    made.close()


def test_a_sequence_finds_the_detector_voltages_and_writes_target_and_log(rig):
    rig.ok("setup DET.FRAM.NAMING auto")
    text = rig.run(f"{CONVERGING} TARGET {rig.target} LOG {rig.log} COMMENT first")
    assert text.endswith(SUCCESS), text
    for line in ("recording bias image\n", "recording gain x1 image\n", "recording gain x10 images\n",
                 "recording gain x1000 images\n", "voltage compensation\n", "calibration sequence completed\n",
                 "creating target file\n", "terminating calibration sequence\n"):
        assert line in text, line
    assert "precision not reached" not in text

    # The next setup took the voltages the detector needs, not the ones the
    # demo started from, and the saved settings came back.
    found = {}
    for q in QUADS:
        v2 = float(rig.status(f"DET.AO1.QUAD{q}.HVCAL2"))
        v3 = float(rig.status(f"DET.AO1.QUAD{q}.HVCAL3"))
        assert abs(v2 - true_v2(q)) < 0.02 and abs(v3 - true_v3(q)) < 0.006, (q, v2, v3)
        found[q] = (v2, v3)
    assert rig.status("DET.FRAM.NAMING") == "auto"
    assert rig.status("DET.EXP.DRVSTAT") == "success"

    lines = rig.target.read_text().split("\n")
    assert lines[0] == "#" * 77 and lines[12] == "# AO-ZYN Gain Calibration File"
    assert lines[-3:] == ["#", "# --- oOo ---", ""]
    for q in QUADS:
        assert f"DET.AO1.QUAD{q}.HVCAL2 {found[q][0]:.3f};" in lines
        assert f"DET.AO1.QUAD{q}.HVCAL3 {found[q][1]:.3f};" in lines
    log = rig.log.read_text().splitlines()
    assert len(log) == 2 and log[0].startswith("TimeStamp, COMMENT, QUADRANT"), log
    assert '"first"' in log[1]

    # A second sequence starts from the calibrated voltages and updates the
    # file in place: comment lines, comments behind values and the keywords
    # of another camera stay as they are.
    with open(rig.target, "a") as out:
        out.write("# DET.AO1.QUAD2.HVCAL2 1.000; a comment line\n")
        out.write("DET.AO2.QUAD1.HVCAL2 9.999; # another camera\n")
    rig.target.write_text(rig.target.read_text().replace(
        f"DET.AO1.QUAD1.HVCAL2 {found[1][0]:.3f};", "DET.AO1.QUAD1.HVCAL2 0.000; # tuned by hand"))
    text = rig.run(f"TARGET {rig.target} LOG {rig.log} COMMENT second")
    assert text.endswith(SUCCESS), text
    assert "updating target file\n" in text
    v2 = float(rig.status("DET.AO1.QUAD1.HVCAL2"))
    updated = rig.target.read_text().split("\n")
    assert f"DET.AO1.QUAD1.HVCAL2 {v2:.3f}; # tuned by hand" in updated
    assert "# DET.AO1.QUAD2.HVCAL2 1.000; a comment line" in updated
    assert "DET.AO2.QUAD1.HVCAL2 9.999; # another camera" in updated
    assert sum(line.startswith("DET.AO1.QUAD1.HVCAL2") for line in updated) == 1
    log = rig.log.read_text().splitlines()
    assert len(log) == 3 and '"second"' in log[2] and not log[2].startswith("TimeStamp"), log


def test_one_image_per_point_fails_with_the_points_that_missed(rig):
    text = rig.run("MAXLOOP 1 SKIPTIME 0 HVPRC 2")
    assert text.endswith(FAILURE), text
    for line in ("gain x10 precision not reached!\n", "gain x1000 precision not reached!\n",
                 "setting gain back to x1\n"):
        assert line in text, line
    assert "voltage compensation" not in text
    assert rig.status("DET.EXP.DRVMSG") == "precision not reached - gain x10 gain x1000"
    assert rig.status("DET.EXP.DRVSTAT") == "failure"
    # Nothing of the failed sequence reached the setup.
    for q in QUADS:
        assert float(rig.status(f"DET.AO1.QUAD{q}.HVCAL2")) == pytest.approx(3.0)
    assert rig.server.command("ping")[0]


def test_a_client_without_login_names_target_and_log_where_they_are_written(launch, workdir):
    """The driver's target and log are judged where the driver writes
    them: with the server working in its data directory a plain log name
    (under ./MISC) lands there and is taken without login; a plain target
    name lands beside the configuration, the installation's, and is
    refused, as is a name that leads out."""
    cfg = workdir / "cfg"
    cfg.mkdir()
    data = workdir / "dataroot" / "data"
    data.mkdir(parents=True)
    for entry in os.listdir(config_dir()):
        if entry.startswith("zyndcsDemoAo.") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(config_dir(), entry), cfg / entry)
    env = dict(NO_INS, ZYNPP_SIM_AO=str(workdir / "aocal.port"), DATAROOT=str(workdir / "dataroot"))
    server = launch("-v", "1", "-sim", "-cfg", cfg / "zyndcsDemoAo.cfg", cwd=str(data), env=env)
    take_online(server)
    before = sorted(os.listdir(cfg))
    with server.client() as anonymous:
        assert anonymous.request("expdrv select aocal") == (True, "OK")
        assert anonymous.request("expdrv config LOG cal.log") == (True, "OK")
        assert anonymous.request("expdrv config TARGET gain.cfg") == (
            False, "TARGET gain.cfg outside the data directory")
        assert anonymous.request("expdrv config TARGET ../gain.cfg") == (
            False, "TARGET ../gain.cfg outside the data directory")
        assert server.command("status DET.EXP.DRVNAME")[0]
    assert sorted(os.listdir(cfg)) == before
    assert not (workdir / "MISC").exists()
