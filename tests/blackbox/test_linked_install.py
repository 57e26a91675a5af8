"""An installation laid out the way installations switch versions: every
file of config/ moved into config/versions/ and a symbolic link left at its
name, relative for some files and absolute for others. Every shipped
configuration that starts in simulation starts from it (sub-state idle, no
preset error), goes online with its voltage, program, instruction and gain
files read through the links and, where it stores frames, exposes (FITS
files written, checked by fitsverify); "login" takes the password file
through its link; "setup DET.SYSCFG" moves from one configuration to
another and back.

A password file that cannot be read (missing, a link to nothing, a FIFO)
makes "login" answer which file and why, not that the password was wrong;
the server's log says the same, the FIFO is never waited on, and the next
login reads the file again once it is back."""

import os
import shutil

import pytest

import zyndcsclient as zc
from test_exposure import fitsverify

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
LOGIN = "login engineer zyn-demo"  # the demo's account
PASSWORDS = "jnrkdd.uus"

# Each shipped configuration that starts in simulation, and whether it
# stores frames as it is shipped (the others select none).
CONFIGURATIONS = [
    ("zyndcsDemo", True),
    ("zyndcsFull", True),
    ("zyndcsDemoAo", True),
    ("zyndcsDemoCam", False),
    ("zyndcsDemoAsic", False),
    ("zyndcsDemoZyn2", False),
    ("zyndcsDemoDev", False),
]


def linked_installation(base):
    """A copy of config/ under base/config in which every file is a link
    into base/config/versions/, every other one relative; the data root
    beside it. Returns (config folder, data root)."""
    cfg = base / "config"
    versions = cfg / "versions"
    versions.mkdir(parents=True)
    for index, name in enumerate(sorted(os.listdir(CONFIG))):
        shutil.copy(os.path.join(CONFIG, name), versions / name)
        target = f"versions/{name}" if index % 2 else str(versions / name)
        os.symlink(target, cfg / name)
    dataroot = base / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    return cfg, dataroot


def start(launch, cfg, dataroot, name):
    """A simulated server on cfg/<name>.cfg, once it settled after start-up;
    returns it and the sub-state it settled in."""
    server = launch("-v", "1", "-sim", "-cfg", cfg / f"{name}.cfg",
                    env={"DATAROOT": dataroot, "INS_ROOT": None, "INS_USER": None})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines or "SYS_subState error" in lines)
        settled = "idle" if "SYS_subState idle" in events.lines else "error"
    return server, settled


def expose(server, data):
    """One exposure of the shipped frame selection; the FITS files it wrote."""
    with zc.EventClient(server.evt_port) as events:
        assert server.command("start") == (True, "OK")
        assert server.command("wait", 60) == (True, "success")
        events.wait_for(lambda lines: any(line.startswith("EXP1_newFile ") for line in lines))
        written = [line.split(" ", 1)[1] for line in events.lines if line.startswith("EXP1_newFile ")]
    for path in written:
        assert os.path.dirname(path) == str(data), path
        fitsverify(path)
    return written


@pytest.mark.parametrize("name, stores", CONFIGURATIONS, ids=[c[0] for c in CONFIGURATIONS])
def test_every_shipped_configuration_runs_from_linked_files(launch, workdir, name, stores):
    cfg, dataroot = linked_installation(workdir)
    server, settled = start(launch, cfg, dataroot, name)
    assert settled == "idle", server.stdout_text()[-3000:]
    assert "preset error" not in server.stdout_text()
    assert server.command("online", 60) == (True, "OK")
    assert server.command("state") == (True, "ONLINE")
    assert server.command(LOGIN) == (True, "OK")
    if stores:
        assert expose(server, dataroot / "data")
    out = server.stdout_text()
    assert "symbolic link" not in out and "cannot access" not in out, out[-3000:]


def test_a_new_system_configuration_is_read_through_its_link(launch, workdir):
    cfg, dataroot = linked_installation(workdir)
    server, settled = start(launch, cfg, dataroot, "zyndcsDemo")
    assert settled == "idle"
    for name in ("zyndcsFull", "zyndcsDemo"):
        assert server.command(f"setup DET.SYSCFG {name}.cfg", 60) == (True, "OK"), name
        assert server.command("status DET.SYSCFG") == (True, f'DET.SYSCFG "{name}.cfg"')
        assert server.command("online", 60) == (True, "OK"), name
        assert expose(server, dataroot / "data")


# What stands where the password file was, and the reason "login" gives.
UNREADABLE = [
    ("missing", "cannot be read - No such file or directory"),
    ("link to nothing", "cannot be read - No such file or directory"),
    ("FIFO", "is not a regular file"),
]


@pytest.mark.parametrize("kind, reason", UNREADABLE, ids=[u[0] for u in UNREADABLE])
def test_an_unreadable_password_file_is_named_with_its_reason(launch, workdir, kind, reason):
    cfg, dataroot = linked_installation(workdir)
    link = cfg / PASSWORDS
    kept = workdir / "kept.uus"
    shutil.move(cfg / "versions" / PASSWORDS, kept)
    if kind == "missing":
        link.unlink()
    elif kind == "FIFO":
        os.mkfifo(cfg / "versions" / PASSWORDS)
    server, settled = start(launch, cfg, dataroot, "zyndcsDemo")
    assert settled == "idle"

    # The client (not logged in) learns the file by its name; the log
    # names its path.
    expected = f"authentication failed - password file {link} {reason}"
    assert server.command(LOGIN, 10) == (False, f"authentication failed - password file {PASSWORDS} {reason}")
    assert server.command("ping") == (True, "OK")
    ok, log = server.command("catlog")
    assert ok and f"zyndcsSRV: {expected}" in log, log
    # A wrong password is still only that once the file is back.
    if kind == "FIFO":
        os.unlink(cfg / "versions" / PASSWORDS)
    shutil.move(kept, cfg / "versions" / PASSWORDS)
    if kind == "missing":
        os.symlink(f"versions/{PASSWORDS}", link)
    assert server.command("login engineer wrong") == (False, "authentication failed - invalid name or password")
    assert server.command(LOGIN) == (True, "OK")
