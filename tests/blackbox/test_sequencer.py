"""Sequencer commands on the simulated demo system, online: control and
waiting, program files (a program whose script sets its integration loops
among them) and the texts of refused ones, listings, pulse analyses, script
debugging and the program emulation. After every refused command the server
still answers. A secured exposure keeps its sequencers running: the words
that would start or stop them (QOR's acquisition loop among them) wait for
its end."""

import os
import time

import pytest

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


@pytest.fixture
def demo(launch, workdir):
    # In config/, which holds the installation: the clients' files go to a
    # data directory of the test's own.
    (workdir / "data").mkdir()
    server = launch("-v", "3", "-log", "3", "-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG,
                    env={"DATAROOT": workdir})
    assert server.command("online") == (True, "OK")
    return server


def alive(server):
    assert server.command("ping") == (True, "OK")


LOGIN = "login engineer zyn-demo"  # the demo's account


def test_bad_arguments_get_their_texts(demo):
    # Writing a file where the client names it, and waiting on the main
    # loop, are for logged-in clients.
    assert demo.command("svclk /tmp/x.clk") == (False, "permission denied - svclk requires login")
    assert demo.command("seqwait end") == (False, "permission denied - seqwait requires login")
    assert demo.command(LOGIN) == (True, "OK")
    refused = [
        ("seq 3 start", "sequencer module index out of range [0,1]"),
        ("seq foo", "unknown sequencer command"),
        ("seq", "missing parameter"),
        ("seqwait stop", "invalid event <stop>"),
        ("seqwait", "missing parameter"),
        ("getpat", "missing parameter"),
        ("getseq 2 -1", "sequencer module index out of range [1,1]"),
        ("minpulse 1 65", "clock number out of range"),
        ("pulsecnt 1 0", "clock number out of range"),
        ("ldseq", "missing file name"),
        ("ldclk", "missing file name"),
        ("patclk 1 5", "missing parameter"),
        ("dwelltime 2", "missing parameter"),
        ("prgrun", "missing parameter"),
        ("sdebug -module 1 on", "invalid function"),
        ("sdebug copy", "missing parameter"),
        ("sdebug -mod 3 on", "sequencer module index out of range [0,1]"),
        ("checktim", "missing parameter"),
        ("checktim 1.0", "sequencer is not in trigger mode"),
        ("svclk", "missing file name"),
    ]
    for command, text in refused:
        assert demo.command(command) == (False, text), command
        alive(demo)


def test_control_and_waiting(demo):
    assert demo.command(LOGIN) == (True, "OK")
    for command in ("seq stop", "seq 1 start", "seqwait 1 50 -1 end", "seq start", "seqwait end",
                    "seq -module 1 start", "seqwait 5 end", "seq stop"):
        ok, reply = demo.command(command)
        assert ok, f"{command}: {reply}"
    alive(demo)


# Words that start or stop the sequencers under a running exposure: with
# exposures secured each is refused while one integrates, which goes on, and
# each is taken again once it is over. QOR profile, where "Start" and "Stop"
# run the acquisition loop.
SECURED_WORDS = ["Stop", "Start", "seq stop", "seq start", "seq break", "seq 1 stop"]


def test_a_secured_exposure_keeps_its_sequencers_running(launch, workdir):
    (workdir / "data").mkdir()
    server = launch("-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG, env={"DATAROOT": workdir},
                    profile="QOR")
    assert server.command("Enable") == (True, "OK")
    assert server.command("setup DET.EXP.SECURE T DET.SEQ1.DIT 60") == (True, "OK")
    assert server.command("RecStart") == (True, "OK")
    wrong = []
    for command in SECURED_WORDS:
        reply = server.command(command)
        if reply != (False, "an exposure is still active"):
            wrong.append(f"{command!r} -> {reply}")
        if server.command("status DET.EXP.STATUS") != (True, 'DET.EXP.STATUS "Active"'):
            wrong.append(f"{command!r} ended the exposure")
    assert server.command("RecAbort") == (True, "OK")
    assert server.command("RecWait", timeout=60) == (True, "Aborted")
    for command in SECURED_WORDS:
        ok, reply = server.command(command)
        if not ok:
            wrong.append(f"{command!r} after the exposure -> {reply}")
    assert not wrong, "\n".join(wrong)


