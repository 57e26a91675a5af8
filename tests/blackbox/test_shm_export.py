"""The server's shared-memory export of received frames, end to end: the
demo system in simulation exports module 1's frames (DET.ACQ1.SHM ipc with
a name of the test's own), the gateway zynwex reads the export and publishes
it through the broker zynwexbroker, and the subscriber zyn-wexsub prints
what arrives. Also the SETUP answers of the export keywords, and that
nothing of the export is left in shared memory once the server has exited
and the gateway has ended.

The longest export names, end to end: a name of 62 characters (the most
the registry takes, a leading "." or ":" counted) given to DET.ACQ1.SHMNAME,
one with a leading ":" read by a display in dispatcher mode (zynbShmEvt),
and the default name that a long -inst label makes: the export is made
under the whole name, a display process (zynShmFrames -read) receives its
frames, and nothing of the export is left once server and display have
ended. One character more is refused naming the length and the limit,
and the export there was stays; a default name one character too long
makes no export.

Each export name the tests give has its key file made beforehand where no
object of any user stands at its key (zynipc), and the server takes it: the
key of a key file the server made would be that of whatever inode it was
handed, where another user's object may stand, and the server rightly
refuses it."""

import ctypes
import os
import struct
import time

import pytest

import zyndcsclient as zc
import zynipc as ipc
from test_gateway import Processes, data_ids, key_file, read_line, unique  # noqa: F401
from test_gateway import broker, free_name, procs  # noqa: F401  (fixtures)

SHM_RDONLY = 0o10000
REGISTRY_NAME_LIMIT = 62  # the registry's longest name, a leading "." or ":" counted
SHM_HEADER = 384          # bytes in front of a frame buffer's pixels
DEMO_CHIP = 16            # the demo's frames are 16 x 16 pixels


def config_dir():
    source = os.environ.get("ZYN_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
    return os.path.abspath(os.path.join(source, "config"))


def exported(server, name):
    """The objects the server made at the key of the key file of `name` (its
    registry), [] when none."""
    return ipc.made_by([server.pid], {ipc.ftok(key_file(name), ipc.KEY_PROJECT)})


def shm_segments():
    """id -> creator pid of every System V segment."""
    segments = {}
    with open("/proc/sysvipc/shm") as table:
        next(table)
        for line in table:
            words = line.split()
            segments[int(words[1])] = int(words[4])
    return segments


def sem_sets():
    with open("/proc/sysvipc/sem") as table:
        next(table)
        return {int(line.split()[1]) for line in table}


_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmat.restype = ctypes.c_void_p
_libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_libc.shmdt.argtypes = [ctypes.c_void_p]


def segment_word0(shm_id):
    """The first 32-bit word of a segment (a frame buffer's semaphore set), or None."""
    address = _libc.shmat(shm_id, None, SHM_RDONLY)
    if address in (None, ctypes.c_void_p(-1).value):
        return None
    try:
        return int.from_bytes(ctypes.string_at(address, 4), "little", signed=True)
    finally:
        _libc.shmdt(address)


def online_demo(launch, tmp_path, instance=""):
    """The demo server in simulation, online, storing into its own DATAROOT."""
    dataroot = tmp_path / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), cwd=config_dir(),
                    env={"DATAROOT": str(dataroot), "INS_ROOT": None}, instance=instance)
    ok, text = server.command("online", 60)
    assert ok, text
    return server


@pytest.fixture
def demo(launch, tmp_path):
    return online_demo(launch, tmp_path)


def ok(server, command, timeout=None):
    done, text = server.command(command, timeout)
    assert done, f"{command}: {text}"
    return text


