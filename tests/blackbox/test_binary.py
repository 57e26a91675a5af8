"""The binary register protocol on an extra port opened with "open 0:bin"."""

import os

import pytest

import zyndcsclient as zc
from zyndcsclient import TOKEN_PING, TOKEN_READ, TOKEN_STATUS, TOKEN_WRITE

STATUS_OK = 0
STATUS_BAD_REQUEST = 1
STATUS_INVALID_DEVICE = 7
STATUS_UNAVAILABLE = 0x20000000
# Status words that come from the interface itself.
STATUS_SIMULATION = 0x40000000  # the link status word of a simulated interface
RESULT_INVALID_ROUTE = 3        # the interface refuses a route of no hops
RESULT_NOT_OPEN = 7             # the link is closed until the system goes online


@pytest.fixture
def bin_port(server):
    ok, text = server.command("open 0:bin")
    assert ok, text
    return int(text.rsplit(":", 1)[1])


# name, request keywords, expected status. Every request is followed by a
# PING on the same connection: the stream must stay in step (data words of a
# write consumed, nothing extra in the reply).
REQUESTS = [
    ("ping", dict(token=TOKEN_PING), STATUS_OK),
    ("status-without-device", dict(token=TOKEN_STATUS), STATUS_UNAVAILABLE),
    ("read-without-count", dict(token=TOKEN_READ), STATUS_BAD_REQUEST),
    ("read-device-0", dict(token=TOKEN_READ, count=4, device=0), STATUS_INVALID_DEVICE),
    ("write-device-3", dict(token=TOKEN_WRITE, count=2, device=3, data=[0x11223344, 0x55667788]),
     STATUS_INVALID_DEVICE),
    ("read-route-too-long", dict(token=TOKEN_READ, count=1, route_length=20), STATUS_BAD_REQUEST),
    ("write-route-too-long", dict(token=TOKEN_WRITE, count=1, route_length=20, data=[TOKEN_PING]),
     STATUS_BAD_REQUEST),
    ("read-too-many-words", dict(token=TOKEN_READ, count=9000), STATUS_BAD_REQUEST),
]


@pytest.mark.parametrize("request_args, expected", [r[1:] for r in REQUESTS], ids=[r[0] for r in REQUESTS])
def test_request_status_and_stream_stays_in_step(bin_port, request_args, expected):
    with zc.BinaryClient(bin_port) as client:
        client.send(**request_args)
        assert client.status() == (expected, [])
        assert client.request(TOKEN_PING) == STATUS_OK


def test_requests_split_across_segments_are_reassembled(bin_port):
    request = zc.pack_bin_request(TOKEN_WRITE, device=3, count=2) + b"\x01\x00\x00\x00\x02\x00\x00\x00"
    with zc.BinaryClient(bin_port) as client:
        for start in range(0, len(request), 7):
            client.sock.sendall(request[start:start + 7])
        assert client.status() == (STATUS_INVALID_DEVICE, [])
        assert client.request(TOKEN_PING) == STATUS_OK


def test_oversized_write_is_refused_and_only_that_client_dropped(server, bin_port):
    with zc.BinaryClient(bin_port) as bystander, zc.BinaryClient(bin_port) as offender:
        assert bystander.request(TOKEN_PING) == STATUS_OK
        offender.send(TOKEN_WRITE, count=9000)
        assert offender.status() == (STATUS_BAD_REQUEST, [])
        assert offender.closed_by_peer()

        assert bystander.request(TOKEN_PING) == STATUS_OK
    with zc.BinaryClient(bin_port) as newcomer:
        assert newcomer.request(TOKEN_STATUS) == STATUS_UNAVAILABLE
    assert server.command("ping") == (True, "OK")


# ---------------------------------------------------------------------------
# Status words by system: no interface device at all, one simulated interface
# while the system is LOADED (link closed), and the same system online.

SIM_SYSTEM = """\
DET.DEV1.NAME    "/dev/zyn0_com"
DET.DEV1.TYPE    zyn
DET.CLDC1.DEVIDX 1
DET.CLDC1.ROUTE  2
DET.CLDC1.MAXCLK 4
DET.CLDC1.MAXDC  4
"""

BOARD = (2,)  # the route to the clock/bias board right behind the interface
REG = 0x8200  # a board register that keeps what is written to it


def everywhere(status):
    return {"no-devices": status, "loaded": status, "online": status}


