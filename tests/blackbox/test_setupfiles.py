"""Setup files seen from outside: the demo system applies its default setup
file at start-up, and a configuration stored with "save" (trusted mode only)
is set up again from that file."""

import os
import shutil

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
