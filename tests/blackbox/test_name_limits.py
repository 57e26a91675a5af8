"""A name that the system configuration, the command line, the environment
or a client's setting gives - of a file, a device, a host, a program, the
data directory, an exposure - is taken whole or refused with a text that
names it and its limit: cut to its field it would name another one.

Start-up (the demo system's configuration, -sim): a system configuration
whose DSUP, DETCFG or MACRO file name is longer than 255 characters (also
one that only its environment reference makes that long), a preset keyword
(a program file passed on as a SETUP keyword) longer than 255, a device name
longer than 127 or an acquisition host longer than 63 is refused naming the
keyword as written and its line; -cfg and -dcf names longer than 255, a
-gui program longer than 127 and a data directory (DATAROOT) longer than 255
are refused naming the option or the variable. The server does not start.

The running demo, online with a data directory of 199 characters: an
exposure base name that makes the exposure path longer than a file name may
be, one longer than a base name may be (whatever its length), an exposure id longer than 63, a burst program longer than 255, a
shared-memory export name longer than 62, a voltage board's initialisation file that its environment reference makes
longer than 255, a system configuration with an over-long default setup
file name and a detector configuration with an over-long read-mode process
command are refused naming the length and the limit, and the system stays
online; a base name that fits is still taken."""

import os
import shutil

import pytest

import zyndcsclient as zc
from conftest import take_online

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")
LOGIN = "login engineer zyn-demo"  # the demo's account
LONG_VAR = "/" + "v" * 299  # ZYNLONG: 300 characters


def copy_demo(folder):
    for entry in os.listdir(CONFIG):
        if entry.startswith("zyndcsDemo.") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(CONFIG, entry), folder / entry)


def with_line(text, key, value):
    """`text` with the line of `key` given `value` (added at the end when
    there is none), and the number of that line."""
    lines = text.splitlines()
    hits = [i for i, line in enumerate(lines) if line.split()[:1] == [key]]
    assert len(hits) <= 1, key
    if hits:
        lines[hits[0]] = f"{key} {value}"
        number = hits[0] + 1
    else:
        lines.append(f"{key} {value}")
        number = len(lines)
    return "\n".join(lines) + "\n", number


def config_row(key, value, reason):
    """The demo's configuration with `key` set to `value`: refused naming the
    keyword and its line."""
    def make(workdir):
        with open(os.path.join(CONFIG, "zyndcsDemo.cfg")) as f:
            text, line = with_line(f.read(), key, value)
        (workdir / "long.cfg").write_text(text)
        return (["-cfg", workdir / "long.cfg"], {},
                f"system config. error - {key}: {reason} - line {line}")
    return make


def args_row(args, text):
    def make(workdir):
        return ["-cfg", workdir / "zyndcsDemo.cfg", *args], {}, text
    return make


def dataroot_row(workdir):
    root = str(workdir / ("d" * 150) / ("d" * 150))
    data = root + "/data"
    return (["-cfg", workdir / "zyndcsDemo.cfg"], {"DATAROOT": root, "INS_ROOT": None},
            f"DATAROOT: data directory is too long ({len(data)} characters, at most 255): ")


FILE_300 = "f" * 296 + ".sup"

START_CASES = [
    pytest.param(config_row("DET.DSUP", FILE_300, "file name is too long (300 characters, at most 255)"), id="dsup"),
    pytest.param(config_row("DET.DSUP", "$ZYNLONG/x.sup", "file name is too long (306 characters, at most 255)"),
                 id="dsup-by-environment"),
    pytest.param(config_row("DET.DETCFG", FILE_300, "file name is too long (300 characters, at most 255)"), id="detcfg"),
    pytest.param(config_row("DET.MACRO", FILE_300, "file name is too long (300 characters, at most 255)"), id="macro"),
    pytest.param(config_row("DET.SEQ1.PRGFILE", "p" * 296 + ".seq", "value is too long (300 characters, at most 255)"),
                 id="preset-file-name"),
    pytest.param(config_row("DET.DEV1.NAME", "/dev/" + "z" * 200, "device name is too long (205 characters, at most 127)"),
                 id="device-name"),
    pytest.param(config_row("DET.ACQ1.HOST", "h" * 70, "host name is too long (70 characters, at most 63)"),
                 id="acquisition-host"),
    pytest.param(lambda workdir: (["-cfg", "c" * 296 + ".cfg"], {},
                                  "system config. error - file name is too long (300 characters, at most 255)"),
                 id="cfg-option"),
    pytest.param(args_row(["-dcf", "d" * 296 + ".det"],
                          "invalid command line - -dcf: file name is too long (300 characters, at most 255)"),
                 id="dcf-option"),
    pytest.param(args_row(["-gui", "g" * 200],
                          "invalid command line - -gui: program name is too long (200 characters, at most 127)"),
                 id="gui-option"),
    pytest.param(dataroot_row, id="dataroot"),
]


