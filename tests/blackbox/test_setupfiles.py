"""Setup files seen from outside: the demo system applies its default setup
file at start-up, and a configuration stored with "save" (trusted mode only)
is set up again from that file; a name that resolves to no path beside the
configuration is refused, never taken in the working directory."""

import os
import shutil

from conftest import take_online

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def test_demo_default_setup_is_applied_and_a_saved_setup_loads_back(launch, workdir):
    # In config/, which holds the installation: the clients' files go to a
    # data directory of the test's own.
    (workdir / "data").mkdir()
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG,
                    env={"DATAROOT": workdir})
    saved = workdir / "saved.sup"
    assert server.command(f"save {saved}") == (False, "permission denied - save requires login")
    assert not saved.exists()
    assert server.command("login engineer zyn-demo") == (True, "OK")
    assert server.command("save") == (False, "missing file name")
    assert server.command(f"save {saved}") == (True, "OK")
    text = saved.read_text()
    assert text.startswith("#" * 77 + "\n# who       when        what\n")
    assert text.endswith("\n#\n# --- oOo ---\n")
    assert 'DET.SEQ1.TIMEFAC "1"\n' in text
    assert server.command(f"setup {saved}") == (True, "OK")
    assert server.command(f"setup -file {saved}") == (True, "OK")
    assert server.command("exit") == (True, "OK")
    assert server.wait() == 0
    out = server.stdout_text()
    assert "zyndcsSRV: loading <" + os.path.join(CONFIG, "zyndcsDemo.sup") + ">" in out
    assert "zyndcsSRV: default setup done" in out


# ---------------------------------------------------------------------------
# Include directives of default setup files. The files lie in their own
# directory, away from the server's working directory: relative names are
# found beside the system configuration file.

MAX_TEXT = 262143  # the combined text of a default setup file, in bytes


def write_files(directory, files):
    for name, text in files.items():
        path = directory / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def comment_filler(size):
    """Comment lines of exactly `size` bytes."""
    lines = []
    while size > 0:
        length = min(size, 4000)
        lines.append("#" * (length - 1) + "\n" if length > 1 else "\n")
        size -= length
    return "".join(lines)


INCLUDE_TREE = {
    "system.cfg": "DET.DSUP main.sup\n",
    # At the start, in the middle (with a comment behind it) and at the very
    # end of the main file (no line end).
    "main.sup": "_include start.sup\n"
                "DET.MAIN1 11\n"
                "DET.INCLUDE mid.sup ;  # the middle\n"
                "DET.MAIN2 $ZYN_BB_SETUP_VALUE\n"
                "PAF.INCLUDE end.sup",
    "start.sup": "DET.START 1\n",
    "mid.sup": "DET.MID1 21\n_include sub/deep.sup\nDET.MID2 22\n",
    "sub/deep.sup": "DET.DEEP 31",  # no line end: the rest of the directive's line follows
    "end.sup": "DET.END 41\n",
}


def test_default_setup_reads_included_files_where_they_stand(launch, workdir):
    conf = workdir / "conf"
    write_files(conf, INCLUDE_TREE)
    server = launch("-v", "1", "-cfg", conf / "system.cfg", env={"ZYN_BB_SETUP_VALUE": "42"})
    names = ["DET.START", "DET.MAIN1", "DET.MID1", "DET.DEEP", "DET.MID2", "DET.MAIN2", "DET.END"]
    assert server.command("status " + " ".join(names)) == (
        True, "DET.START 1, DET.MAIN1 11, DET.MID1 21, DET.DEEP 31, DET.MID2 22, DET.MAIN2 42, DET.END 41")
    assert server.command("ping") == (True, "OK")
    out = server.stdout_text()
    included = [line for line in out.splitlines() if line.startswith("zyndcsSRV: including <")]
    assert included == [f"zyndcsSRV: including <{conf / name}>"
                        for name in ("start.sup", "mid.sup", "sub/deep.sup", "end.sup")]


