"""Programs that the plug-ins start, each call bounded as a whole.

A plug-in runs on one of the daemon's threads: a program that hangs, ignores
SIGTERM, or leaves a child behind that holds its output pipe must not hold
that thread. The program runs in a session of its own; at the deadline the
whole group is killed (SIGKILL: SIGTERM may be ignored) and the call ends,
whether or not a process that left the group still holds the pipe.

The log daemon reaps every child of its process as soon as it ends: a
program may be gone before it is looked at, and its exit status is then
unknown (0, as the standard library gives it). Nor does its stop wait for
every thread of the package: a program still running when the process that
started it ends is killed then by the kernel (its parent-death signal,
SIGKILL), and one whose starter ended before the signal was set never runs
(`WITH_PARENT_DEATH_SIGNAL`). The program's own children get no such
signal and may outlive it. A reload ends no program.
"""
import errno
import os
import selectors
import shutil
import signal
import subprocess
import time
from typing import Optional, Sequence

# Far beyond what the programs the plug-ins start take (a table dump, a
# change of file attributes, a reopen request to the daemon).
CHILD_SECONDS = 10.0
READ_BYTES = 65536
# How long a killed program may take to end: one in an uninterruptible wait
# (a hung file system) ends only once that returns, and the daemon reaps it
# then.
KILLED_SECONDS = 1.0
# Starts a program with the parent-death signal set (util-linux, which every
# Debian system has): the kernel sends it when the thread that started the
# program ends, which for the threads that wait on it is the process's end.
# It is set after the exec that gives a program of the daemon (root with a
# reduced set of capabilities) its capabilities back, which clears the
# signal; a starter that ended before it was set is no longer the parent,
# which the shell then finds (its PPID, read after the signal was set) and
# runs nothing. The shell's $0 is the starter's process id.
WITH_PARENT_DEATH_SIGNAL = ("/usr/bin/setpriv", "--pdeathsig", "KILL", "--")
IF_STARTER_LIVES = ("/bin/sh", "-c", '[ "$PPID" = "$0" ] || exit 125; exec "$@"')


def _started_by_this_process(argv: Sequence[str]) -> list:
    """`argv` run with the parent-death signal, once its starter is known to
    be alive then."""
    return [*WITH_PARENT_DEATH_SIGNAL, *IF_STARTER_LIVES, str(os.getpid()), *argv]


class ChildTimedOut(OSError):
    """The program did not end (or its output did not) within the bound."""

    def __init__(self, seconds: float):
        super().__init__(f"timed out after {seconds:g} seconds")


class ChildOutputTooLarge(OSError):
    def __init__(self, limit: int):
        super().__init__(f"wrote more than {limit} bytes")


def _kill_group(process: subprocess.Popen) -> None:
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _finish(process: subprocess.Popen, error: Exception) -> None:
    """Kills the program's group, reaps the program if it ends within
    KILLED_SECONDS, and raises `error`."""
    _kill_group(process)
    if process.stdout is not None:
        process.stdout.close()
    try:
        process.wait(KILLED_SECONDS)
    except subprocess.TimeoutExpired:
        pass
    raise error


def _startable(program: str) -> None:
    """Raises what starting `program` directly would: the program runs
    through WITH_PARENT_DEATH_SIGNAL, which could only say it in its exit
    status."""
    found = shutil.which(program) if os.sep not in program else program
    if found is None or not os.path.exists(found):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), program)
    if os.path.isdir(found) or not os.access(found, os.X_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), program)


def run_bounded(argv: Sequence[str], *, output_limit: Optional[int] = None,
                seconds: Optional[float] = None) -> "subprocess.CompletedProcess[bytes]":
    """Runs `argv` without a shell, input from /dev/null, and waits at most
    `seconds` (default CHILD_SECONDS) for it to end and, with
    `output_limit`, for the end of its standard output (at most that many
    bytes, kept in `stdout`; its standard error is dropped). Without
    `output_limit` it writes where the daemon writes. Raises ChildTimedOut
    or ChildOutputTooLarge after killing the program's process group, and
    what Popen raises for a program that cannot start."""
    seconds = CHILD_SECONDS if seconds is None else seconds
    deadline = time.monotonic() + seconds
    capture = output_limit is not None
    pipe = subprocess.PIPE if capture else None
    _startable(argv[0])
    process = subprocess.Popen(_started_by_this_process(argv), stdin=subprocess.DEVNULL,
                               stdout=pipe, stderr=subprocess.DEVNULL if capture else None,
                               close_fds=True, start_new_session=True)
    return _wait_bounded(process, argv, deadline, seconds, output_limit)


def _wait_bounded(process: subprocess.Popen, argv: Sequence[str], deadline: float,
                  seconds: float, output_limit: Optional[int]):
    capture = output_limit is not None
    output = bytearray()
    exited = None
    try:
        exited = os.pidfd_open(process.pid)
    except ProcessLookupError:
        pass  # ended, and reaped by the daemon
    except OSError as error:
        _finish(process, error)
    try:
        with selectors.DefaultSelector() as selector:
            open_ends = 0
            if exited is not None:
                selector.register(exited, selectors.EVENT_READ)
                open_ends += 1
            if capture:
                os.set_blocking(process.stdout.fileno(), False)
                selector.register(process.stdout, selectors.EVENT_READ)
                open_ends += 1
            while open_ends:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    _finish(process, ChildTimedOut(seconds))
                for key, _ in selector.select(remaining):
                    if key.fileobj is exited:
                        selector.unregister(exited)
                        open_ends -= 1
                        continue
                    try:
                        chunk = os.read(key.fd, READ_BYTES)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        selector.unregister(process.stdout)
                        open_ends -= 1
                    output += chunk
                    if len(output) > output_limit:
                        _finish(process, ChildOutputTooLarge(output_limit))
    finally:
        if exited is not None:
            os.close(exited)
    if process.stdout is not None:
        process.stdout.close()
    return subprocess.CompletedProcess(argv, process.wait(), bytes(output) if capture else None)
