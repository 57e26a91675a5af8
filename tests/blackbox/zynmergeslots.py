"""The four merger slots of a server, seen from outside: their IPC keys
(ftok of the first of HOME, INS_ROOT, INTROOT with the projects 110..113),
the keys present on this host, their removal, and the processes that still
run with a given HOME (a relay or merge process a server left behind)."""

import os
import re
import subprocess

SLOT_PROJECTS = range(110, 114)


def ftok(path, proj):
    """The System V key ftok(path, proj) computes on Linux."""
    st = os.stat(path)
    return ((st.st_ino & 0xFFFF) | ((st.st_dev & 0xFF) << 16) | ((proj & 0xFF) << 24)) & 0xFFFFFFFF


def slot_dir(environment):
    """The directory the slot keys derive from in `environment`, or None."""
    for name in ("HOME", "INS_ROOT", "INTROOT"):
        value = environment.get(name)
        if value:
            return value
    return None


def slot_keys(directory):
    """The keys of the four slots under `directory` (none when it is gone)."""
    try:
        return {ftok(directory, proj) for proj in SLOT_PROJECTS}
    except OSError:
        return set()


def ipc_keys():
    """The keys of every shared-memory segment and semaphore set on this host."""
    text = subprocess.run(["ipcs", "-m", "-s"], capture_output=True, text=True, check=True).stdout
    return {int(word, 16) for word in re.findall(r"^(0x[0-9a-f]+)", text, re.M)}


def remove_slots(keys):
    """Removes the segment and the set of each key; missing ones are no error."""
    for key in keys:
        for option in ("-M", "-S"):
            subprocess.run(["ipcrm", option, hex(key)], capture_output=True, check=False)


MERGER_PROGRAMS = (b"zyndcsMergeEvt", b"zyndcsMerge")


def merger_processes(home):
    """The ids of the relay and merge processes whose environment holds
    HOME=<home> (other programs are never matched: the caller may kill them)."""
    wanted = b"HOME=" + os.fsencode(str(home))
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0])
            if program not in MERGER_PROGRAMS:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found
