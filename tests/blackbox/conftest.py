"""Fixtures of the black-box tests: a working directory per test, servers
that are always stopped and reaped, and instance names unique to this run so
that the servers' IPC keys never collide."""

import itertools
import os
import shutil
import signal
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import zyndcsclient as zc  # noqa: E402
import zynipc as ipc  # noqa: E402
import zynmergeslots as slots  # noqa: E402

_instance_counter = itertools.count(1)

# Texts a sanitizer build writes to standard error when it found a fault.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def unique_instance():
    """An instance name no other server of this or a concurrent run uses."""
    return f"bb{os.getpid()}{next(_instance_counter)}"


@pytest.fixture
def workdir(tmp_path):
    """The working directory of the test's servers."""
    return tmp_path


@pytest.fixture
def instance():
    """A fresh instance name for a server whose IPC records the test inspects."""
    return unique_instance()


@pytest.fixture
def launch(workdir):
    """Starts servers for the test: launch(*args, instance=..., **kwargs).

    Every server runs in `workdir` with "-inst <unique name>" (instance=None
    leaves -inst out: it resets the command port to 0, which tests of ZYN_PORT
    must avoid). Its output goes to workdir/srv<n>/. At the end each server
    gets SIGTERM and is reaped; one still running zc.STOP_GRACE seconds
    later is killed and fails the test ("server <pid> did not exit within
    <n> s of SIGTERM"), and what it left behind is then removed without a
    word of its own. A sanitizer report on its standard error fails the
    test.

    preexec_fn=<callable> runs in the server's process before it executes
    the server program (resource limits, signal dispositions), as with
    subprocess.Popen; the processes the server starts inherit its effects.

    HOME is a directory of the server's own (unless env names one), at
    whose keys nothing of any user stood when it was made, so the merger
    slots its relay makes have keys no other server uses. After the
    stop no process may still run with that HOME (a left relay or merge
    process fails the test and is killed), and no slot may stand at its
    keys once the servers' processes have ended (the relay and the merges
    remove them): one that does fails the test - unless a server kept it
    for its saved merge log - and is removed (another program's object at
    such a key stays).

    The processes the servers started (their watchdogs among them) get time
    to end; one still running then fails the test and is killed. A System V
    object or key file the servers made and did not remove (zynipc) fails the
    test too, and is removed, as does anything new in the source tree's
    config/ folder (a server run there without a data directory of the
    test's own would write its clients' files beside the sources)."""
    started = []
    launches = itertools.count(1)  # failed starts too: each gets its own folder
    homes = []
    names = []
    family = {}  # pid -> start time: the servers and the processes they started
    before = ipc.snapshot()
    sources_before = _source_config_entries()

    def _launch(*args, instance="", preexec_fn=None, **kwargs):
        args = [str(arg) for arg in args]
        if instance is not None and "-inst" not in args:
            args = ["-inst", instance or unique_instance()] + args
        if "-inst" in args[:-1]:
            names.append(args[args.index("-inst") + 1])
        log_dir = workdir / f"srv{next(launches)}"
        log_dir.mkdir()
        kwargs.setdefault("cwd", str(workdir))
        kwargs.setdefault("log_dir", str(log_dir))
        env = dict(kwargs.pop("env", None) or {})
        if "HOME" not in env:
            env["HOME"] = ipc.make_key_free_dir(log_dir / "home")
        environment = dict(os.environ)
        environment.update(env)
        home = slots.slot_dir({k: v for k, v in environment.items() if v is not None})
        homes.append((home, slots.home_owner(home) if home is not None else None))
        server = zc.start_server(*args, preexec_fn=preexec_fn, env=env, **kwargs)
        started.append(server)
        _note(family, [server.pid] + ipc.descendants(server.pid))  # the watchdog, the relay
        return server

    yield _launch

    reports = []
    for server in started:
        if server.running():
            _note(family, ipc.descendants(server.pid))
    killed = []
    for server in started:
        try:
            server.stop()
        except AssertionError as stuck:
            killed.append(str(stuck))
        server.close()
        stderr = server.stderr_text()
        if any(mark in stderr for mark in SANITIZER_REPORTS):
            reports.append(f"server {server.pid}:\n{stderr[-4000:]}")
    for home, owner in homes:
        left = _end_processes_with_home(home, owner)
        if left:
            reports.append(f"merger processes left running with HOME={home}: {left}")
    # A watchdog cleans up after a server that was killed: it gets its time.
    servers = {server.pid for server in started}
    running = _end_processes({pid: t for pid, t in family.items() if pid not in servers})
    if running:
        reports.append(f"processes of the servers left running: {running}")
    for home in sorted({home for home, _ in homes if home is not None and home != os.environ.get("HOME")}):
        # A slot a server kept for its saved merge log is meant to stay
        # (until a next start); the test's end removes it all the same.
        kept = slots.kept_for_merge_log(home)
        stayed = [o for key, pair in slots.slots_at(home).items() if key not in kept for o in pair]
        slots.remove_slots(home)
        if stayed:
            reports.append(f"merger slots left at the keys of HOME={home}: {stayed}")
    real_home = os.environ.get("HOME")
    leftovers = ipc.left(before, family, names, slots.slot_keys(real_home) if real_home else ())
    if leftovers:
        ipc.remove(leftovers)
        if not killed:  # a killed server had no time to remove its own
            reports.append("left behind by the servers: " + ", ".join(text for text, _, _ in leftovers))
    reports[:0] = killed
    made = sorted(_source_config_entries() - sources_before)
    if made:
        # A server run in the source configuration folder without a data
        # directory of the test's own writes beside the sources.
        for name in made:
            path = os.path.join(_SOURCE_CONFIG, name)
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
            except OSError:
                pass  # a concurrent test's fixture saw it too
        reports.append("made in the source configuration folder: " + ", ".join(made))
    assert not reports, "sanitizer reports, left processes or IPC objects:\n" + "\n".join(reports)


