"""The files a sequencer program pulls in are judged like the program: a
program of the installation (found on the configuration search path) that
INCLUDEs a file lying in the data directory - by its absolute name, or
through a link placed beside the program - runs that file's SCRIPT block
only for a logged-in client; a client without login is refused with a text
naming the included file, and no script program starts. An INCLUDE of
another installation file runs its script for every client.

The installation is a copy of config/ in the test's own directory, run as
the README shows (the working directory holds config/ and bin/), so the
data directory is its ./data."""

import os
import shutil

import pytest

import zyndcsclient as zc

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
LOGIN = "login engineer zyn-demo"  # the demo's account
REFUSAL = "permission denied - SCRIPT block of a program named by {what} requires login - it lies in the data directory"


def script_program(marker):
    """A program file whose SCRIPT block leaves a line in `marker` when it runs."""
    return ("SCRIPT !python\n"
            f"open({str(marker)!r}, 'a').write('ran\\n')\n"
            "result('Runs', 3)\n"
            "SCRIPT_END\n"
            "EXEC 1 $Runs\n")


# How the program on the configuration path names the file with the script:
# the INCLUDE operand ({data}: the data directory's real path), a link put
# beside the program (name -> target), the name the refusal gives the file
# (None: the installation's own file, which runs for every client).
INCLUDES = [
    pytest.param("{data}/client.seq", None, "client.seq", id="absolute name in the data directory"),
    pytest.param("linked.seq", ("linked.seq", "{data}/client.seq"), "linked.seq",
                 id="link beside the program into the data directory"),
    pytest.param("installed.seq", None, None, id="installation file"),
]


@pytest.mark.parametrize("operand, link, refused", INCLUDES)
def test_an_included_script_runs_without_login_only_from_the_installation(launch, workdir, operand, link,
                                                                          refused):
    root = workdir / "site"
    root.mkdir()
    shutil.copytree(CONFIG, root / "config")
    (root / "bin").mkdir()
    data = root / "data"
    data.mkdir()
    marker = workdir / "ran.txt"
    real_data = os.path.realpath(data)
    (data / "client.seq").write_text(script_program(marker))
    (root / "config" / "installed.seq").write_text(script_program(marker))
    if link is not None:
        os.symlink(link[1].format(data=real_data), root / "config" / link[0])
    (root / "config" / "main.seq").write_text(f"INCLUDE {operand.format(data=real_data)}\nRETURN\n")

    server = launch("-v", "1", "-sim", "-cfg", "config/zyndcsDemo.cfg", cwd=str(root),
                    env={"DATAROOT": None, "INS_ROOT": None, "INS_USER": None})
    anon = server.client()
    trusted = server.client()
    assert trusted.request(LOGIN) == (True, "OK")
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert anon.request("online", timeout=60) == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)

    for command, what in (("ldseq 1 main.seq", "ldseq"), ("setup DET.SEQ1.PRGFILE main.seq", "DET.SEQ1.PRGFILE")):
        if marker.exists():
            marker.unlink()
        ok, text = anon.request(command, timeout=60)
        if refused is None:
            assert ok, f"{command}: {text}"
            assert marker.read_text() == "ran\n", command
            continue
        assert not ok, f"{command}: {text}"
        assert text.endswith(f" - {refused} - " + REFUSAL.format(what=what)), f"{command}: {text}"
        assert not marker.exists(), f"{command}: the script ran"
        ok, text = trusted.request(command, timeout=60)
        assert ok, f"logged in {command}: {text}"
        assert marker.read_text() == "ran\n", f"logged in {command}"
    assert anon.request("state") == (True, "ONLINE")
