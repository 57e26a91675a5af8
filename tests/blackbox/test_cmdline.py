"""The server program's command line: the usage text, command lines that
fail before start-up, and a configuration file whose aliases the command
port expands."""

import os
import subprocess

import pytest

import zyndcsclient as zc

USAGE = """
usage: zyndcs [options]

options:
  -inst <label>        - server instance label
                         (default: label = <{inst}>)
  -cfg <file-name>     - load system configuration file
  -dcf <file-name>     - detector configuration file
  -profile <name>      - DCS system profile
  -sim <LCU|HW>        - start in simulation mode
  -mode <mode>         - operational mode (NORMAL|HW-SIM|LCU-SIM)
                         (default: mode = NORMAL)
  -enable|-online      - go operational after start
  -nocheck             - skip integrity check
  -force               - enforce system startup
  -start               - auto-start at online
  -poll                - enable status polling
  -pi <interval>       - polling interval (ms)
                         (default: interval = {pi})
  -maxmod <n>          - maximum number of DFE modules
                         (default: n = {maxmod})
  -gui [name]          - launch GUI (name is optional)
                         (default: zyngui)
  -ld <dictionary>     - load dictionary (repetitive)
  -det <index>         - detector category index
                         (default: index = {det})
  -local               - enforce usage of local host
  -xterm               - start processes in x-terminal
  -verbose <level>     - verbose level
                         (default: level = 0)
  -log <level>         - log level
                         (default: level = 0)
  -pm <0|1>            - process monitoring off|on
                         (default: {pm})
  -evt                 - enable device events
  -stdin               - enable stdin for command input
  -port <n[:protocol]> - server port number
                         (default: n = $ZYN_PORT
                                   or n = 0, if -inst is set
                                   protocol = ascii)
  -h or -usage         - show options
"""


def run_program(args, cwd):
    return subprocess.run([zc.server_program(), *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=zc.START_TIMEOUT)


@pytest.mark.parametrize(
    "args, values",
    [
        (["-h"], {}),
        (["-help"], {}),
        (["-usage"], {}),
        (["-inst", "lab2", "-pi", "250", "-maxmod", "7", "-det", "3", "-pm", "0", "-usage"],
         {"inst": "lab2", "pi": 250, "maxmod": 7, "det": 3, "pm": 0}),
    ],
    ids=["h", "help", "usage", "current-values"],
)
def test_help_prints_the_usage_text(workdir, args, values):
    defaults = {"inst": "", "pi": 1000, "maxmod": 0, "det": 1, "pm": 1}
    done = run_program(args, workdir)
    assert done.returncode == 1
    assert done.stdout.decode("latin-1") == USAGE.format(**{**defaults, **values})
    assert done.stderr.decode("latin-1") == ""


@pytest.mark.parametrize(
    "args",
    [["-mode", "foo"], ["-mode"], ["-pi", "fast"], ["-maxmod", "1.5"], ["-det"], ["-sh"], ["-ld"]],
    ids=["mode-word", "mode-missing", "pi", "maxmod", "det", "sh", "ld"],
)
def test_bad_option_value_is_answered_on_the_start_pipe(launch, args):
    with pytest.raises(zc.StartError) as failure:
        launch(*args)
    assert failure.value.answer == (False, "invalid command line")
    assert failure.value.rest == b""
    assert failure.value.returncode == 1


def test_missing_configuration_file_is_answered_on_the_start_pipe(launch, workdir):
    with pytest.raises(zc.StartError) as failure:
        launch("-cfg", workdir / "missing.cfg")
    ok, text = failure.value.answer
    assert not ok
    assert text.startswith("system config. error - ")
    assert failure.value.returncode == 1


def test_aliases_of_the_configuration_file_expand_on_the_command_port(launch, workdir):
    config = workdir / "aliases.cfg"
    config.write_text(
        "# command aliases\n"
        "DET.ALIAS1.NAME  ver\n"
        "DET.ALIAS1.CMD   version\n"
        "DET.ALIAS2.NAME  pid\n"
        'DET.ALIAS2.CMD   "ping -id 2"\n'
        "DET.ALIAS3.NAME  unused\n"
    )
    server = launch("-v", "1", "-cfg", config)
    assert server.command("ver") == (True, "v1.6.0")
    assert server.command("pid") == (True, "OK")
    assert server.command("ver -id -1") == (False, "parameter syntax error - invalid component id")

    ok, text = server.command("help")
    assert ok
    assert text.endswith("\n\ncommand aliases:\nver <version>\npid <ping -id 2>\n")

    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    out = server.stdout_text()
    assert f"zyndcsSRV: loading <{config}>" in out
    assert "zyndcsSRV: received command <version>" in out
    assert "zyndcsSRV: received command <ping>" in out


def test_demo_configuration_is_found_by_name_under_introot(launch, workdir):
    # No ../config beside the working directory: only $INTROOT/config holds it.
    source = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    run = workdir / "run"
    run.mkdir()
    server = launch("-v", "1", "-sim", "-cfg", "zyndcsDemo", cwd=run, env={"INTROOT": os.path.abspath(source)})
    assert server.command("st") == (True, "LOADED")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    expected = os.path.join(os.path.abspath(source), "config", "zyndcsDemo.cfg")
    assert f"zyndcsSRV: loading <{expected}>" in server.stdout_text()