# name, request keywords, expected status per system.
STATUS_TABLE = [
    # PING names no register: neither the device nor the route matters.
    ("ping-device-0", dict(token=TOKEN_PING), everywhere(STATUS_OK)),
    ("ping-missing-device", dict(token=TOKEN_PING, device=5), everywhere(STATUS_OK)),
    ("ping-route-17", dict(token=TOKEN_PING, route_length=17), everywhere(STATUS_OK)),
    ("ping-route-ffffffff", dict(token=TOKEN_PING, route_length=0xFFFFFFFF), everywhere(STATUS_OK)),
    # STATUS hands on the interface's status word when there is an interface.
    ("status-device-0", dict(token=TOKEN_STATUS),
     {"no-devices": STATUS_UNAVAILABLE, "loaded": STATUS_SIMULATION, "online": STATUS_SIMULATION}),
    ("status-missing-device", dict(token=TOKEN_STATUS, device=1), everywhere(STATUS_UNAVAILABLE)),
    ("unknown-control-token", dict(token=2), everywhere(STATUS_BAD_REQUEST)),
    # Reads and writes of device 0 reach the interface, which answers with
    # its own result code: a closed link while the system is LOADED.
    ("read-device-0", dict(token=TOKEN_READ, count=1, route=BOARD, address=REG),
     {"no-devices": STATUS_INVALID_DEVICE, "loaded": RESULT_NOT_OPEN, "online": STATUS_OK}),
    ("write-device-0", dict(token=TOKEN_WRITE, count=1, route=BOARD, address=REG, data=[5]),
     {"no-devices": STATUS_INVALID_DEVICE, "loaded": RESULT_NOT_OPEN, "online": STATUS_OK}),
    ("read-route-0", dict(token=TOKEN_READ, count=1, route_length=0, address=REG),
     {"no-devices": STATUS_INVALID_DEVICE, "loaded": RESULT_NOT_OPEN, "online": RESULT_INVALID_ROUTE}),
    ("unknown-token-with-count", dict(token=2, count=1, route=BOARD),
     {"no-devices": STATUS_INVALID_DEVICE, "loaded": STATUS_BAD_REQUEST, "online": STATUS_BAD_REQUEST}),
    # A device number beyond the controller's interfaces.
    ("read-missing-device", dict(token=TOKEN_READ, count=1, device=1, route=BOARD), everywhere(STATUS_INVALID_DEVICE)),
    ("write-missing-device", dict(token=TOKEN_WRITE, count=2, device=1, route=BOARD, data=[1, 2]),
     everywhere(STATUS_INVALID_DEVICE)),
    ("read-device-ffff", dict(token=TOKEN_READ, count=1, device=0xFFFF, route=BOARD), everywhere(STATUS_INVALID_DEVICE)),
    # A route longer than 16 hops, on an existing device or not.
    ("read-route-17", dict(token=TOKEN_READ, count=1, route_length=17), everywhere(STATUS_BAD_REQUEST)),
    ("write-route-ffffffff", dict(token=TOKEN_WRITE, count=1, route_length=0xFFFFFFFF, data=[1]),
     everywhere(STATUS_BAD_REQUEST)),
    ("read-route-17-missing-device", dict(token=TOKEN_READ, count=1, device=3, route_length=17),
     everywhere(STATUS_BAD_REQUEST)),
]


@pytest.fixture(params=["no-devices", "loaded", "online"])
def system_bin_port(request, launch, empty_cfg, workdir):
    """(system name, binary port) of a server on that system."""
    if request.param == "no-devices":
        server = launch("-cfg", empty_cfg)
    else:
        path = workdir / "sim.cfg"
        path.write_text(SIM_SYSTEM)
        server = launch("-cfg", path, "-sim", *(["-online"] if request.param == "online" else []))
    ok, text = server.command("open 0:bin")
    assert ok, text
    return request.param, int(text.rsplit(":", 1)[1])


def test_status_word_of_every_request_kind_per_system(system_bin_port):
    system, port = system_bin_port
    wrong = []
    with zc.BinaryClient(port) as client:
        for name, request_args, expected in STATUS_TABLE:
            client.send(**request_args)
            reads = request_args["count"] if request_args["token"] == TOKEN_READ else 0
            status, _ = client.status(reads)
            if status != expected[system]:
                wrong.append(f"{name}: {status:#x}, expected {expected[system]:#x}")
            # Nothing more than the status word (and a read's data) came back.
            assert client.request(TOKEN_PING) == STATUS_OK, name
    assert not wrong, f"{system}: " + "; ".join(wrong)


