"""Register access to the Sidecar ASIC of the ASIC demo: words written with
"scawr" come back with "scard", and bad counts or word lists are refused
before anything is read or written."""

import re

from test_asic import NO_INS, demo_copy, go_online


def test_asic_registers_are_written_and_read_back(launch, workdir):
    server = launch("-sim", "-cfg", demo_copy(workdir), env=NO_INS)
    go_online(server)
    assert server.command("login engineer zyn-demo") == (True, "OK")

    assert server.command("scawr 1 0x4000 5 6") == (True, "OK")
    assert server.command("scard 0x4000 2") == (True, "result:\n0x00000005 0x00000006 ")
    assert server.command("scard 1 0x4000 2") == (True, "result:\n0x00000005 0x00000006 ")
    assert server.command("scard -module 1 0x4001 1") == (True, "result:\n0x00000006 ")

    ok, reply = server.command("scard 1 0x4000 300")
    assert ok, reply
    assert len(re.findall(r"0x[0-9a-f]{8}", reply)) == 128

    cases = [
        ("scard 1 0x4000 0", "invalid command line"),
        ("scard 1 0x4000 -3", "invalid command line"),
        ("scard 1 0x4000 8193", "too many data words (at most 8192)"),
        ("scard x 0x4000 2", "invalid command line"),
        ("scard 1 zz 2", "invalid command line"),
        ("scard 0x4000", "invalid command line"),
        ("scard 2 0x4000 2", "ASIC module index out of range [1,1]"),
        ("scawr 1 0x4000", "invalid command line"),
        ("scawr 2 0x4000 1", "ASIC module index out of range [1,1]"),
        ("scawr 1 0x4000 7 zz 8", "invalid number <zz>"),
    ]
    for command, text in cases:
        assert server.command(command) == (False, text), command
    # Nothing of the refused lists reached the registers.
    assert server.command("scard 0x4000 2") == (True, "result:\n0x00000005 0x00000006 ")
