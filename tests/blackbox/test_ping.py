""""ping -dev N" asks interface N itself: on a system with a second-generation
interface the server reaches the stand-in front-end server zynbFe2Sim over
loopback. A live link answers "OK"; once the front-end server is gone the
ping answers the interface's own error text (a dead link is never reported
alive), the server goes on, and after the front-end server is back and the
system went online again the ping answers "OK" again. Devices the system
does not have answer "device is not available"."""

import pytest

from test_tsu import front_end, system_cfg  # noqa: F401  (front_end is a fixture)

NOT_AVAILABLE = "device is not available"


@pytest.fixture
def zyn2(launch, workdir, front_end):  # noqa: F811
    """(server ONLINE on one zyn2 interface, its front-end server)."""
    fe = front_end()
    server = launch("-cfg", system_cfg(workdir, [fe.port]))
    assert server.command("online") == (True, "OK")
    return server, fe


@pytest.mark.parametrize("command", ["ping -dev 0", "ping -dev 2", "ping -dev 99", "ping -dev -3"])
def test_devices_the_system_lacks_are_not_available(zyn2, command):
    server, _ = zyn2
    assert server.command(command) == (False, NOT_AVAILABLE)


def test_a_lost_front_end_server_fails_the_device_ping_with_the_interface_text(zyn2, front_end):  # noqa: F811
    server, fe = zyn2
    assert server.command("ping -dev 1") == (True, "OK")

    port = fe.port
    fe.stop()
    # The first ping finds the link dead and the server closes it; the
    # later ones must not call the closed link healthy.
    failures = [server.command("ping -dev 1") for _ in range(3)]
    ok, text = failures[0]
    assert not ok and text and text not in ("OK", NOT_AVAILABLE), failures
    assert failures == [(False, text)] * 3, failures
    # The server itself stays alive and answers.
    assert server.command("ping") == (True, "OK")

    # Back on the same port: going online again reconnects the link.
    again = front_end(port)
    assert again.port == port
    assert server.command("online") == (True, "OK")
    assert server.command("ping -dev 1") == (True, "OK")
