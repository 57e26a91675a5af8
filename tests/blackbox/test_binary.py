"""The binary register protocol on an extra port opened with "open 0:bin"."""

import pytest

import zyndcsclient as zc
from zyndcsclient import TOKEN_PING, TOKEN_READ, TOKEN_STATUS, TOKEN_WRITE

STATUS_OK = 0
STATUS_BAD_REQUEST = 1
STATUS_INVALID_DEVICE = 7
STATUS_UNAVAILABLE = 0x20000000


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
