"""Queues between the daemon's threads and the package's own, bounded in
events and in bytes, and the count of what they drop.

A put never waits: the daemon calls parsers on the reader thread of their
source, which every program logging there waits for. An item past either
bound is dropped at once and counted; its reason is logged at most once a
second, the running total whenever it grew. The total is the queue's taker's
to say, but the taker may be what stalls (a fetcher the daemon asks for
nothing, an outlet retrying a journal it cannot write or waiting on one
that takes nothing): a drop also says it when it has gone unsaid for a
second, and so does a thread of the process (`UnsaidTotals`) when the drops
stopped before.
"""
import collections
import logging
import threading
import time
from typing import Any, Dict, Optional, Set

from syslog_ng_mod_velto.common import heap_trim

# A drop's own line at most this often per queue and reason; its count always.
DROP_LINE_SECONDS = 1.0
# How long drops go unsaid in the total before a drop says it.
TOTAL_UNSAID_SECONDS = 1.0
# Taken items are told to heap_trim this many bytes at a time, not one by
# one: its lock is shared by every queue's taker.
LEFT_BYTES = 1 << 20


class ProcessWide:
    """A class with one instance per name for the whole process (a queue
    outlives the plug-ins that a reload replaces); each subclass keeps its
    own instances."""

    _by_name: Dict[str, Any]
    _by_name_lock = threading.Lock()

    def __init_subclass__(cls, **kwargs: Any):
        super().__init_subclass__(**kwargs)
        cls._by_name = {}

    def __init__(self, name: str):
        self.name = name

    @classmethod
    def named(cls, name: str) -> Any:
        with cls._by_name_lock:
            found = cls._by_name.get(name)
            if found is None:
                found = cls._by_name[name] = cls(name)
            return found


class Taker:
    """What takes from a queue: stopped, it takes nothing more."""

    stopped = False


class BoundedQueue:
    """Items in arrival order, up to `events` of them and `size_bytes` bytes
    in all (each item's size is given with it). Only a taker that has not
    been stopped takes."""

    def __init__(self, events: int, size_bytes: int):
        self.events = events
        self.size_bytes = size_bytes
        self.queued_bytes = 0
        # Items taken with `hold` and not yet `done`.
        self.held = 0
        self._items: collections.deque = collections.deque()
        self._lock = threading.Lock()
        self._arrived = threading.Condition(self._lock)
        self._waiting = 0
        # Bytes taken and not yet told to heap_trim (LEFT_BYTES at a time).
        self._left = 0

    def qsize(self) -> int:
        return len(self._items)

    def put(self, item: Any, size: int) -> Optional[str]:
        """Adds the item at the end; answers None, or why it was not added."""
        with self._lock:
            refused = None
            if len(self._items) >= self.events:
                refused = f"holds {self.events} events"
            elif self.queued_bytes + size > self.size_bytes:
                refused = f"would pass {self.size_bytes} bytes"
            else:
                self._items.append((item, size))
                self.queued_bytes += size
                if self._waiting:
                    self._arrived.notify()
        if refused is not None:
            heap_trim.left(size, trim=False)
        return refused

    def _pop(self, hold: bool) -> Any:
        taken = self._items.popleft()
        self.queued_bytes -= taken[1]
        self.held += hold
        return taken

    def take(self, taker: Taker, timeout: float, hold: bool = False) -> Optional[Any]:
        """The oldest item, or None once `taker` is stopped or after
        `timeout` seconds. Stopping a taker (`stop`) and taking hold the
        queue's lock, so an item is either taken before the stop or counted
        as left after it; an item taken with `hold` counts as left until
        it is `done`."""
        with self._lock:
            taken = (self._pop(hold) if self._items and not taker.stopped
                     else self._wait(taker, timeout, hold))
            if taken is None:
                return None
            item, size = taken
            self._left += size
            if self._left < LEFT_BYTES:
                return item
            left, self._left = self._left, 0
        heap_trim.left(left)
        return item

    def _wait(self, taker: Taker, timeout: float, hold: bool) -> Optional[tuple]:
        """With the lock held: the oldest item once one arrives, or None."""
        deadline = time.monotonic() + timeout
        self._waiting += 1
        try:
            while not taker.stopped:
                if self._items:
                    return self._pop(hold)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._arrived.wait(remaining)
            return None
        finally:
            self._waiting -= 1

    def take_more(self, taker: Taker, items: int, size_bytes: int) -> list:
        """Up to `items` more of the queued items, taken with `hold` at
        once, as long as their sizes come to `size_bytes` at most; none
        once `taker` is stopped."""
        taken, total = [], 0
        with self._lock:
            if taker.stopped:
                return taken
            if len(self._items) <= items and self.queued_bytes <= size_bytes:
                # All of them, at once: the parsers' puts wait for this lock.
                whole, self._items = self._items, collections.deque()
                total, self.queued_bytes = self.queued_bytes, 0
                self.held += len(whole)
            else:
                whole = ()
                while (self._items and len(taken) < items
                       and total + self._items[0][1] <= size_bytes):
                    item, size = self._pop(True)
                    taken.append(item)
                    total += size
        if whole:
            taken = [item for item, _ in whole]
        if total:
            heap_trim.left(total)
        return taken

    def take_all(self) -> list:
        """Every queued item, taken at once."""
        with self._lock:
            items = [item for item, _ in self._items]
            self._items.clear()
            self.queued_bytes = 0
            return items

    def done(self, count: int = 1) -> int:
        """`count` items taken with `hold` are dealt with; answers how many
        items are left, held ones included."""
        with self._lock:
            self.held -= count
            return len(self._items) + self.held

    def stop(self, taker: Taker) -> int:
        """Stops `taker` from taking (and wakes it if it waits); answers how
        many items are left, held ones included."""
        with self._lock:
            taker.stopped = True
            self._arrived.notify_all()
            return len(self._items) + self.held