def test_setup_command_files_take_no_include_directives(launch, workdir):
    conf = workdir / "conf"
    write_files(conf, INCLUDE_TREE)
    write_files(conf, {"cli.sup": "DET.MAIN1 99\n_include end.sup\n"})
    (conf / "jnrkdd.uus").write_text("tester secret\n")
    server = launch("-cfg", conf / "system.cfg", env={"ZYN_BB_SETUP_VALUE": "42"})
    assert server.command("login tester secret") == (True, "OK")  # an absolute path needs a login
    assert server.command(f"setup -file {conf / 'cli.sup'}") == (False, "parameter _include is not defined")
    assert server.command("status DET.MAIN1") == (True, "DET.MAIN1 99")


TOO_LONG_NAME = "DET." + "L" * 70  # no parameter can have it: it fails when defined

# name, files beside system.cfg (which names main.sup), reply to
# "setup DET.SYSCFG" (a text ending in "line <n>" is matched up to the number
# when the number is None).
INCLUDE_FAILURES = [
    ("missing-file", {"main.sup": "DET.A 1\n_include nothere.sup\n"},
     "include file error - line 2 - {dir}/nothere.sup: No such file or directory"),
    ("fifo", {"main.sup": "DET.A 1\n_include pipe.sup\n"},
     "include file error - line 2 - {dir}/pipe.sup: not a regular file"),
    ("line-after-include", {"main.sup": "_include two.sup\nDET.BAD \"open\n", "two.sup": "DET.A 1\nDET.B 2\n"},
     "parse error - line 5 - unterminated quote in value of <DET.BAD>"),
    ("line-inside-include", {"main.sup": "DET.A 1\n\n_include bad.sup\n", "bad.sup": "DET.OK 1\nDET.BAD\n"},
     "parse error - line 5 - keyword <DET.BAD> without value"),
    ("size-limit", {"main.sup": "_include big.sup\n", "big.sup": comment_filler(MAX_TEXT - 17)},
     "include file is too long - line 1"),
    ("self-include", {"main.sup": "_include self.sup\n", "self.sup": "DET.SELF 1\n_include self.sup\n"},
     "include file is too long - line "),
    ("check-switched-on-in-include",
     {"main.sup": f"_include strict.sup\n{TOO_LONG_NAME} 1\n", "strict.sup": "_check_err T\n"},
     "parameter name is too long"),
]


def logged_in(server, workdir):
    """The server with its client logged in: the configurations below are
    named by path, outside the configuration search path."""
    shutil.copy(os.path.join(CONFIG, "jnrkdd.uus"), workdir)
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server


def test_include_failures_name_the_line_and_leave_the_server_serving(server, workdir):
    logged_in(server, workdir)
    wrong = []
    for name, files, expected in INCLUDE_FAILURES:
        directory = workdir / name
        write_files(directory, {"system.cfg": "DET.DSUP main.sup\n", **files})
        if name == "fifo":
            os.mkfifo(directory / "pipe.sup")
        ok, text = server.command(f"setup DET.SYSCFG {directory / 'system.cfg'}")
        want = "failed to set DET.SYSCFG - " + expected.format(dir=directory)
        matches = text.startswith(want) and text[len(want):].isdigit() if want.endswith("line ") else text == want
        if ok or not matches:
            wrong.append(f"{name}: {(ok, text)!r}, expected {want!r}")
        assert server.command("ping") == (True, "OK"), name
    assert not wrong, "\n".join(wrong)


def test_combined_text_may_fill_the_bound_exactly(server, workdir):
    main = "_include big.sup\nDET.AFTER 7\n"
    # The main file, the line end behind the directive and the included file.
    write_files(workdir, {"system.cfg": "DET.DSUP main.sup\n", "main.sup": main,
                          "big.sup": comment_filler(MAX_TEXT - len(main) - 1)})
    logged_in(server, workdir)
    assert server.command(f"setup DET.SYSCFG {workdir / 'system.cfg'}") == (True, "OK")
    assert server.command("status DET.AFTER") == (True, "DET.AFTER 7")


