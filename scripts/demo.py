"""Runs the detector control server on the bundled simulated system, talks to
it as a client would and tells the story in a screenful: each command with
its reply, the state changes and exposure status lines pushed on the event
port, and the FITS files of one exposure with fitsverify's verdict on each.

The full traffic goes to files in the log directory, which is kept; the
temporary directory (the server's working directory, $DATAROOT and $HOME)
is removed at exit, also on failure and on SIGINT/SIGTERM, unless --keep or
ZYN_DEMO_KEEP=1 is given. The merger slots keyed by that $HOME are removed
at exit in any case.

Usage: demo.py [--keep] [--logs DIR] [--cfg NAME] <config directory>
ZYN_BIN_DIR names the build's bin directory (by default build/bin of this
checkout); the logs go to DIR, by default <bin>/../demo-logs. Exit status 0
when every step did what it should.
"""

import argparse
import collections
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))

import demo_events  # noqa: E402
import demo_fits  # noqa: E402
import zyndcsclient  # noqa: E402
import zynmergeslots  # noqa: E402

# One command of the story. ok: whether the reply must be a success (False:
# must be refused). reply: the exact reply text required. event: an event-port
# line that must follow (demo_events.EventWatch.settle). head/tail: show only
# that many lines of a long reply. note: a word on what the command does.
Step = collections.namedtuple("Step", "command ok reply event head tail note timeout",
                              defaults=(True, None, None, None, None, "", None))

SLOW = 60.0  # going online starts the acquisition process; "wait" lasts the exposure

STEPS = [
    Step("version"),
    Step("help", head=2, note="every command; 'help <command>' explains one"),
    Step("login engineer zyn-demo", note="trusted mode; the account is in config/jnrkdd.uus"),
    Step("online", event="SYS_state ONLINE", timeout=SLOW,
         note="starts zynppSim, loads the sequencer, writes the voltages"),
    Step("state", reply="ONLINE"),
    Step("setup DET.CLDC1.CLKHI3 3.1", note="a clock level, written to the board at once"),
    Step("setup DET.CLDC1.CLKHI3 99", ok=False, note="out of range: refused, the keyword named"),
    Step("status DET.STATE DET.CLDC1.CLKHI3 DET.SEQ1.DIT DET.READ.CURNAME"),
    Step("start", event="EXP1_status integrating", note="three frames, DIT 1 ms; answers at once"),
    Step("wait", reply="success", event="EXP1_status success", timeout=SLOW,
         note="the outcome, once the last file is written"),
]
STEPS_AFTER_FILES = [
    Step("standby", event="SYS_state STANDBY"),
    Step("off", event="SYS_state LOADED"),
    Step("catlog", tail=3, note="the server's log ring (-log 1)"),
    Step("exit"),
]

class Failed(Exception):
    """A step did not do what it should; the text names the step and why."""


class Interrupted(Exception):
    """SIGINT or SIGTERM arrived."""

    def __init__(self, signo):
        super().__init__(signal.Signals(signo).name)
        self.signo = signo


class Signals:
    """Turns SIGINT and SIGTERM into Interrupted, so that the clean-up runs.
    While deferred (starting the server) a signal waits: a server started but
    not yet recorded would be left running."""

    def __init__(self):
        self.deferring = False
        self.pending = None
        for signo in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signo, self._handle)

    def _handle(self, signo, _frame):
        if self.deferring:
            self.pending = self.pending or signo
            return
        raise Interrupted(signo)

    @contextlib.contextmanager
    def deferred(self):
        self.deferring = True
        try:
            yield
        finally:
            self.deferring = False
        if self.pending:
            raise Interrupted(self.pending)

    @staticmethod
    def ignore():
        """For the clean-up, which a second Ctrl-C must not cut short."""
        for signo in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signo, signal.SIG_IGN)


