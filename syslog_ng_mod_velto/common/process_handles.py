"""Process names by id: one read of the process's command name per call.

The name is the kernel's command name, read afresh on every call, so a
renamed, ended or replaced process is seen at once. The kernel cuts that
name to 15 characters; for such a name psutil may find the whole one in the
command line, so those go through a psutil handle. Making a psutil `Process`
reads the stat file once more to learn the start time; the parsers name the
same few (parent) processes message after message, so a handle is kept per
id.
"""
import os
import threading
from collections import OrderedDict
from typing import Optional

import psutil

MAX_HANDLES = 1024
KERNEL_NAME_LIMIT = 15
PROC_ROOT = "/proc"


def short_kernel_name(process_id: int) -> Optional[str]:
    """The process's command name (as in its stat file) when the kernel did
    not cut it; None for a cut name. FileNotFoundError when no such process
    exists."""
    fd = os.open(f"{PROC_ROOT}/{process_id}/comm", os.O_RDONLY | os.O_CLOEXEC)
    try:
        data = os.read(fd, 64)
    finally:
        os.close(fd)
    name = data[:-1] if data.endswith(b"\n") else data
    return os.fsdecode(name) if len(name) < KERNEL_NAME_LIMIT else None


class ProcessHandles(object):
    """A bounded set of psutil handles, oldest dropped first."""

    def __init__(self, capacity: int = MAX_HANDLES):
        self.capacity = capacity
        self._handles: "OrderedDict[int, psutil.Process]" = OrderedDict()
        self._lock = threading.Lock()

    def name(self, process_id: int) -> Optional[str]:
        """The process's name, or None when no such process exists; other
        psutil errors reach the caller."""
        if type(process_id) is not int:  # anything else goes the plain way
            return self._name_of(psutil.Process, process_id)
        if process_id > 0:
            try:
                name = short_kernel_name(process_id)
            except (FileNotFoundError, ProcessLookupError):
                self._forget(process_id)
                return None
            except OSError:
                name = None  # psutil raises its own error for it
            if name is not None:
                return name
        return self._name_of(self._handle, process_id)

    def _name_of(self, handle_for, process_id) -> Optional[str]:
        try:
            return handle_for(process_id).name()
        except psutil.NoSuchProcess:
            self._forget(process_id)
            return None

    def _handle(self, process_id: int) -> psutil.Process:
        handle = self._handles.get(process_id)
        if handle is not None:
            return handle
        handle = psutil.Process(process_id)
        with self._lock:
            self._handles[process_id] = handle
            while len(self._handles) > self.capacity:
                self._handles.popitem(last=False)
        return handle

    def _forget(self, process_id) -> None:
        if type(process_id) is int:
            with self._lock:
                self._handles.pop(process_id, None)