# ---------------------------------------------------------------------------
# Names that resolve to no path beside the configuration: a name whose
# environment reference is not set, or whose expansion makes the path longer
# than the 511 characters a path may have. "save", "setup <file>" and
# "sverr" refuse them with the resolver's own text; none of them writes or
# reads a file of that name in the server's working directory instead (where
# a file of the literal name lies ready), and a plain name still goes beside
# the configuration.

SMALL_SYSTEM = ("DET.CON.OPMODE hw-sim\n"
                "DET.DEV1.NAME \"/dev/zyn0_com\"\n"
                "DET.DEV1.TYPE zyn\n"
                "DET.CLDC1.DEVIDX 1\n"
                "DET.CLDC1.ROUTE 2\n"
                "DET.CLDC1.MAXCLK 18\n"
                "DET.CLDC1.MAXDC 28\n")
LONG_DIR = "/".join(["l" * 100] * 5)  # what ${ZYN_BB_LONG_DIR} stands for
UNSET_NAME = "${ZYN_BB_UNSET_DIR}x.sup"
LONG_NAME = "${ZYN_BB_LONG_DIR}x.sup"
UNSET_TEXT = "environment variable ZYN_BB_UNSET_DIR is not defined"


def long_text(conf):
    return f"file path is too long ({len(str(conf)) + 1 + len(LONG_DIR) + len('x.sup')} characters, at most 511)"


def test_a_name_that_resolves_to_no_path_is_refused_not_taken_in_the_working_directory(launch, workdir):
    conf = workdir / "conf"
    run = workdir / "run"
    write_files(conf, {"system.cfg": SMALL_SYSTEM})
    shutil.copy(os.path.join(CONFIG, "jnrkdd.uus"), conf)
    # Files of the literal names in the working directory: no reader takes them.
    write_files(run, {UNSET_NAME: "DET.CON.POLLINT 1234\n", LONG_NAME: "DET.CON.POLLINT 1234\n"})
    planted = sorted(os.listdir(run))
    server = take_online(launch("-v", "1", "-sim", "-cfg", conf / "system.cfg", cwd=str(run),
                                env={"INS_ROOT": None, "INS_USER": None, "ZYN_BB_UNSET_DIR": None,
                                     "ZYN_BB_LONG_DIR": LONG_DIR}))
    assert server.command("login engineer zyn-demo") == (True, "OK")
    rows = [
        (f"save {UNSET_NAME}", UNSET_TEXT),
        (f"save {LONG_NAME}", long_text(conf)),
        (f"setup {UNSET_NAME}", UNSET_TEXT),
        (f"setup {LONG_NAME}", long_text(conf)),
        (f"sverr 1 {UNSET_NAME}", UNSET_TEXT),
        (f"sverr 1 {LONG_NAME}", long_text(conf)),
    ]
    wrong = []
    for command, text in rows:
        reply = server.command(command, 60)
        if reply != (False, text):
            wrong.append(f"{command}: {reply}")
    assert not wrong, "\n".join(wrong)
    assert sorted(os.listdir(run)) == planted
    for name in planted:
        assert (run / name).read_text() == "DET.CON.POLLINT 1234\n"
    assert "zyndcsSRV: loading <./" not in server.stdout_text()

    # Plain names are written and read beside the configuration.
    assert server.command("save saved.sup") == (True, "OK")
    assert server.command("setup saved.sup") == (True, "OK")
    assert server.command("sverr 1 errors.sup") == (True, "OK")
    assert sorted(os.listdir(conf)) == ["errors.sup", "jnrkdd.uus", "saved.sup", "system.cfg"]
    assert sorted(os.listdir(run)) == planted
