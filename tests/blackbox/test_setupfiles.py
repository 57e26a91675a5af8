"""Setup files seen from outside: the demo system applies its default setup
file at start-up, and a configuration stored with "save" (trusted mode only)
is set up again from that file."""

import os

SOURCE = os.environ.get("ZYN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CONFIG = os.path.join(os.path.abspath(SOURCE), "config")


def test_demo_default_setup_is_applied_and_a_saved_setup_loads_back(launch, workdir):
    server = launch("-v", "1", "-sim", "-cfg", os.path.join(CONFIG, "zyndcsDemo.cfg"), cwd=CONFIG)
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
