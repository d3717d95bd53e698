"""Creating and opening named pipes for the stream readers and writers.

Pipes are made readable and writable by their owner only: the probe lines
that pass through them must not be read or forged by other local users. A
path is opened only when it is a named pipe, before and after the open, so a
regular file, a directory or a device is never read, written or handed to
the event loop.
"""
from __future__ import annotations

import errno
import os
import stat

PathArg = str | os.PathLike

FIFO_MODE = 0o600


def create_fifo(path: PathArg) -> None:
    """Make a named pipe at `path`; one made meanwhile by another party is
    taken as it is."""
    try:
        os.mkfifo(path, FIFO_MODE)
    except FileExistsError:
        pass
    except OSError as exc:
        # mkfifo's error names no path; a missing folder must be findable.
        raise type(exc)(exc.errno, exc.strerror, os.fspath(path)) from None


def open_fifo(path: PathArg, flags: int) -> int:
    """Descriptor of the named pipe at `path` (symbolic links followed),
    opened with `flags`; EINVAL for anything that is not a named pipe."""
    _require_fifo(os.stat(path).st_mode, path)
    fd = os.open(path, flags)
    try:
        _require_fifo(os.fstat(fd).st_mode, path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _require_fifo(mode: int, path: PathArg) -> None:
    if not stat.S_ISFIFO(mode):
        raise OSError(errno.EINVAL, "not a named pipe", os.fspath(path))
