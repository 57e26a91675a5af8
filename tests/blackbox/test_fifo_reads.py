"""Files the server reads at a name a client gives or a local user can put
something at: a FIFO there is refused at once (a plain open would wait for a
writer and hold the whole server), a symbolic link where others may write
is never followed, and the refusal names the file; the server answers the
next command as before.

The places: the word-block file of "ld" and a command macro (DET.MACRO),
named by a logged-in client - a FIFO anywhere, a link in the data
directory (a link elsewhere is the installation's, and followed) - and the
key file in /tmp of a shared-memory export a client names
(DET.ACQ1.SHMNAME), where any local user may plant a node before it."""

import os
import uuid

import pytest

from test_cldc import NO_INS, online_demo

LOGIN = "login engineer zyn-demo"  # the demo's account


def key_file(name):
    return f"/tmp/zynshmio_{os.getuid()}_{name}"


def plant(kind, at, content):
    """Puts a node of `kind` at `at`: a FIFO without a writer, or a link to a
    regular file holding `content` (a read through the link would succeed)."""
    if kind == "FIFO":
        os.mkfifo(at, 0o600)
    else:
        target = f"{at}.target"
        with open(target, "w") as f:
            f.write(content)
        os.symlink(target, at)


def remove(at):
    for path in (at, f"{at}.target"):
        if os.path.lexists(path):
            os.unlink(path)


REFUSALS = {"FIFO": "is not a regular file", "link": "is a symbolic link"}

def beside_or_in_data(work, kind):
    """Where a named file's node is planted: a link in the data directory
    (the demo copy in `work` makes it work/data), a FIFO beside the
    configuration."""
    return work / "data" if kind == "link" else work


# (place, the path planted given the work directory, a unique name and the
# kind, the command naming it, the content a link's target holds)
PLACES = [
    ("ld", lambda work, name, kind: str(beside_or_in_data(work, kind) / f"{name}.dat"),
     lambda path, name: f"ld {path}", "0x4000 1 !\n"),
    ("macro", lambda work, name, kind: str(beside_or_in_data(work, kind) / f"{name}.cmd"),
     lambda path, name: f"setup DET.MACRO {path}", "ping\n"),
    ("shared-memory key file", lambda work, name, kind: key_file(name),
     lambda path, name: f"setup DET.ACQ1.SHM IPC DET.ACQ1.SHMNAME {name}", ""),
]


@pytest.mark.parametrize("kind", sorted(REFUSALS))
@pytest.mark.parametrize("place,path_of,command_of,content", PLACES, ids=[p[0] for p in PLACES])
def test_a_planted_node_is_refused_by_name_and_the_server_goes_on(launch, workdir, place, path_of, command_of,
                                                                 content, kind):
    server = online_demo(launch, workdir, NO_INS)
    assert server.command(LOGIN) == (True, "OK")
    name = f"bbF{uuid.uuid4().hex[:8]}"
    path = path_of(workdir, name, kind)
    plant(kind, path, content)
    try:
        ok, text = server.command(command_of(path, name), 10)
        assert not ok, text
        assert f"{path} {REFUSALS[kind]}" in text, text
        assert server.command("ping", 5)[0]
        # The node stays as it was planted.
        assert os.path.lexists(path)
        assert os.path.islink(path) == (kind == "link")
    finally:
        remove(path)
