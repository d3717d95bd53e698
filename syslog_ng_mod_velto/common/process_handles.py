"""Process names by id through reusable psutil handles.

Making a psutil `Process` reads the process's stat file to learn its start
time, and asking it for the name reads that file again. The parsers name the
same few (parent) processes message after message, so a handle is kept per id
and only the name is read afresh on every call: a renamed, ended or replaced
process is seen at once, exactly as with a new handle.
"""
import threading
from collections import OrderedDict
from typing import Optional

import psutil

MAX_HANDLES = 1024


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