def test_setup_answers_of_the_export_keywords(demo, free_name):
    name = free_name(unique("bbS"))
    cases = [
        ("setup DET.ACQ1.SHM bogus", "failed to set DET.ACQ1.SHM - acquisition module 1 - "
                                     "invalid shared memory interface type"),
        ("setup DET.ACQ1.SHMBUF 0", "failed to set DET.ACQ1.SHMBUF - acquisition module 1 - "
                                    "number of buffers must be greater than zero"),
        ("setup DET.ACQ1.SHM ipc DET.ACQ1.SHMBUF 0", "failed to set DET.ACQ1.SHM,DET.ACQ1.SHMBUF - "
                                                      "number of buffers must be greater than zero"),
        ("setup DET.ACQ1.SHM IPC DET.ACQ1.SHMNAME bad/name",
         "failed to set DET.ACQ1.SHM,DET.ACQ1.SHMNAME - shared memory selection failed - invalid id name"),
    ]
    for command, answer in cases:
        done, text = demo.command(command)
        assert (done, text) == (False, answer), command
    # One selection of type, name and buffers; the keywords answer it.
    assert ok(demo, f"setup DET.ACQ1.SHM IPC DET.ACQ1.SHMNAME {name} DET.ACQ1.SHMBUF 3") == "OK"
    assert ok(demo, "status DET.ACQ1.SHM DET.ACQ1.SHMNAME DET.ACQ1.SHMBUF") == \
        f'DET.ACQ1.SHM "ipc", DET.ACQ1.SHMNAME "{name}", DET.ACQ1.SHMBUF 3'
    objects = exported(demo, name)
    assert objects
    key_inode = os.stat(key_file(name)).st_ino
    # A failed rename or reselection keeps the export it had, its key file
    # and objects the same: its readers stay attached.
    for command, answer in (
            ("setup DET.ACQ1.SHMNAME bad/name", "failed to set DET.ACQ1.SHMNAME - acquisition module 1 - "
                                                "cannot set shared memory name - invalid id name"),
            ("setup DET.ACQ1.SHM IPC DET.ACQ1.SHMNAME bad/name",
             "failed to set DET.ACQ1.SHM,DET.ACQ1.SHMNAME - shared memory selection failed - invalid id name")):
        assert demo.command(command) == (False, answer), command
        assert ok(demo, "status DET.ACQ1.SHMNAME") == f'DET.ACQ1.SHMNAME "{name}"'
        assert os.stat(key_file(name)).st_ino == key_inode and exported(demo, name) == objects, command
    assert ok(demo, "setup DET.ACQ1.SHM none") == "OK"
    assert not os.path.exists(key_file(name))


def test_frames_reach_the_subscriber_and_nothing_is_left_behind(demo, procs, broker, free_name):  # noqa: F811
    export = free_name(unique("bbE"))
    keys_before = {f for f in os.listdir("/tmp") if f.startswith("zynshmio_")}
    # A frame of the demo's 16 x 16 chip every 50 ms, an exposure long
    # enough for three samples.
    ok(demo, f"setup DET.ACQ1.SHM ipc DET.ACQ1.SHMNAME {export} DET.ACQ1.SHMBUF 2")
    ok(demo, "setup DET.SEQ.DIT 0.05")
    ok(demo, "frame DIT store 1")
    ok(demo, "frame DIT break 200")

    sub = procs.start("zyn-wexsub", "-u", broker, "-s", "srv", "-t", 3)
    gateway = procs.start("zynwex", "-shm", export, "-stream", "srv", "-broker", broker)
    read_line(gateway.stdout, "zynwex: publisher WEX")
    assert ok(demo, "start") == "OK"
    out, err = sub.communicate(timeout=60)
    assert sub.returncode == 0, err
    assert out.count("Data received") == 3 and out.count("NX=16, NY=16") == 3, out
    ids = data_ids(out)
    assert ids == list(range(ids[0], ids[0] + 3))

    # What the export holds while the server runs: its buffer segments and
    # their semaphore sets, the registry of its name.
    segments = [i for i, pid in shm_segments().items() if pid == demo.pid]
    buffer_sets = {word for word in map(segment_word0, segments) if word is not None and word in sem_sets()}
    assert buffer_sets, "the frame buffers have semaphore sets"
    assert exported(demo, export)

    ok(demo, "abort")
    assert demo.command("exit") == (True, "OK")
    demo.wait(30)
    gateway.terminate()
    gateway.communicate(timeout=30)
    assert gateway.returncode == 0

    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and (set(segments) & set(shm_segments()) or buffer_sets & sem_sets()):
        time.sleep(0.05)
    assert not set(segments) & set(shm_segments()), "segments of the server are left"
    assert not buffer_sets & sem_sets(), "semaphore sets of the frame buffers are left"
    assert not os.path.exists(key_file(export))
    keys_after = {f for f in os.listdir("/tmp") if f.startswith("zynshmio_")}
    assert not {k for k in keys_after - keys_before if k.endswith("_" + export)}


def padded(base, length):
    """`base` filled up to `length` characters."""
    assert len(base) <= length
    return base + "L" * (length - len(base))


