"""A client reads its replies in the order of its requests (the demo system
in simulation): a request the server answers later - "wait" during an
exposure, a "merge" that waits for the merger relay to stand - holds the
client's next requests until its reply is written, so that a client that
pairs replies by order never takes a later one ("ping"'s "OK") for it.
Other clients are served meanwhile: one of them ends the exposure. The
same on standard input: a parked "wait" prints its answer, then the next
line runs."""

import os
import subprocess

import zyndcsclient as zc
from test_exposure import config_dir, exposures  # noqa: F401 (fixture)
from test_merge import MERGE_STATUS, merging  # noqa: F401 (fixture)

PARKED = "zyndcsSRV: added waiting client"


def test_a_request_behind_a_parked_wait_is_answered_after_it(exposures):
    e = exposures()
    e.slow_frames()
    e.ok("start")
    e.wait_status("integrating")
    with e.server.client() as client:
        client.send("wait")
        client.send("ping")
        assert e.server.wait_output(PARKED), "never logged"
        assert e.ok("abort") == "OK"
        assert client.reply(timeout=30) == (True, "aborted")
        assert client.reply() == (True, "OK")
    e.wait_status("aborted")


def test_a_request_behind_a_merge_waiting_for_the_relay_is_answered_after_it(merging, tmp_path):
    relay_start = tmp_path / "relay-start-hold"  # holds the relay before it stands
    relay_start.touch()
    try:
        m = merging(env={"ZYN_MERGE_EVT_START_HOLD": str(relay_start)})
        m.expose("manual")
        with m.server.client() as client:
            client.send(f"merge {m.data / 'manual.lst'}")
            client.send("ping")
            assert m.server.wait_output("waits for file-merger interface"), "never logged"
            relay_start.unlink()
            assert client.reply(timeout=60) == (True, "1")
            assert client.reply() == (True, "OK")
        m.wait_lines(MERGE_STATUS, lambda seen: ("1", "done") in seen)
        m.wait_all_merged()
        m.delete()
    finally:
        relay_start.unlink(missing_ok=True)


def test_a_line_behind_a_parked_wait_on_standard_input_runs_after_it(launch, tmp_path):
    dataroot = tmp_path / "dataroot"
    (dataroot / "data").mkdir(parents=True)
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(config_dir(), "zyndcsDemo.cfg"), "-stdin",
                    cwd=config_dir(), env={"DATAROOT": str(dataroot), "INS_ROOT": None}, stdin=subprocess.PIPE)
    with zc.EventClient(server.evt_port) as events:
        # A frame every 0.15 s, 1000 of them: still integrating when aborted.
        lines = ["online", "setup DET.SEQ.DIT 0.15", "frame DIT store 1", "frame DIT break 1000", "start"]
        server.proc.stdin.write("".join(line + "\n" for line in lines).encode())
        server.proc.stdin.flush()
        events.wait_for(lambda seen: "EXP1_status integrating" in seen, 60)
    server.proc.stdin.write(b"wait\nping\n")
    server.proc.stdin.flush()
    assert server.wait_output(PARKED), "never logged"
    assert server.command("abort") == (True, "OK")

    def answers():
        after = server.stdout_text().split(PARKED, 1)[1]
        return [line for line in after.splitlines() if line in ("aborted", "OK")]
    zc.wait_until(lambda: len(answers()) >= 2, 30)
    assert answers() == ["aborted", "OK"]