def test_program_files_and_listings(demo):
    ok, listing = demo.command("getseq")
    assert ok, listing
    assert listing.startswith("# Main Program:\n")
    assert listing.rstrip("\n").split("\n")[-1].startswith("# Program Execution Time: ")

    assert demo.command("ldseq NONE") == (True, "OK")
    ok, listing = demo.command("getseq")
    assert ok and listing.endswith("# Program Execution Time: 0.000000 s\n"), listing

    # The installation's program runs its script block for every client
    # (one in the data directory would not: test_trust_roads.py).
    assert demo.command("ldseq 1 zyndcsDemoScript.seq") == (True, "OK")
    assert demo.command("status DET.SEQ1.PRGFILE")[1].endswith('zyndcsDemoScript.seq"')
    assert demo.command("ldseq NONE") == (True, "OK")
    assert demo.command(LOGIN) == (True, "OK")
    assert demo.command("ldseq 1 zyndcsDemoScript.seq") == (True, "OK")
    ok, listing = demo.command("getseq 0")
    assert ok, listing
    # DET.SEQ1.DIT is 1 ms: one integration loop of 1000 Idle runs.
    assert "LOOP 1\n  EXEC 1 1000\nEND\n" in listing or "EXEC 1 1000\n" in listing, listing
    ok, whole = demo.command("getseq")
    assert ok and "ReadRow: # at address" in whole or "subrt-1: # at address" in whole, whole

    ok, pattern = demo.command("getpat 3")
    assert ok, pattern
    assert pattern.rstrip("\n").endswith("Clock")
    assert demo.command("checkseq") == (True, "OK")
    assert demo.command("checkpat") == (True, "OK")
    ok, params = demo.command("prgparam")
    assert ok and "DET.SEQ.DIT" in params, params

    ok, counts = demo.command("pulsecnt")
    assert ok and counts.startswith("rising edges:  ") and "\nfalling edges: " in counts, counts
    ok, pulse = demo.command("minpulse 1 61")
    assert ok and (pulse.endswith(" ns") or pulse == "signal is not toggling!"), pulse

    # Timing changes reload the program and leave it loaded.
    assert demo.command("dwelltime 1 0") == (True, "OK")
    assert demo.command("patclk 1 3 1") == (True, "OK")
    assert demo.command("checkseq") == (True, "OK")
    alive(demo)


def test_script_debugging_captures_the_script_messages(demo):
    assert demo.command("sdebug on") == (True, "OK")
    assert demo.command(LOGIN) == (True, "OK")  # the program's script block runs code
    assert demo.command("ldseq 1 zyndcsDemoScript.seq") == (True, "OK")
    ok, text = demo.command("sdebug cat")
    assert ok and "SEQ1:DIT " in text, text
    ok, tail = demo.command("sdebug tail")
    assert ok and "SEQ1:" in tail
    assert demo.command("sdebug clr") == (True, "OK")
    assert demo.command("sdebug cat") == (True, "")
    assert demo.command("sdebug off") == (True, "OK")
    assert demo.command("logout") == (True, "OK")
    assert demo.command("sdebug copy x.txt") == (False, "permission denied - sdebug copy requires login")
    assert demo.command("sdebug cat") == (True, "")
    alive(demo)


