"""Child processes for the process-name tests, and what a process runs.

Right after a start the kernel may still show the parent's name for a moment,
so a test waits until the child's name is the program's.
"""
import os
import subprocess
import time
from pathlib import Path

import psutil

from tests.harness.syslog_ng_daemon import WAIT_TIMEOUT


def wait_for_name(lookup, pid, name, timeout=WAIT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while lookup(pid) != name:
        assert time.monotonic() < deadline, f"{pid} never became {name!r}: {lookup(pid)!r}"
        time.sleep(0.01)


def started(argv, name=None, **kwargs) -> subprocess.Popen:
    """The child running `argv`, once psutil names it `name` (default: the
    program's file name)."""
    child = subprocess.Popen(argv, **kwargs)
    wait_for_name(lambda pid: psutil.Process(pid).name(), child.pid,
                  name or os.path.basename(argv[0]))
    return child


def running_as(pid: int) -> str:
    """The command name of the process `pid`; "" once it has ended (a zombie
    has ended too)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return ""
    state = stat.rsplit(")", 1)[1].split()[0]
    return "" if state == "Z" else stat[stat.index("(") + 1:stat.rindex(")")]