def read_frames(directory):
    """The frames a zynShmFrames reader wrote: (header words, pixel bytes)."""
    frames = []
    for k in range(1, 100):
        path = directory / f"frame{k}.bin"
        if not path.exists():
            break
        data = path.read_bytes()
        frames.append((struct.unpack_from("=18i", data), data[SHM_HEADER:]))
    return frames


# (what makes the name DET.ACQ1.SHMNAME gives, None for the default name;
# the display's prefix, "." for dispatcher mode). The default name's case
# runs the server with an instance label that makes "ZYN1_<label>" as long
# as the registry takes.
LONGEST_NAMES = [
    pytest.param(lambda: padded(unique("bbL"), REGISTRY_NAME_LIMIT), None, id="plain"),
    # The display's "." and the server's ":" each take one character.
    pytest.param(lambda: ":" + padded(unique("bbC"), REGISTRY_NAME_LIMIT - 1), ".", id="colon-read-by-dispatcher"),
    pytest.param(None, None, id="default-from-instance-label"),
]


@pytest.mark.parametrize("make_name, reader_prefix", LONGEST_NAMES)
def test_the_longest_export_name_reaches_a_display(launch, tmp_path, procs, instance, free_name, make_name,
                                                  reader_prefix):
    label = padded(instance, REGISTRY_NAME_LIMIT - len("ZYN1_")) if make_name is None else ""
    server = online_demo(launch, tmp_path, label)
    name = free_name(make_name() if make_name is not None else "ZYN1_" + label)
    registry = name.lstrip(":")
    naming = f" DET.ACQ1.SHMNAME {name}" if make_name is not None else ""
    assert ok(server, f"setup DET.ACQ1.SHM ipc{naming} DET.ACQ1.SHMBUF 2") == "OK"
    assert ok(server, "status DET.ACQ1.SHMNAME") == f'DET.ACQ1.SHMNAME "{name}"'
    assert exported(server, registry)

    # One character more is refused whole; the export stays as it was.
    if make_name is not None:
        done, text = server.command(f"setup DET.ACQ1.SHM ipc DET.ACQ1.SHMNAME {name}x")
        assert (done, text) == (False, "failed to set DET.ACQ1.SHM,DET.ACQ1.SHMNAME - shared memory name is too "
                                       f"long ({len(name) + 1} characters, at most {REGISTRY_NAME_LIMIT})")
        assert ok(server, "status DET.ACQ1.SHMNAME") == f'DET.ACQ1.SHMNAME "{name}"'

    shown = tmp_path / "shown"
    shown.mkdir()
    display = procs.start("zynShmFrames", "-read", (reader_prefix or "") + registry, 2, shown)
    ready = zc.wait_until(lambda: (shown / "ready").exists() or display.poll() is not None, 60)
    assert ready and display.poll() is None, display.stderr.read()
    ok(server, "setup DET.SEQ.DIT 0.05")
    ok(server, "frame DIT store 1")
    ok(server, "frame DIT break 200")
    assert ok(server, "start") == "OK"
    _, err = display.communicate(timeout=60)
    assert display.returncode == 0, err
    frames = read_frames(shown)
    assert len(frames) == 2
    publications = []
    for words, pixels in frames:
        bitpix, nx, ny = words[5], words[8], words[9]
        assert (nx, ny) == (DEMO_CHIP, DEMO_CHIP)
        assert len(pixels) == abs(bitpix) // 8 * nx * ny
        publications.append(words[2])
    assert 0 < publications[0] < publications[1]

    ok(server, "abort")
    assert server.command("exit") == (True, "OK")
    server.wait(30)
    assert not os.path.exists(key_file(registry))


def test_a_default_name_beyond_the_registry_makes_no_export(launch, tmp_path, instance):
    label = padded(instance, REGISTRY_NAME_LIMIT - len("ZYN1_") + 1)
    server = online_demo(launch, tmp_path, label)
    done, text = server.command("setup DET.ACQ1.SHM ipc")
    assert (done, text) == (False, "failed to set DET.ACQ1.SHM - acquisition module 1 - shared memory selection "
                                   f"failed - shared memory name is too long ({REGISTRY_NAME_LIMIT + 1} characters, "
                                   f"at most {REGISTRY_NAME_LIMIT})")
    assert ok(server, "status DET.ACQ1.SHM DET.ACQ1.SHMNAME") == 'DET.ACQ1.SHM "", DET.ACQ1.SHMNAME ""'
    assert not os.path.exists(key_file("ZYN1_" + label))
    assert not os.path.exists(key_file("ZYN1_" + label[:-1]))
    assert ok(server, "state") == "ONLINE"