def short(path):
    """`path` relative to the current directory when it lies below it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def reply_lines(text):
    return [line for line in text.splitlines() if line.strip()]


class Transcript:
    """What the demo prints, and replies.log with every reply in full."""

    def __init__(self, path):
        self.replies = open(path, "w", encoding="latin-1")

    def say(self, text=""):
        print(text, flush=True)

    def command(self, step, ok, text):
        self.say(f"> {step.command}" + (f"   # {step.note}" if step.note else ""))
        lines = reply_lines(text) or [""]
        prefix = "" if ok else "error: "
        shown = lines
        if step.head and len(lines) > step.head + 1:
            shown = lines[: step.head] + [f"(... {len(lines) - step.head} more lines)"]
        elif step.tail and len(lines) > step.tail + 1:
            shown = [f"(... {len(lines) - step.tail} earlier lines)"] + lines[-step.tail :]
        for line in shown:
            self.say(f"  {prefix}{line}")
        self.replies.write(f"> {step.command}\n")
        self.replies.writelines(f"  {'+' if ok else '-'} {line}\n" for line in text.splitlines() or [""])
        self.replies.flush()

    def close(self):
        self.replies.close()


def run_step(client, events, transcript, step):
    try:
        ok, text = client.request(step.command, timeout=step.timeout)
    except (TimeoutError, EOFError, OSError, zyndcsclient.ProtocolError) as error:
        raise Failed(f"no reply to '{step.command}': {error or type(error).__name__}") from None
    transcript.command(step, ok, text)
    if ok != step.ok:
        first = (reply_lines(text) or [""])[0]
        raise Failed(f"'{step.command}' answered {'OK' if ok else 'an error'} ({first!r}); "
                     f"it should {'succeed' if step.ok else 'be refused'}")
    if step.reply is not None and text.strip() != step.reply:
        raise Failed(f"'{step.command}' answered {text.strip()!r} instead of {step.reply!r}")
    if step.command == "exit":
        return
    lines, seen = events.settle(step.event)
    for line in lines:
        transcript.say(f"  event: {line}")
    if not seen:
        raise Failed(f"after '{step.command}' the event port did not show '{step.event}' within "
                     f"{demo_events.EXPECT_TIMEOUT:.0f} s (newest such line: {events.latest_like(step.event)!r})")


def show_files(data_dir, transcript, logs):
    """Lists the exposure's FITS files with fitsverify's verdict on each;
    Failed when there are none or fitsverify finds errors."""
    names = sorted(n for n in os.listdir(data_dir) if n.endswith(".fits")) if os.path.isdir(data_dir) else []
    if not names:
        raise Failed(f"the exposure wrote no FITS files into {data_dir}")
    missing = demo_fits.fitsverify_missing()
    if missing:
        raise Failed(missing)
    transcript.say(f"FITS files in {data_dir}:")
    bad = []
    with open(os.path.join(logs, "fitsverify.log"), "w", encoding="latin-1") as report_file:
        for name in names:
            path = os.path.join(data_dir, name)
            try:
                frame, mean = demo_fits.summary(path)
            except (OSError, ValueError, demo_fits.FitsError) as error:
                raise Failed(f"cannot read {path}: {error}") from None
            errors, warnings, report = demo_fits.verify(path)
            report_file.write(f"==== fitsverify -H {path}\n{report}\n")
            transcript.say(f"  {name}  {os.path.getsize(path)} bytes  frame {frame}  mean {mean:.1f}  "
                           f"{demo_fits.verdict(errors, warnings)}")
            if errors != 0:
                bad.append(name)
    if bad:
        raise Failed(f"fitsverify found errors in (or gave no verdict on) {', '.join(bad)} "
                     f"(report: {logs}/fitsverify.log)")


def start_server(config, name, scratch, logs, transcript):
    args = ["-sim", "HW", "-cfg", os.path.join(config, f"{name}.cfg"), "-verbose", "1", "-log", "1", "-pm", "1",
            "-inst", f"demo{os.getpid()}"]
    program = zyndcsclient.server_program()
    if not os.access(program, os.X_OK):
        raise Failed(f"no server program {program} (scripts/demo builds it; ZYN_BIN_DIR names its directory)")
    try:
        # The exposure's files go to $DATAROOT/data; INS_ROOT would take precedence.
        # The merger slots take their keys from HOME: with the demo's own folder
        # they never meet the slots of an installation the user runs, and the
        # demo removes them at the end.
        server = zyndcsclient.start_server(*args, cwd=scratch, log_dir=logs,
                                           env={"DATAROOT": scratch, "INS_ROOT": None, "HOME": scratch})
    except OSError as error:
        raise Failed(f"cannot run the server program {program}: {error}") from None
    except zyndcsclient.StartError as error:
        reason = str(error).split("; stderr:")[0]
        tail = "\n".join(error.stderr.strip().splitlines()[-5:])
        more = f"\n{tail}" if tail and tail not in reason else ""
        raise Failed(f"the server did not start: {reason}{more}") from None
    shown = " ".join(short(arg) if os.path.isabs(arg) else arg for arg in args)
    transcript.say(f"server: {short(program)} {shown}")
    transcript.say(f"  pid {server.pid}, command port {server.cmd_port}, event port {server.evt_port}, "
                   f"DATAROOT={scratch}")
    return server


def run_story(config, name, scratch, logs, state, signals):
    transcript = state["transcript"] = Transcript(os.path.join(logs, "replies.log"))
    with signals.deferred():
        server = state["server"] = start_server(config, name, scratch, logs, transcript)
    try:
        events = state["events"] = demo_events.EventWatch(server.evt_port)
    except OSError as error:
        raise Failed(f"cannot connect to the event port {server.evt_port}: {error}") from None
    count, picked = events.skip_snapshot()
    transcript.say(f"  event port: {count} status lines on connecting ({', '.join(picked)}); below only "
                   "state and exposure lines")
    transcript.say()
    with server.client() as client:
        for step in STEPS:
            run_step(client, events, transcript, step)
        show_files(os.path.join(scratch, "data"), transcript, logs)
        for step in STEPS_AFTER_FILES:
            run_step(client, events, transcript, step)
    try:
        status = server.wait()
    except subprocess.TimeoutExpired:
        raise Failed("the server did not end within 20 s of 'exit'") from None
    transcript.say(f"server ended with status {status}")
    if status != 0:
        raise Failed(f"the server ended with status {status}")


def stop_everything(state, logs):
    """Stops the server if it still runs and moves its output to server.log;
    writes events.log."""
    events, server = state.get("events"), state.get("server")
    if server is not None:
        server.stop()
        if events is not None:
            events.drain()
        server.close()
    if events is not None:
        with open(os.path.join(logs, "events.log"), "w", encoding="latin-1") as f:
            f.writelines(line + "\n" for line in events.client.lines)
        events.close()
    for raw, name in (("stdout", "server.log"), ("stderr", "server-stderr.log")):
        path = os.path.join(logs, raw)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            os.replace(path, os.path.join(logs, name))
        elif os.path.exists(path):
            os.remove(path)
    if state.get("transcript") is not None:
        state["transcript"].close()


LOG_FILES = [
    ("replies.log", "every command with its full reply"),
    ("events.log", "every event-port line"),
    ("server.log", "the server's own output (-v 1)"),
    ("server-stderr.log", "what the server wrote to standard error"),
    ("fitsverify.log", "fitsverify's full report on each file"),
]


def list_logs(logs):
    present = [(name, what) for name, what in LOG_FILES
               if os.path.exists(os.path.join(logs, name)) and os.path.getsize(os.path.join(logs, name)) > 0]
    if not present:
        return
    print(f"\nlogs (kept; the next run replaces them) in {logs}:")
    for name, what in present:
        with open(os.path.join(logs, name), "rb") as f:
            count = sum(1 for _ in f)
        print(f"  {name:18} {count:4} lines  {what}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("config", help="the directory of the system configuration")
    parser.add_argument("--cfg", default="zyndcsDemo",
                        help="name of the system configuration <config>/<name>.cfg (default zyndcsDemo)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory (also ZYN_DEMO_KEEP=1)")
    parser.add_argument("--logs", help="directory for the logs (default <bin>/../demo-logs)")
    options = parser.parse_args()
    keep = options.keep or os.environ.get("ZYN_DEMO_KEEP", "") not in ("", "0")
    config = os.path.abspath(options.config)
    # The server runs in a temporary directory: its program path must not be relative.
    os.environ["ZYN_BIN_DIR"] = os.path.abspath(zyndcsclient.bin_dir())
    logs = os.path.abspath(options.logs or os.path.join(zyndcsclient.bin_dir(), "..", "demo-logs"))

    signals = Signals()
    state = {}
    scratch = None
    failure = None
    try:
        shutil.rmtree(logs, ignore_errors=True)
        os.makedirs(logs)
        scratch = tempfile.mkdtemp(prefix="zyndcs-demo-")
        os.mkdir(os.path.join(scratch, "data"))
        run_story(config, options.cfg, scratch, logs, state, signals)
    except Failed as error:
        failure = (1, f"demo FAILED: {error}")
    except Interrupted as error:
        failure = (128 + error.signo, f"demo interrupted by {error}")
    finally:
        signals.ignore()
        stop_everything(state, logs)
        if scratch is not None:
            # While the folder that keys them still exists; only slots of this
            # user stand there, never another program's object at such a key.
            zynmergeslots.remove_slots(scratch)
        list_logs(logs)
        if scratch is not None and keep:
            print(f"kept: {scratch}")
        elif scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
            print(f"removed: {scratch} (scripts/demo --keep keeps it)")
    if failure:
        sys.stdout.flush()
        print(failure[1], file=sys.stderr)
        return failure[0]
    print("demo OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
