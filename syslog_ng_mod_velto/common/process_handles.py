"""Process names by id: the process's command name, read afresh on every call.

The name is the kernel's command name, read at each call, so a renamed or
replaced program (exec) is seen at once. The file of that name is kept open
per process id: one read per call instead of an open, a read and a close.
A kept file belongs to the process that was running when it was opened; once
that process is gone its reads fail (ESRCH), also when a new process got the
same id, and the file of the new one is opened instead.

The kernel cuts the name to 15 characters; for such a name psutil may find
the whole one in the command line, so those go through a psutil handle.
Making a psutil `Process` reads the stat file once more to learn the start
time; the parsers name the same few (parent) processes message after
message, so a handle is kept per id.
"""
import os
import sys
import threading
from collections import OrderedDict
from typing import Optional

import psutil

MAX_HANDLES = 1024
MAX_NAME_FILES = 64  # kept open, of the processes named most recently
KERNEL_NAME_LIMIT = 15
PROC_ROOT = "/proc"


# os.fsdecode's codec, looked up once instead of at every name.
FS_ENCODING, FS_ERRORS = sys.getfilesystemencoding(), sys.getfilesystemencodeerrors()


def _short_name(data: bytes) -> Optional[str]:
    name = data[:-1] if data.endswith(b"\n") else data
    return name.decode(FS_ENCODING, FS_ERRORS) if len(name) < KERNEL_NAME_LIMIT else None


class NameFiles(object):
    """The command-name files of the processes named most recently, kept
    open. `short_name`: the process's command name when the kernel did not
    cut it, None for a cut name; FileNotFoundError when no such process
    exists."""

    def __init__(self, capacity: int = MAX_NAME_FILES):
        self.capacity = capacity
        self._files: "OrderedDict[int, int]" = OrderedDict()
        self._lock = threading.Lock()  # no file is closed while another thread reads it

    def short_name(self, process_id: int) -> Optional[str]:
        with self._lock:
            fd = self._files.get(process_id)
            if fd is not None:
                try:
                    data = os.pread(fd, 64, 0)
                    self._files.move_to_end(process_id)
                    return _short_name(data)
                except OSError:  # ESRCH: that process is gone, whatever has its id now
                    del self._files[process_id]
                    os.close(fd)
            fd = os.open(f"{PROC_ROOT}/{process_id}/comm", os.O_RDONLY | os.O_CLOEXEC)
            try:
                data = os.pread(fd, 64, 0)
            except BaseException:
                os.close(fd)
                raise
            self._files[process_id] = fd
            while len(self._files) > self.capacity:
                os.close(self._files.popitem(last=False)[1])
            return _short_name(data)

    def close(self) -> None:
        with self._lock:
            while self._files:
                os.close(self._files.popitem()[1])


class ProcessHandles(object):
    """A bounded set of psutil handles, oldest dropped first."""

    def __init__(self, capacity: int = MAX_HANDLES):
        self.capacity = capacity
        self._handles: "OrderedDict[int, psutil.Process]" = OrderedDict()
        self._lock = threading.Lock()
        self._name_files = NameFiles()

    def name(self, process_id: int) -> Optional[str]:
        """The process's name, or None when no such process exists; other
        psutil errors reach the caller."""
        if type(process_id) is not int:  # anything else goes the plain way
            return self._name_of(psutil.Process, process_id)
        if process_id > 0:
            try:
                name = self._name_files.short_name(process_id)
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