_SOURCE_CONFIG = os.path.abspath(os.path.join(
    os.environ.get("ZYN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."), "config"))


def _source_config_entries():
    """The names in the source tree's config/ folder."""
    try:
        return set(os.listdir(_SOURCE_CONFIG))
    except OSError:
        return set()


def _note(family, pids):
    """Adds processes to `family` with their start times."""
    for pid in pids:
        started = ipc.start_time(pid)
        if started is not None:
            family.setdefault(pid, started)


def _end_processes(processes, grace=15.0):
    """Waits up to `grace` seconds for `processes` (pid -> start time) to
    end; kills and returns the ones that stay."""
    deadline = time.monotonic() + grace
    while True:
        left = sorted(pid for pid, started in processes.items() if ipc.running(pid, started))
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


def _end_processes_with_home(home, owner, grace=5.0):
    """Waits up to `grace` seconds for the relay and merge processes a
    stopped server left with its HOME (of that HOME's user `owner`; a relay
    ends when the server's connection closes); kills and returns the ones
    that stay."""
    if home is None:
        return []
    deadline = time.monotonic() + grace
    while True:
        left = slots.merger_processes(home, owner)
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


@pytest.fixture
def empty_cfg(workdir):
    """A system configuration file that describes no system: a server started
    on it ("-cfg", empty_cfg) is built up and idle. The built-in presets name
    module kinds whose classes a build may lack; such a start ends in the
    error sub-state."""
    path = workdir / "empty.cfg"
    path.write_text("# no devices, no modules\n")
    return path


@pytest.fixture
def server(launch, empty_cfg):
    """A server with the default options on an empty system configuration."""
    return launch("-cfg", empty_cfg)


def take_online(server):
    """Waits until a freshly started server is idle, takes it online and
    returns it once the event port reports ONLINE."""
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
        assert server.command("online") == (True, "OK")
        events.wait_for(lambda lines: "SYS_state ONLINE" in lines)
    return server


def copy_demo(workdir, name):
    """Copies the demo configuration config/<name>.* (and the password file)
    into workdir; returns the path of the copy of <name>.cfg."""
    source = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
    config = os.path.join(os.path.abspath(source), "config")
    for entry in os.listdir(config):
        if entry.startswith(name + ".") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(config, entry), workdir / entry)
    return workdir / f"{name}.cfg"


def demo_online(launch, workdir, name, env=None):
    """Copies the demo configuration config/<name>.* (and the password file)
    into workdir, starts a simulated server on <name>.cfg and takes it
    online once it is idle; returns the server. The caller ends it
    ("exit")."""
    return take_online(launch("-v", "1", "-sim", "-cfg", copy_demo(workdir, name), env=env))


def system_online(launch, workdir, name, text):
    """Writes the system configuration `text` to workdir/<name>.cfg, starts a
    simulated server on it and takes it online; returns the server."""
    config = workdir / f"{name}.cfg"
    config.write_text(text)
    return take_online(launch("-v", "1", "-sim", "-cfg", config))


def status(server, key):
    """The value a "status <key>" answers (the text after the keyword)."""
    ok, reply = server.command(f"status {key}")
    assert ok, reply
    assert reply.startswith(key + " "), reply
    return reply[len(key) + 1:]



import subprocess  # noqa: E402
import threading  # noqa: E402


class Fe2Sim:
    """A zynbFe2Sim process (the stand-in second-generation front-end server)
    on 127.0.0.1 at `port` (0: a free one) with the given options; `port`
    becomes the one it listens on.
    Its output is read as it comes (a full pipe would stall it); stop() ends
    it and returns the log lines it wrote (one per request and per procedure
    call a firmware model answered)."""

    def __init__(self, *options, port=0):
        self.proc = subprocess.Popen([os.path.join(zc.bin_dir(), "zynbFe2Sim"), "-port", str(port), *options],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        assert line.strip().isdigit(), f"no port from zynbFe2Sim: {line!r}"
        self.port = int(line)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return self.lines


@pytest.fixture
def fe2_sim():
    """Starts zynbFe2Sim processes: fe2_sim(*options, port=0) -> Fe2Sim;
    each is stopped at the end of the test."""
    started = []

    def _start(*options, port=0):
        started.append(Fe2Sim(*options, port=port))
        return started[-1]

    yield _start
    for sim in started:
        if not sim.proc.stdout.closed:
            sim.stop()
