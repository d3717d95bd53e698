"""Hands back to the system the room that large values leave in the heap.

A burst of events with a large field copies that field for every event, on
the daemon's threads and the package's. glibc keeps the room of a freed
copy in the arena of the thread that freed it, where only that arena's
later allocations find it: with fields of 1 MiB the daemon grew by about as
much again as its queues held (syslog-ng 3.38; half of its heap was free
room at its peak). So once TRIM_BYTES of items have left the package's
queues (taken, or refused at the door), the free room of every arena is
handed back (glibc's `malloc_trim`) by the next thread that takes from a
queue, at most every TRIM_SECONDS, and the daemon grows by little more
than what it holds. Events of a few kilobytes reach that amount only every
few thousand events.
"""
import ctypes
import threading
import time
from typing import Any, Optional

TRIM_BYTES = 32 << 20
# A trim takes tens of milliseconds with a few hundred MiB of heap, holding
# each arena's lock meanwhile: at most this often.
TRIM_SECONDS = 0.5

_lock = threading.Lock()
_since = 0
_last = 0.0


def _malloc_trim() -> Optional[Any]:
    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):  # not glibc
        return None
    trim.argtypes = [ctypes.c_size_t]
    trim.restype = ctypes.c_int
    return trim


_trim = _malloc_trim()


def left(size: int, trim: bool = True) -> None:
    """An item of `size` bytes left a queue; with `trim`, the room of the
    items that left is handed back once they come to TRIM_BYTES. A queue's
    putter, a thread that a program logging may wait for, does not trim."""
    global _since, _last
    with _lock:
        _since += size
        now = time.monotonic()
        if not trim or _since < TRIM_BYTES or now - _last < TRIM_SECONDS:
            return
        _since, _last = 0, now
    if _trim is not None:
        _trim(0)  # ctypes lets the other threads run meanwhile