class DropCount:
    """What one queue dropped since the process started, and how much of
    that its log already said. `line` is the drop's line before its reason,
    `total` the total's line with the number left out (%d)."""

    def __init__(self, line: str, total: str):
        self.line = line
        self.total_line = total
        self.total = 0
        self.reported = 0
        self._lock = threading.Lock()
        self._last_line: Dict[str, float] = {}
        # When the first drop that the total has not said yet came.
        self._unsaid_since: Optional[float] = None

    def drop(self, reason: str) -> None:
        """Counts one drop; logs `reason` unless a drop for that reason was
        logged within the last DROP_LINE_SECONDS (the total says the rest),
        and the total when drops went unsaid in it for TOTAL_UNSAID_SECONDS."""
        now = time.monotonic()
        with self._lock:
            self.total += 1
            quiet = now - self._last_line.get(reason, float("-inf")) < DROP_LINE_SECONDS
            if not quiet:
                self._last_line[reason] = now
            if self._unsaid_since is None:
                self._unsaid_since = now
            total_due = now - self._unsaid_since >= TOTAL_UNSAID_SECONDS
        if not quiet:
            logging.error("%s: %s", self.line, reason)
        if total_due:
            self.report()

    def report_overdue(self) -> None:
        """The running total, when drops went unsaid in it for
        TOTAL_UNSAID_SECONDS."""
        with self._lock:
            since = self._unsaid_since
        if since is not None and time.monotonic() - since >= TOTAL_UNSAID_SECONDS:
            self.report()

    def report(self, again: bool = False) -> None:
        """Logs the running total when it grew since the last report, or
        (`again`) whenever there is one, so that a line lost at a reload is
        said once more."""
        with self._lock:
            total = self.total
            if not total or (total == self.reported and not again):
                return
            self.reported, self._unsaid_since = total, None
        logging.error(self.total_line, total)


class UnsaidTotals:
    """One thread for the process that says the totals of the queues'
    drops that went unsaid while their takers are held up. A queue's count
    is watched while the queue has members (added at a member's start, never
    at a put: starting the thread waits for it); after their stop the next
    start's reporter says the total again."""

    _lock = threading.Lock()
    _counts: Set[DropCount] = set()
    _thread: Optional[threading.Thread] = None

    @classmethod
    def watch(cls, drops: DropCount) -> None:
        with cls._lock:
            cls._counts.add(drops)
            if cls._thread is None:
                cls._thread = threading.Thread(target=cls._serve, name="unsaid drop totals",
                                               daemon=True)
                cls._thread.start()

    @classmethod
    def forget(cls, drops: DropCount) -> None:
        with cls._lock:
            cls._counts.discard(drops)

    @classmethod
    def _serve(cls) -> None:
        while True:
            time.sleep(TOTAL_UNSAID_SECONDS / 2)
            with cls._lock:
                counts = list(cls._counts)
            for drops in counts:
                drops.report_overdue()