def test_emulation_runs_continue_one_another(demo):
    # The demo program starts with 1000 runs of Idle, one state of 100 ticks.
    def states():
        ok, log = demo.command("catlog")
        assert ok
        return [line.split(": ", 1)[1] for line in log.split("\n") if "zyndcsSEQ1: pattern " in line]

    assert demo.command("prginit") == (True, "OK")
    assert demo.command("prgrun 0 150") == (True, "OK")
    assert states()[-2:] == ["zyndcsSEQ1: pattern 1 state 1 x 100 ticks", "zyndcsSEQ1: pattern 1 state 1 x 50 ticks"]
    # The step goes on inside the second run of the state.
    assert demo.command("prgstep 0 10") == (True, "OK")
    assert states()[-1] == "zyndcsSEQ1: pattern 1 state 1 x 10 ticks"
    assert demo.command("prgstep 1 0 0 40") == (True, "OK")
    assert states()[-1] == "zyndcsSEQ1: pattern 1 state 1 x 40 ticks"
    # A new run starts from the beginning again.
    assert demo.command("prgrun 0 30") == (True, "OK")
    assert states()[-1] == "zyndcsSEQ1: pattern 1 state 1 x 30 ticks"
    alive(demo)


def test_an_endless_empty_loop_under_prgrun_answers_an_error(demo, workdir):
    (workdir / "endless.seq").write_text("LOOP INFINITE\nEND\nEXIT\n")
    assert demo.command(LOGIN) == (True, "OK")  # a program outside the configuration path
    assert demo.command(f"ldseq 1 {workdir / 'endless.seq'}") == (True, "OK")
    assert demo.command("prginit") == (True, "OK")
    start = time.monotonic()
    ok, text = demo.command("prgrun 0 1000")
    assert not ok and text.startswith("no EXEC within"), text
    assert time.monotonic() - start < 10
    alive(demo)


def test_nested_long_loops_load_with_automatic_timing(demo, workdir):
    (workdir / "nested.seq").write_text("LOOP 65535\nLOOP 65535\nEXEC 3 1\nEXEC 2 1\nEND\nEND\nEXIT\n")
    assert demo.command("setup DET.SEQ1.TIMAUTO T") == (True, "OK")
    assert demo.command(LOGIN) == (True, "OK")  # a program outside the configuration path
    start = time.monotonic()
    assert demo.command(f"ldseq 1 {workdir / 'nested.seq'}") == (True, "OK")
    assert time.monotonic() - start < 60
    ok, text = demo.command("minpulse")
    assert not ok and text.startswith("program too long to analyse"), text
    alive(demo)


def test_saved_clock_patterns_replace_only_regular_files(demo, tmp_path):
    assert demo.command(LOGIN) == (True, "OK")
    target = tmp_path / "kept.txt"
    target.write_text("kept\n")
    link = tmp_path / "link.clk"
    link.symlink_to(target)
    ok, text = demo.command(f"svclk 1 {link}")
    assert not ok and "not a regular file" in text, text
    assert target.read_text() == "kept\n" and link.is_symlink()

    saved = tmp_path / "saved.clk"
    assert demo.command(f"svclk 1 {saved}") == (True, "OK")
    assert saved.is_file() and saved.stat().st_size > 0
    alive(demo)


def test_compile_errors_name_long_words_whole_when_the_reply_holds_them(demo, workdir):
    # A label and a program name that fit the reply are named whole, with
    # the prefixes in front; a label too long for it gives way by as much as
    # the prefixes need, the program's name stays and so does the line of
    # the fault.
    assert demo.command(LOGIN) == (True, "OK")  # programs outside the configuration path
    name = "p" * 56 + ".seq"
    cases = [
        ("l" * 120, f"sequencer module 1 - {name} - duplicate subroutine name <{'l' * 120}> - line 3"),
        ("l" * 134, f"sequencer module 1 - {name} - duplicate subroutine name <{'l' * 134}> - line 3"),
        ("l" * 135, f"sequencer module 1 - {name} - duplicate subroutine name <{'l' * 131}...> - line 3"),
        ("l" * 250, f"sequencer module 1 - {name} - duplicate subroutine name <{'l' * 131}...> - line 3"),
    ]
    for label, text in cases:
        (workdir / name).write_text(f"{label}:\nRETURN\n{label}:\nRETURN\n")
        assert demo.command(f"ldseq 1 {workdir / name}") == (False, text)
        alive(demo)