@pytest.mark.parametrize("make", START_CASES)
def test_start_refuses_a_name_beyond_its_field(launch, workdir, make):
    copy_demo(workdir)
    args, env, text = make(workdir)
    env = {"ZYNLONG": LONG_VAR, **env}
    with pytest.raises(zc.StartError) as failure:
        launch("-v", "1", "-sim", *args, env=env)
    ok, answer = failure.value.answer
    assert not ok
    assert answer.startswith(text), answer
    assert failure.value.returncode == 1


@pytest.fixture
def demo(launch, workdir):
    """The demo online, logged in, its data directory <root>/data of 199
    characters; yields the server and that directory."""
    copy_demo(workdir)
    base = str(workdir)
    root = os.path.join(base, "r" * (199 - len(base) - len("/data") - 1))
    data = os.path.join(root, "data")
    assert len(data) == 199
    os.makedirs(data)
    server = take_online(launch("-v", "1", "-sim", "-cfg", workdir / "zyndcsDemo.cfg",
                                env={"DATAROOT": root, "INS_ROOT": None, "ZYNLONG": LONG_VAR}))
    assert server.command(LOGIN) == (True, "OK")
    yield server, data
    assert server.command("exit") == (True, "OK")


def long_cfg(workdir):
    with open(os.path.join(CONFIG, "zyndcsDemo.cfg")) as f:
        text, line = with_line(f.read(), "DET.DSUP", FILE_300)
    (workdir / "long.cfg").write_text(text)
    return "setup DET.SYSCFG long.cfg", f"DET.DSUP: file name is too long (300 characters, at most 255) - line {line}"


def long_det(workdir):
    command = "zynppSim" + " -q 1000" * 36
    with open(os.path.join(CONFIG, "zyndcsDemo.det")) as f:
        text, line = with_line(f.read(), "DET.READ1.ACQ1", f'"{command}"')
    (workdir / "long.det").write_text(text)
    return ("setup DET.DETCFG long.det",
            f"process command is too long ({len(command)} characters, at most 255) - line {line}")


BASE_NAME_TOO_LONG = "cannot set exposure base name - exposure base name is too long"

RUNNING_CASES = [
    pytest.param(lambda workdir, data: (
        "setup DET.FRAM.FILENAME " + "b" * 100,
        f"cannot set exposure base name - file path is too long ({len(data) + 101} characters, at most 255)"),
        id="base-name-path"),
    # A base name beyond its 192 characters gets its own text whatever its
    # length, also beyond the 255 of a file name.
    pytest.param(lambda workdir, data: ("setup DET.FRAM.FILENAME " + "b" * 256, BASE_NAME_TOO_LONG), id="base-name-256"),
    pytest.param(lambda workdir, data: ("setup data_product.base_name " + "/b" * 500, BASE_NAME_TOO_LONG),
                 id="base-name-1000"),
    pytest.param(lambda workdir, data: ("start id=" + "i" * 70, "exposure id is too long (70 characters, at most 63)"),
                 id="exposure-id"),
    pytest.param(lambda workdir, data: ("setup DET.ACQ1.BURST.PROC " + "p" * 300,
                                        "burst program is too long (300 characters, at most 255)"),
                 id="burst-program"),
    # Its first 62 characters would be a valid name (":" is dropped): another export's.
    pytest.param(lambda workdir, data: ("setup DET.ACQ1.SHMNAME :" + "s" * 69,
                                        "shared memory name is too long (70 characters, at most 62)"),
                 id="shared-memory-name"),
    # The longest name the export takes is 62 characters, a prefix counted.
    pytest.param(lambda workdir, data: ("setup DET.ACQ1.SHMNAME " + "s" * 63,
                                        "shared memory name is too long (63 characters, at most 62)"),
                 id="shared-memory-name-63"),
    pytest.param(lambda workdir, data: ("setup DET.CLDC1.INITFILE $ZYNLONG/init.v",
                                        "filename is too long (307 characters, at most 255)"),
                 id="voltage-init-file-by-environment"),
    pytest.param(lambda workdir, data: long_cfg(workdir), id="reload-system-dsup"),
    pytest.param(lambda workdir, data: long_det(workdir), id="reload-detector-process-command"),
]


@pytest.mark.parametrize("make", RUNNING_CASES)
def test_running_system_refuses_a_name_beyond_its_field(demo, workdir, make):
    server, data = demo
    command, text = make(workdir, data)
    ok, reply = server.command(command, 60)
    assert not ok, reply
    assert reply.endswith(text), reply
    assert server.command("state") == (True, "ONLINE")
    # A base name that fits is still taken.
    assert server.command("setup DET.FRAM.FILENAME " + "b" * 50) == (True, "OK")
