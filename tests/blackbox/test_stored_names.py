"""Stored file names as the server reads them later, with the installation
(a copy of the demo configuration) in a folder of its own and the server
working in another.

- DET.CLDC1.INITFILE named by plain name, by a client with or without
  login, is the installation's voltage file: STATUS names the path the
  configuration search found, the system goes online and the board's
  outputs switch on; a file of the same name in the server's working folder
  (here an empty one, which no board takes) is not the one read, and without
  it nothing is missing.
- A calibration frame (DARK, FLAT, BPIXMASK) a client without login named
  beside the configuration is uploaded again at the relaunch that `off` and
  `online` make: a new version the installation renamed over it is the one
  uploaded (checked by the bytes the simulated process received); a link to
  a file outside the configuration renamed over it is refused, nothing is
  uploaded, and the log ring says so at the default verbose level with the
  reason behind " - "."""

import os
import shutil

import numpy
import pytest

import zyndcsclient as zc
from test_acq_uploads import fnv

fits = pytest.importorskip("astropy.io.fits")

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def installation(workdir):
    """The demo configuration copied into workdir/inst; the folder the
    server works in, workdir/run; returns both."""
    inst, run = workdir / "inst", workdir / "run"
    inst.mkdir()
    run.mkdir()
    for entry in os.listdir(CONFIG):
        if entry.startswith("zyndcsDemo.") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(CONFIG, entry), inst / entry)
    return inst, run


def started(launch, workdir, *options):
    inst, run = installation(workdir)
    server = launch(*options, "-sim", "-cfg", inst / "zyndcsDemo.cfg", cwd=str(run))
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    return server, inst, run


def logged_in(server):
    client = server.client()
    assert client.request("login engineer zyn-demo") == (True, "OK")
    return client


@pytest.mark.parametrize("login", [False, True], ids=["without login", "logged in"])
@pytest.mark.parametrize("beside", [False, True], ids=["nothing in the working folder", "a namesake there"])
def test_an_initial_voltage_file_named_by_plain_name_is_the_installations(launch, workdir, login, beside):
    server, inst, run = started(launch, workdir, "-v", "1")
    if beside:
        (run / "zyndcsDemo.v").write_text("")  # a voltage file the boards refuse
    client = logged_in(server) if login else server.client()
    try:
        assert client.request("setup DET.CLDC1.INITFILE zyndcsDemo.v") == (True, "OK")
        assert client.request("online") == (True, "OK")
        assert client.request("setup DET.CLDC1.ENABLE T") == (True, "OK")
        assert client.request("online") == (True, "OK")
        stored = str(inst / "zyndcsDemo.v")
        assert client.request("status DET.CLDC1.INITFILE") == (True, f'DET.CLDC1.INITFILE "{stored}"')
    finally:
        client.close()


# (keyword, buffer id of the process)
FRAMES = [("DARK", 4), ("FLAT", 1), ("BPIXMASK", 2)]


def write_frame(path, value):
    """A 16 x 16 float frame of `value`; the bytes the process receives."""
    array = numpy.full((16, 16), value, dtype=numpy.float32)
    fits.PrimaryHDU(array).writeto(str(path), overwrite=True)
    return array.astype(numpy.dtype(numpy.float32).newbyteorder("<")).tobytes()


def upload_lines(inspector, ident):
    ok, text = inspector.request("acqcmd 1 uploads")
    assert ok, text
    return [line for line in text.splitlines() if f"id={ident} " in line]


def relaunch(server):
    assert server.command("off") == (True, "OK")
    assert server.command("online") == (True, "OK")


@pytest.mark.parametrize("key,ident", FRAMES, ids=[key for key, _ in FRAMES])
def test_a_calibration_frame_named_without_login_is_judged_again_at_each_relaunch(launch, workdir, key, ident):
    server, inst, run = started(launch, workdir)
    assert server.command("online") == (True, "OK")
    frame = inst / "frame.fits"
    first = write_frame(frame, 1.5)
    assert server.command(f"setup DET.ACQ1.{key} frame.fits") == (True, "OK")
    assert server.command(f"status DET.ACQ1.{key}") == (True, f'DET.ACQ1.{key} "{frame}"')
    inspector = logged_in(server)
    try:
        assert any(f"fnv={fnv(first):016x}" in line for line in upload_lines(inspector, ident))

        # The installation puts a new version in place: read at the relaunch.
        update = inst / "frame.fits.new"
        second = write_frame(update, 2.5)
        os.rename(update, frame)
        relaunch(server)
        lines = upload_lines(inspector, ident)
        assert any(f"fnv={fnv(second):016x}" in line for line in lines), lines

        # A link out of the configuration's folder: refused, and said.
        outside = workdir / "elsewhere"
        outside.mkdir()
        write_frame(outside / "frame.fits", 3.5)
        os.symlink(outside / "frame.fits", inst / "link.new")
        os.rename(inst / "link.new", frame)
        assert server.command("catlog clr")[0]
        relaunch(server)
        assert upload_lines(inspector, ident) == []
        ok, log = server.command("catlog")
        assert ok, log
        said = [line for line in log.splitlines() if "not uploaded" in line]
        assert len(said) == 1, log
        assert f"calibration frame <{frame}> not uploaded - " in said[0], said
        assert f"DET.ACQ1.{key} frame.fits outside the configuration path requires login" in said[0], said
        # The name stays: the installation may put the file right.
        assert server.command(f"status DET.ACQ1.{key}") == (True, f'DET.ACQ1.{key} "{frame}"')
    finally:
        inspector.close()
