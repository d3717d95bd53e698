"""One diagnostics run at a time: two runs repairing the same files at once
would each append what the other appends too."""
from __future__ import annotations

import fcntl
import os
from pathlib import Path

from velto_event_diagnostics.utils.run_dir import RUN_DIR, ensure_run_dir

LOCK_NAME = "diagnostics.lock"


class RunActive(Exception):
    """Another process holds the run lock."""


class RunLock:
    """An exclusive lock on a file in the run-time folder, held from entry
    to exit; the kernel drops it when the process ends however it ends."""

    def __init__(self, folder: Path = RUN_DIR) -> None:
        self.__folder = folder
        self.__fd: int | None = None

    def __enter__(self) -> "RunLock":
        ensure_run_dir(self.__folder)
        fd = os.open(self.__folder / LOCK_NAME, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise RunActive("another diagnostics run is active") from None
        except BaseException:
            os.close(fd)
            raise
        self.__fd = fd
        return self

    def __exit__(self, *exc_info) -> None:
        fd, self.__fd = self.__fd, None
        if fd is not None:
            os.close(fd)
