"""Stored file names as the server reads them later, with the installation
(a copy of the demo configuration) in a folder of its own and the server
working in another.

- DET.CLDC1.INITFILE named by plain name, by a client with or without
  login, is the installation's voltage file: STATUS names the path the
  configuration search found, the system goes online and the board's
  outputs switch on; a file of the same name in the server's working folder
  (here one that is no voltage file at all) is not the one read, and without
  it nothing is missing."""

import os
import shutil

import pytest

import zyndcsclient as zc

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
        (run / "zyndcsDemo.v").write_text("this is no voltage file\n")
    client = logged_in(server) if login else server.client()
    try:
        assert client.request("setup DET.CLDC1.INITFILE zyndcsDemo.v") == (True, "OK")
        stored = str(inst / "zyndcsDemo.v")
        assert client.request("status DET.CLDC1.INITFILE") == (True, f'DET.CLDC1.INITFILE "{stored}"')
        assert client.request("online") == (True, "OK")
        assert client.request("setup DET.CLDC1.ENABLE T") == (True, "OK")
        assert client.request("online") == (True, "OK")
    finally:
        client.close()
