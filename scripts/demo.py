"""Runs the detector control server on the bundled configuration (in
hardware simulation), talks to it
as a client would, prints every request with its reply and the status lines
pushed on the event port, then stops it. On the way it takes an exposure of a
few frames and lists the FITS files it wrote (size, frame number, mean).

Usage: demo.py <config directory>   (ZYN_BIN_DIR names the build's bin directory)
"""

import os
import sys
import tempfile

import numpy as np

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
    # An exposure: the configuration stores DIT frames and ends an exposure
    # after three of them; "start" answers at once, "wait" when the last
    # file is written; the files go to $DATAROOT/data.
    "start",
    "wait",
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


def fits_summary(path):
    """(frame number, mean) of a single-frame FITS file, read without astropy."""
    raw = open(path, "rb").read()
    cards = {}
    pos = 0
    while pos + 80 <= len(raw):
        card = raw[pos : pos + 80].decode("ascii", "replace")
        pos += 80
        if card.startswith("END "):
            break
        key, sep, value = card.partition("=")
        if sep:
            cards[" ".join(key.replace("HIERARCH", "").split())] = value.split("/")[0].strip().strip("'").strip()
    start = (pos + 2879) // 2880 * 2880
    bitpix, nx, ny = int(cards["BITPIX"]), int(cards["NAXIS1"]), int(cards["NAXIS2"])
    kind = {8: ">u1", 16: ">i2", 32: ">i4", -32: ">f4", -64: ">f8"}[bitpix]
    pixels = np.frombuffer(raw, dtype=kind, count=nx * ny, offset=start).astype(np.float64)
    pixels = pixels * float(cards.get("BSCALE", 1.0)) + float(cards.get("BZERO", 0.0))
    return int(cards.get("DET FRAM NO", 0)), float(pixels.mean())


def show_files(data_dir):
    print(f"\nFITS files in {data_dir}:")
    names = sorted(n for n in os.listdir(data_dir) if n.endswith(".fits")) if os.path.isdir(data_dir) else []
    for name in names:
        path = os.path.join(data_dir, name)
        number, mean = fits_summary(path)
        print(f"  {path}  {os.path.getsize(path)} bytes  frame {number}  mean {mean:.1f}")
    if not names:
        print("  (none)")


def main():
    config = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "config")
    logs = tempfile.mkdtemp(prefix="zyndcs-demo-")
    # The exposure's files go to $DATAROOT/data: a fresh directory of the demo's own.
    data_root = tempfile.mkdtemp(prefix="zyndcs-data-")
    os.mkdir(os.path.join(data_root, "data"))
    server = zyndcsclient.start_server("-pm", "1", "-v", "1", "-inst", f"demo{os.getpid()}", "-sim",
                                       "-cfg", os.path.join(config, "zyndcsDemo.cfg"), cwd=config, log_dir=logs,
                                       env={"DATAROOT": data_root, "INS_ROOT": None})
    print(f"server running: command port {server.cmd_port}, event port {server.evt_port}\n")
    events = zyndcsclient.EventClient(server.evt_port)
    try:
        with server.client() as client:
            for command in COMMANDS:
                ok, text = client.request(command, timeout=60 if command in ("online", "wait") else None)
                show(command, ok, text)
                if command == "wait":
                    show_files(os.path.join(data_root, "data"))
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