def test_register_written_over_the_wire_reads_back(launch, workdir):
    path = workdir / "sim.cfg"
    path.write_text(SIM_SYSTEM)
    server = launch("-cfg", path, "-sim", "-online")
    ok, text = server.command("open 0:bin")
    assert ok, text
    with zc.BinaryClient(int(text.rsplit(":", 1)[1])) as client:
        # A value with its top bit set shows the byte order of both directions.
        assert client.request(TOKEN_WRITE, count=1, route=BOARD, address=REG, data=[0x85667788]) == STATUS_OK
        client.send(TOKEN_READ, count=1, route=BOARD, address=REG)
        assert client.status(read_words=1) == (STATUS_OK, [0x85667788])
        # A read that fails answers its status word alone.
        client.send(TOKEN_READ, count=4, route_length=0, address=REG)
        assert client.status(read_words=4) == (RESULT_INVALID_ROUTE, [])
        assert client.request(TOKEN_PING) == STATUS_OK
    assert server.command("ping") == (True, "OK")


# ---------------------------------------------------------------------------
# Register access on the demo system (config/zyndcsDemo.cfg), online in
# simulation: what a register tool does over the port.

DEMO_CFG = os.path.join(os.path.abspath(os.environ.get("ZYN_SOURCE_DIR") or
                                        os.path.join(os.path.dirname(__file__), "..", "..")), "config")
WORDS = [0x01020304, 0x85667788, 0, 0xFFFFFFFF]  # top bit and byte order visible
BLOCK = 0x5700       # program memory of the clock/bias board (no program runs there)
REFUSED = 0x7777     # an address the simulated board does not serve
RESULT_INVALID_ADDRESS = 4

# name, request keywords, expected (status, data words). Each request is
# followed by a PING on the same connection (the stream stays in step).
DEMO_TABLE = [
    ("write-4-words", dict(token=TOKEN_WRITE, count=4, route=BOARD, address=BLOCK, data=WORDS), (STATUS_OK, [])),
    ("read-them-back", dict(token=TOKEN_READ, count=4, route=BOARD, address=BLOCK), (STATUS_OK, WORDS)),
    ("read-refused-address", dict(token=TOKEN_READ, count=4, route=BOARD, address=REFUSED),
     (RESULT_INVALID_ADDRESS, [])),
    ("write-route-17", dict(token=TOKEN_WRITE, count=3, route_length=17, data=[7, 8, 9]), (STATUS_BAD_REQUEST, [])),
    ("status-device-0", dict(token=TOKEN_STATUS), (STATUS_SIMULATION, [])),
    ("status-device-1", dict(token=TOKEN_STATUS, device=1), (STATUS_UNAVAILABLE, [])),
    ("read-after-all", dict(token=TOKEN_READ, count=4, route=BOARD, address=BLOCK), (STATUS_OK, WORDS)),
]


def test_register_tool_on_the_demo_system(launch, workdir):
    # The clients' data go to the test's own folder, not beside the sources.
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(DEMO_CFG, "zyndcsDemo.cfg"), cwd=DEMO_CFG,
                    env={"INS_ROOT": None, "DATAROOT": str(workdir)})
    assert server.command("online", 60) == (True, "OK")
    ok, text = server.command("open 0:bin")
    assert ok, text
    wrong = []
    with zc.BinaryClient(int(text.rsplit(":", 1)[1])) as client:
        for name, request_args, expected in DEMO_TABLE:
            client.send(**request_args)
            reads = request_args["count"] if request_args["token"] == TOKEN_READ else 0
            got = client.status(reads)
            if got != expected:
                wrong.append(f"{name}: {got}, expected {expected}")
            assert client.request(TOKEN_PING) == STATUS_OK, name
    assert not wrong, "; ".join(wrong)
    # The refused read is logged with its address and the interface's text;
    # the other requests log no error.
    out = server.stdout_text()
    assert f"zyndcsSRV: error reading from address 0x{REFUSED:08x} - " in out
    assert "zyndcsSRV: error writing to address" not in out
    assert "zyndcsSRV: received 'STATUS' command" in out
    assert server.command("ping -dev 1") == (True, "OK")