# ---- programs beneath the data directory: read like every other file there ----

def plant_link(data, outside):
    """data/ln.seq, a link to a valid program elsewhere."""
    os.symlink(outside / "prog.seq", data / "ln.seq")
    return data / "ln.seq"


def plant_link_in_folder(data, outside):
    """data/lnk/prog.seq, where data/lnk is a link to the folder elsewhere."""
    os.symlink(outside, data / "lnk")
    return data / "lnk" / "prog.seq"


def plant_fifo(data, outside):
    os.mkfifo(data / "fifo.seq", 0o600)
    return data / "fifo.seq"


def plant_include_of_link(data, outside):
    """A regular program there whose INCLUDE names a link there."""
    os.symlink(outside / "part.inc", data / "ln.inc")
    (data / "main.seq").write_text("INCLUDE ln.inc\nEXIT\n")
    return data / "main.seq"


def plant_binary_link(data, outside):
    os.symlink(outside / "prog.bseq", data / "ln.bseq")
    return data / "ln.bseq"


def plant_regular(data, outside):
    (data / "prog.seq").write_text((outside / "prog.seq").read_text())
    return data / "prog.seq"


def plant_include_of_regular(data, outside):
    (data / "part.inc").write_text((outside / "part.inc").read_text())
    (data / "main.seq").write_text("INCLUDE part.inc\nEXIT\n")
    return data / "main.seq"


# (case, what it plants beneath the data directory, the refusal behind the
# path it names - the path planted, or the included file - or None: loads)
DATA_PROGRAMS = [
    ("link", plant_link, "{path} is a symbolic link"),
    ("link in a folder", plant_link_in_folder, "{path} passes a symbolic link"),
    ("FIFO", plant_fifo, "{path} is not a regular file"),
    ("include of a link", plant_include_of_link, "{data}/ln.inc is a symbolic link"),
    ("binary link", plant_binary_link, "{path} is a symbolic link"),
    ("regular file", plant_regular, None),
    ("include of a regular file", plant_include_of_regular, None),
]


@pytest.mark.parametrize("command", ["ldseq 1 {}", "setup DET.SEQ1.PRGFILE {}"])
@pytest.mark.parametrize("case,plant,refusal", DATA_PROGRAMS, ids=[c[0] for c in DATA_PROGRAMS])
def test_a_program_beneath_the_data_directory_is_never_read_through_a_link(demo, workdir, command, case, plant,
                                                                          refusal):
    data = workdir / "data"
    outside = workdir / "outside"
    outside.mkdir()
    (outside / "prog.seq").write_text("EXEC 2 7\nEXIT\n")
    (outside / "part.inc").write_text("EXEC 2 7\n")
    (outside / "prog.bseq").write_text("0x0 0x0\n")
    before = workdir / "before.seq"
    before.write_text("EXEC 3 5\nEXIT\n")
    assert demo.command(LOGIN) == (True, "OK")
    assert demo.command(f"ldseq 1 {before}") == (True, "OK")
    path = plant(data, outside)

    ok, text = demo.command(command.format(path), 10)
    ok_listing, listing = demo.command("getseq 0")
    assert ok_listing, listing
    prgfile = demo.command("status DET.SEQ1.PRGFILE")[1]
    if refusal is None:
        assert ok, text
        assert "EXEC 2 7\n" in listing, listing
        assert prgfile.endswith(f'{path}"'), prgfile
    else:
        assert not ok and refusal.format(path=path, data=data) in text, text
        # The program loaded before stays loaded.
        assert "EXEC 3 5\n" in listing and "EXEC 2 7" not in listing, listing
        assert prgfile.endswith(f'{before}"'), prgfile
    alive(demo)
