"""The camera-module demo seen from a client: config/zyndcsDemoCam.cfg builds
a DADI camera with its sequencer, a GEOSNAP module with an init file and a
ZODU head with an external reference; it goes online in simulation and
answers the DET.DADI, DET.GEOSNAP and DET.ZODU keywords through "setup" and
"status". The DADI gain block read back from the simulated camera matches
an interleaving computed here; the detector configuration's row groups
reach the camera; the GEOSNAP init file's lines reach its board; the
"geosnap" and "sensrst" commands answer with their texts; bad values reach
the client with the family's module prefix and the server stays up."""

import pytest

import zyndcsclient as zc
from conftest import demo_online, status


@pytest.fixture
def online(launch, workdir):
    server = demo_online(launch, workdir, "zyndcsDemoCam")
    yield server
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0


def refused(server, command, text):
    """The command fails with `text` at the end of its reply (the setup
    transaction puts the keyword in front)."""
    ok, reply = server.command(command)
    assert not ok and reply.endswith(text), reply


def catlog_lines(server, part):
    ok, reply = server.command("catlog")
    assert ok, reply
    return [line for line in reply.splitlines() if part in line]


def read_words(server, route, addr, count):
    """Words read from a simulated board, at most 128 per request."""
    words = []
    while count > 0:
        n = min(count, 128)
        ok, reply = server.command(f"rdaddr {route} {addr:#x} {n}")
        assert ok, reply
        words += [int(w, 16) for w in reply.split()[1:]]
        addr += n
        count -= n
    return words


def gain_block(rows):
    """The 412 words of a 206-row map: row pairs from the middle outwards,
    codes of columns 0-15 in word A, 16-23 in word B, two bits each."""
    def pack(codes):
        word = 0
        for c, code in enumerate(codes):
            word |= (code & 3) << (2 * c)
        return word

    block = []
    for j in range(103):
        for row in (103 + j, 102 - j):
            block += [pack(rows[row][:16]), pack(rows[row][16:])]
    return block


def test_dadi_gain_map_and_geometry(online, workdir):
    # The file's 20 rows fill the 200 middle rows in blocks of ten.
    ok, reply = online.command("setup DET.DADI1.GAINMAP zyndcsDemoCam.gmap")
    assert ok, reply
    lines = [l for l in open(workdir / "zyndcsDemoCam.gmap") if not l.startswith("#")]
    file_rows = [[int(v) for v in l.split(",")] for l in lines]
    rows = [[0] * 24 for _ in range(3)] + [file_rows[k // 10] for k in range(200)] + [[0] * 24 for _ in range(3)]
    assert read_words(online, 2, 0xA100, 412) == gain_block(rows)
    assert status(online, "DET.DADI1.GAINMAP").endswith('zyndcsDemoCam.gmap"')

    # The detector configuration's row groups, sent at "online".
    assert read_words(online, 2, 0xA001, 1) == [5 | 7 << 8 | 100 << 16]
    assert status(online, "DET.DADI1.CHAN12") == "F"
    assert online.command("setup DET.DADI1.GAINMAP NONE") == (True, "OK")
    assert read_words(online, 2, 0xA100, 412) == [0] * 412

    # A map in the wrong format is refused and the map stays.
    (workdir / "bad.gmap").write_text("1,2,3\n1 2 3\n")
    refused(online, "setup DET.DADI1.GAINMAP bad.gmap", "DADI 1 - invalid gain-map value <1 2 3> - line 2")
    assert status(online, "DET.DADI1.GAINMAP") == '""'
    refused(online, "setup DET.DADI1.CHAN13 T", "DADI 1 - channel index out of range [1, 12]")
    refused(online, "setup DET.DADI1.INITFILE9 x", "DADI 1 - index out of range [1, 8]")


def test_sequencer_start_and_stop_with_the_camera(online):
    # The camera's hooks run with its sequencer's start and stop.
    for command in ("seq 1 start", "seq 1 stop", "seq start", "seq stop"):
        assert online.command(command) == (True, "OK"), command


def test_geosnap(online):
    assert [read_words(online, "5 2", addr, 1)[0] for addr in (0xB000, 0xB001, 0xB002)] == [0x5A5A, 1, 2]
    assert online.command("geosnap dump now") == (True, "OK")
    assert online.command("geosnap -module 1 dump") == (True, "OK")
    assert online.command("geosnap foo") == (False, "invalid GEOSNAP command")
    assert online.command("geosnap -module 2 dump") == (False, "GEOSNAP module index out of range [0,1]")
    assert status(online, "DET.GEOSNAP1.REGFILE") == '""'
    assert status(online, "DET.GEOSNAP1.INITFILE1").endswith('zyndcsDemoCam.gsn"')
    for index in (0, 9):
        refused(online, f"setup DET.GEOSNAP1.INITFILE{index} x", "GEOSNAP module 1 - index out of range [1, 8]")


def test_zodu(online):
    assert status(online, "DET.ZODU1.EXTREF") == "2.500"
    refused(online, "setup DET.ZODU1.EXTREF 1", "ZODU module 1 - cannot change reference voltage via setup")
    assert online.command("setup DET.ZODU1.SENSTIM 2.46") == (True, "OK")
    assert status(online, "DET.ZODU1.SENSTIM") == "2.5"
    temp = float(status(online, "DET.ZODU1.TEMP"))
    assert -40.0 < temp < 130.0
    assert online.command("sensrst temp") == (True, "OK")
    assert online.command("sensrst 1 all") == (True, "OK")
    assert online.command("sensrst ovrillum") == (True, "OK")
    assert online.command("sensrst foo") == (False, "function not available")
    assert online.command("sensrst 2 temp") == (False, "camera index out of range [0,1]")
    assert online.command("standby")[0]


def test_zodu_temperature_alarm(online):
    with zc.EventClient(online.evt_port) as events:
        assert online.command("setup DET.ZODU1.TEMPMAX -30 DET.ZODU1.TEMPCHK T") == (True, "OK")
        status(online, "DET.ZODU1.TEMP")
        events.wait_for(lambda lines: "SENS1_tempError 2" in lines)
    assert len(catlog_lines(online, "ALARM(ZODU1-TEMP)")) == 1


def test_commands_without_the_module_kinds(launch, workdir):
    cfg = workdir / "seq.cfg"
    cfg.write_text('DET.CON.OPMODE hw-sim\nDET.DEV1.NAME "sim"\nDET.DEV1.TYPE zyn\n'
                   "DET.SEQ1.DEVIDX 1\nDET.SEQ1.ROUTE 2\n")
    server = launch("-sim", "-cfg", cfg)
    assert server.command("sensrst temp") == (False, "no camera configured")
    assert server.command("sensrst") == (False, "missing parameter")
    assert server.command("geosnap dump") == (False, "no GEOSNAP configured")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
