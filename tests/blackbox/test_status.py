"""The "status" command over the command port: the state without keywords,
the server's keywords in their value forms, run-time parameters, the
frame-type fallback, request bounds and the texts of failures."""

import pytest


def test_status_without_keywords_is_the_state_name(server):
    assert server.command("state") == (True, "LOADED")
    assert server.command("status") == (True, "LOADED")
    assert server.command("status    ") == (True, "LOADED")


# keyword, answer (exact)
SERVER_KEYWORDS = [
    ("DET.STATE", '"LOADED"'),
    ("DET.CON.POLLINT", "1000"),
    ("DET.CON.POLL", "F"),
    ("DET.SOFW.BASE", '"Revision 1.6.0"'),
    ("DET.EXP.ID", "0"),
    ("DET.EXP.RTIME", "0.0"),
    ("DET.MACRO", '""'),
    ("DET.FRAM.NAMING", '"request"'),
    ("data_product.format", '"FITS-Single"'),
    ("DET.SEQ.BREAKTMO", "10"),
    ("DET.NUMDEV", "0"),
    ("DET.SYSCFG", '"empty.cfg"'),
    ("DET.FRAM1.NAME", '"DIT"'),
    ("DET.FRAM1.PARAM", '"DET.FRAM1"'),
    ("DET.FRAM1.GEN", "F"),
]


@pytest.mark.parametrize("key, value", SERVER_KEYWORDS, ids=[k for k, _ in SERVER_KEYWORDS])
def test_server_keywords_and_their_value_forms(server, key, value):
    assert server.command(f"status {key}") == (True, f"{key} {value}")


def test_answers_in_request_order_with_the_keyword_as_written(server):
    ok, text = server.command("status  DET1.CON.POLLINT   DET.CON.EVTPORT DET.PID DET.CON.SRVPORT")
    assert ok, text
    assert text == (f"DET1.CON.POLLINT 1000, DET.CON.EVTPORT {server.evt_port}, DET.PID {server.pid}, "
                    f"DET.CON.SRVPORT {server.cmd_port}")


def test_instance_name(launch, empty_cfg):
    named = launch("-cfg", empty_cfg, instance="bbstatusname")
    assert named.command("status DET.CON.INSTANCE") == (True, 'DET.CON.INSTANCE "bbstatusname"')
    unnamed = launch("-cfg", empty_cfg, instance=None)
    assert unnamed.command("status DET.CON.INSTANCE") == (True, 'DET.CON.INSTANCE ""')


def test_exposure_id_follows_the_profile(launch, empty_cfg):
    kwo = launch("-cfg", empty_cfg)
    assert kwo.command("status DET.EXP.ID") == (True, "DET.EXP.ID 0")
    qor = launch("-cfg", empty_cfg, profile="QOR")
    assert qor.command("status DET.EXP.ID") == (True, 'DET.EXP.ID ""')
    assert qor.command("setup DET.EXP.ID r42") == (True, "OK")
    assert qor.command("status DET.EXP.ID") == (True, 'DET.EXP.ID "r42"')


def test_settings_read_back(server):
    assert server.command("setup DET.CON.POLLINT 250 DET.FRAM.MULTFILE T DET.TEST \"two words\"") == (True, "OK")
    assert server.command("status DET.CON.POLLINT DET.FRAM.MULTFILE DET.TEST") == (
        True, 'DET.CON.POLLINT 250, DET.FRAM.MULTFILE T, DET.TEST "two words"')


def test_run_time_parameter_is_answered_from_its_list(server):
    assert server.command("define X 5 ms") == (True, "OK")
    assert server.command("status X") == (True, "X 5")
    assert server.command('define Y "a b"') == (True, "OK")
    assert server.command("status Y X") == (True, 'Y "a b", X 5')
    assert server.command("define X") == (True, "OK")
    assert server.command("status X") == (False, "failed to retrieve X - parameter is not defined")


# request, reply (exact) of a refused request
FAILURES = [
    ("status NO.SUCH.KEY", "failed to retrieve NO.SUCH.KEY - parameter is not defined"),
    ("status DET.STATE NO.SUCH.KEY DET.LED", "failed to retrieve NO.SUCH.KEY - parameter is not defined"),
    ("status DET.FRAM33.NAME", "failed to retrieve DET.FRAM33.NAME - parameter is not defined"),
    ("status DET.SUBFRM.NX", "failed to retrieve DET.SUBFRM.NX - DET.SUBFRMi index out of range"),
    ("status DET.LED " + "K" * 64,
     "parameter name is too long - " + "K" * 63 + "... (64 characters, at most 63)"),
]


@pytest.mark.parametrize("request_text, text", FAILURES, ids=[r[:32] for r, _ in FAILURES])
def test_refused_requests(server, request_text, text):
    assert server.command(request_text) == (False, text)
    # The server goes on answering.
    assert server.command("status DET.LED") == (True, "DET.LED T")


def test_many_keywords_in_one_request(server):
    # The command layer hands a handler at most 1023 characters of arguments.
    keys = ["DET.LED"] * 127
    ok, text = server.command("status " + " ".join(keys))
    assert ok, text
    assert text == ", ".join(["DET.LED T"] * 127)
