"""The demo's view of the event port: it collects every line (for
events.log) and hands out, command by command, the few kinds of line that
tell the story, waiting for the one a command should bring.
"""

import time

import zyndcsclient

# The lines that tell the story; events.log has all of them.
STORY_EVENTS = ("SYS_state ", "EXP1_status ", "EXP1_newFile ")
EXPECT_TIMEOUT = 10.0  # for an expected line
QUIET = 0.15  # the port counts as settled after this long without a line
QUIET_LIMIT = 1.0  # a port that never goes quiet is left after this long


def _kind(line):
    """The kind of an event line: "SYS_state ONLINE" -> "SYS_state "."""
    return line.split(" ", 1)[0] + " "


class EventWatch:
    """Follows the event port and hands out, step by step, the new lines
    that tell the story."""

    def __init__(self, port):
        self.client = zyndcsclient.EventClient(port)
        self.shown = 0

    def latest(self, kind):
        """The newest line of `kind` (e.g. "SYS_state "), or None."""
        return next((line for line in reversed(self.client.lines) if line.startswith(kind)), None)

    def latest_like(self, line):
        """The newest line of the same kind as `line`, or None."""
        return self.latest(_kind(line))

    def settle(self, expect=None):
        """Waits until `expect` (a whole line) has come since the last call
        or is the newest line of its kind, and the port has gone quiet;
        returns (story lines since the last call, whether `expect` was seen)."""
        deadline = time.monotonic() + (EXPECT_TIMEOUT if expect else QUIET_LIMIT)
        count, changed = len(self.client.lines), time.monotonic()
        while True:
            now = time.monotonic()
            seen = expect is None or expect in self.client.lines[self.shown :] or self.latest_like(expect) == expect
            if (seen and now - changed >= QUIET) or now >= deadline or self.client.closed:
                break
            self.client.poll(0.05)
            if len(self.client.lines) != count:
                count, changed = len(self.client.lines), time.monotonic()
        new = self.client.lines[self.shown :]
        self.shown = len(self.client.lines)
        return [line for line in new if line.startswith(STORY_EVENTS)], seen

    def skip_snapshot(self):
        """The full status snapshot a new listener gets: (number of lines, the
        state and exposure status in it)."""
        self.settle()
        lines = self.client.lines
        picked = [line for line in (self.latest("SYS_state "), self.latest("EXP1_status ")) if line]
        return len(lines), picked

    def drain(self):
        """The rest of the lines up to the server's end of the connection."""
        deadline = time.monotonic() + 2.0
        while not self.client.closed and time.monotonic() < deadline:
            self.client.poll(0.1)

    def close(self):
        self.client.close()
