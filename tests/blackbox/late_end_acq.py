"""A stand-in acquisition process whose end comes late.

    late_end_acq.py <control folder> <real program> [the server's arguments]

While <control folder>/hold exists it never reports ready, and a process of
its own (the holder) traces it, so that when the server kills it the
kernel tells the holder of the end first and the server only once the holder
has gone: the end of a killed child held back as long as the test wants.
It writes "<own pid> <holder pid>" to <control folder>/held-<own pid> once
the holder has seized it, or "<own pid> unheld <reason>" when it could not
be traced here, and then closes the ready descriptor without a line.

Without that file it runs <real program> with the server's arguments."""

import ctypes
import errno
import os
import signal
import sys

PTRACE_SEIZE = 0x4206
PR_SET_PTRACER = 0x59616D61
PR_SET_PTRACER_ANY = ctypes.c_ulong(-1)
READY_FD = 3


def hold_until_killed(control):
    libc = ctypes.CDLL(None, use_errno=True)
    # Where Yama asks for it, the traced process names who may trace it.
    libc.prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0)
    me = os.getpid()
    told, tell = os.pipe()
    holder = os.fork()
    if holder == 0:
        os.close(told)
        os.close(READY_FD)
        if libc.ptrace(ctypes.c_long(PTRACE_SEIZE), ctypes.c_int(me), None, None) != 0:
            os.write(tell, f"unheld {errno.errorcode.get(ctypes.get_errno(), ctypes.get_errno())}".encode())
            os._exit(1)
        os.write(tell, b"held")
        os.close(tell)
        while True:  # never waits for the traced process: its end stays with us
            signal.pause()
    os.close(tell)
    answer = os.read(told, 100).decode()
    os.close(told)
    line = f"{me} {holder}" if answer == "held" else f"{me} {answer}"
    path = os.path.join(control, f"held-{me}")
    with open(path + ".tmp", "w") as f:
        f.write(line + "\n")
    os.rename(path + ".tmp", path)
    os.close(READY_FD)  # no ready line: the start fails at once
    while True:
        signal.pause()


def main():
    control, program = sys.argv[1], sys.argv[2]
    if os.path.exists(os.path.join(control, "hold")):
        hold_until_killed(control)
    os.execv(program, [program] + sys.argv[3:])


if __name__ == "__main__":
    main()
