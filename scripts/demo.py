"""Runs the detector control server on the bundled configuration (in
hardware simulation), talks to it
as a client would, prints every request with its reply and the status lines
pushed on the event port, then stops it.

Usage: demo.py <config directory>   (ZYN_BIN_DIR names the build's bin directory)
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))

import zyndcsclient  # noqa: E402

COMMANDS = [
    "version",
    "state",
    "st",
    "ping",
    "evtport",
    "help",
    "help nop",
    "login engineer wrong-password",
    "login engineer zyn-demo",
    "info",
    "nosuchcommand",
    # The state machine: the build-up left the system LOADED; going online
    # launches the acquisition process zynppSim, loads the sequencer
    # program, writes the voltages and switches the clock/bias outputs on.
    "state",
    "online",
    "state",
    # The acquisition process: its own answer to a text command, and the
    # server's report on it.
    "acqcmd status",
    "acqinfo 1",
    # Keyword traffic: a clock level written to the board, a value out of
    # range refused with the keyword named, a run-time parameter defined,
    # an unknown keyword.
    "setup DET.CLDC1.CLKHI3 3.1",
    "setup DET.CLDC1.CLKHI3 99",
    "define DEMO.GAIN 2.5 e/ADU",
    "setup FOO 1",
    # Status: server keywords, the clock level just written, the parameter,
    # the detector's chip and read modes, an unknown keyword.
    "status DET.STATE DET.CLDC1.CLKHI3 DEMO.GAIN DET.CHIP1.NAME DET.READ.AVAIL DET.READ.CURNAME",
    "status DET.NOSUCH",
    "standby",
    # Read modes switch in STANDBY by name.
    "setup DET.READ.CURNAME slow",
    "status DET.READ.CURNAME",
    "state",
    "online",
    "off",
    "state",
    "catlog",
]


def show(request, ok, text):
    flag = "OK " if ok else "ERR"
    print(f"> {request}")
    for line in text.splitlines() or [""]:
        print(f"  {flag} {line}")


def main():
    config = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "config")
    logs = tempfile.mkdtemp(prefix="zyndcs-demo-")
    server = zyndcsclient.start_server("-pm", "1", "-v", "1", "-inst", f"demo{os.getpid()}", "-sim",
                                       "-cfg", os.path.join(config, "zyndcsDemo.cfg"), cwd=config, log_dir=logs)
    print(f"server running: command port {server.cmd_port}, event port {server.evt_port}\n")
    events = zyndcsclient.EventClient(server.evt_port)
    try:
        with server.client() as client:
            for command in COMMANDS:
                ok, text = client.request(command)
                show(command, ok, text)
            events.poll(0.5)
            print("\nevent port:")
            for line in events.lines:
                print(f"  {line}")
            ok, text = client.request("exit")
            show("exit", ok, text)
        server.wait()
        print(f"\nserver ended with status {server.proc.returncode}; its log:")
        print(server.stdout_text())
    finally:
        events.close()
        server.close()


if __name__ == "__main__":
    main()
