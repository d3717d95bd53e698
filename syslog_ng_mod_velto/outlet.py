"""Destinations that a thread of the package serves, fed by a parser.

syslog-ng 3.38 aborts when a reload fails while its configuration holds a
python() destination: as it takes the old configuration back it starts
that destination's worker thread a second time ("mainloop-threaded-
worker.c:109: assertion failed: (!self->startup.finished)"), and no event
is logged after it. Parsers it takes back safely. So each destination of
the package may also be named in a parser statement (`glue.JournalOutlet`,
...): on the daemon's thread the parser has the destination prepare what
it will write (`prepare`, which only reads the message, so nothing waits
there) and puts that on the destination's outlet; the outlet's own thread
writes it (`deliver`, or `deliver_many` for the items queued behind each
other), in the order they came. What the destination does after written
events (`follow_up`, where it has one: the journal's protection program and
reopen) runs once the queue has no more to write, or once the first line
waiting for it has waited FOLLOW_UP_SECONDS, and at most once every
FOLLOW_UP_SECONDS (starting a program holds up every thread of the
interpreter while the daemon forks): one run covers every line written
before it starts, and no written line is left without a run after it.

An outlet is a queue bounded in events and bytes; an item past either bound
is dropped and counted, as the channels of further events do. Delivery
answers as a destination's `send` does: True (written), REFUSED (never
writable, logged by the destination), NOT_CONNECTED (tried again every
second, for as long as it takes, the item kept), False (tried three times,
a second apart, then dropped and counted). A delivery that has not
returned for STALL_SECONDS (a journal on a hung file system, a named pipe
without a reader) is told once, and again once it returns.

Outlets live as long as the process: a reload stops the outlet's parsers
and starts new ones, the thread keeps writing meanwhile. Once the last
parser of an outlet stops (a reload or the shutdown), its thread finishes
the item in hand, runs the follow-up of what it wrote, and takes nothing
more until a parser starts again; what the outlet then holds, and the lines
whose follow-up has not ended, are written down (`stop_losses`), and the
next start of the daemon tells what a shutdown lost. A reload ends no
program the thread waits on; the daemon's stop waits for no thread of the
package, and a program still running then ends with the daemon's process
(`child_program`).
"""
import contextlib
import itertools
import json
import logging
import threading
import time
from typing import Any, Dict, Iterator, Mapping, Optional, Set

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.bounded_queue import (BoundedQueue, DropCount, ProcessWide, Taker,
                                               UnsaidTotals)
from syslog_ng_mod_velto.destinations import SendResult
from syslog_ng_mod_velto.reporting import Reporter

OUTLET_OPTION = "outlet"
# As many events as the daemon's own destination queues held (the
# installed log-fifo-size), and at most this many bytes of them.
OUTLET_CAPACITY = 100000
OUTLET_BYTES = 64 * 1024 * 1024
# What an item costs beside what the destination prepared: the
# interpreter's objects around it and its place in the queue.
ITEM_OVERHEAD_BYTES = 128
# How long the thread waits for an item before it looks at its reports.
TAKE_SECONDS = 0.2
# What a destination that writes several items at once (`deliver_many`)
# gets in one call at most: every call of the thread gives up the
# interpreter lock, and the daemon's parsers may hold it long before it
# comes back.
BATCH_ITEMS = 1000
BATCH_BYTES = 1 << 20
GATHER_SECONDS = 0.05
# Between two tries of an item, as the daemon's python() destination waits.
RETRY_SECONDS = 1.0
FAILED_TRIES = 3
# The longest a written line waits for its follow-up while more lines keep
# coming, and the shortest time between two starts of the follow-up: its
# programs run once for all of them.
FOLLOW_UP_SECONDS = 1.0
# A delivery that has not returned for this long is told; as long as a
# program the follow-up runs may take.
STALL_SECONDS = 10.0
WATCH_SECONDS = 1.0


def outlet_name(short_name: str, options: Mapping[str, str]) -> str:
    """The outlet an option mapping names; without the option one per
    destination class and options, so that two journals of different files
    each get their own."""
    return options.get(OUTLET_OPTION) or f"{short_name} {json.dumps(dict(options), sort_keys=True)}"


class Outlet(ProcessWide, Taker):
    """One named queue of prepared items and the thread that delivers them."""

    def __init__(self, name: str, capacity: Optional[int] = None,
                 byte_capacity: Optional[int] = None):
        super().__init__(name)
        self.label = f'events of outlet "{name}"'
        self.follow_up_label = f'outlet "{name}"'
        self.items = BoundedQueue(capacity or OUTLET_CAPACITY, byte_capacity or OUTLET_BYTES)
        self.drops = DropCount("event dropped",
                               f'%d events dropped at outlet "{name}" since the daemon started')
        self.stopped = True
        self._lock = threading.Lock()
        self._members: Set[int] = set()
        self._running = threading.Event()
        self._reporter: Optional[Reporter] = None
        self._thread: Optional[threading.Thread] = None
        self._follow_ups = FollowUps()
        self._stall = Stall(name)

    def attach(self, member: Any) -> None:
        """One more parser of the outlet runs; the first starts the thread
        taking again (and, once per process, the thread itself)."""
        with self._lock:
            first = not self._members
            self._members.add(id(member))
            if not first:
                return
            stop_losses.started(self.label)
            stop_losses.unfinished(self.follow_up_label, 0)
            UnsaidTotals.watch(self.drops)
            self._reporter = Reporter(self.drops)
            self.stopped = False
            self._running.set()
            if self._thread is None:
                self._thread = threading.Thread(target=self._serve, name=f"outlet {self.name}",
                                                daemon=True)
                self._thread.start()
                threading.Thread(target=self._stall.watch, args=(self.items,),
                                 name=f"outlet {self.name} watch", daemon=True).start()

    def detach(self, member: Any) -> None:
        """A parser of the outlet stopped; after the last the thread takes
        nothing more and what is left is written down. It waits for nothing:
        a reload goes on at once, and the thread finishes what it is at."""
        with self._lock:
            if id(member) not in self._members:
                return
            self._members.discard(id(member))
            if self._members:
                return
            self._running.clear()
            left = self.items.stop(self)
            self.drops.report()
            UnsaidTotals.forget(self.drops)
            stop_losses.stopped(self.label, left, self.drops.total)
            stop_losses.unfinished(self.follow_up_label, self._follow_ups.open_lines())

    def put(self, destination: Any, payload: Any, size: int) -> None:
        """Queues `payload` for the destination that prepared it; never waits."""
        refused = self.items.put((destination, payload), size + ITEM_OVERHEAD_BYTES)
        if refused is not None:
            self.drops.drop(f'the queue of outlet "{self.name}" {refused}')

    def _serve(self) -> None:
        while True:
            try:
                self._serve_one()
            except Exception as error:  # the thread must outlive any one event
                logging.error('outlet "%s" failed', self.name, exc_info=error)

    def _take(self) -> list:
        """The next items: the next one, and those queued behind it for a
        destination that writes several at once; with lines waiting for
        their follow-up, only what is there already."""
        wait = self._follow_ups.wait_seconds(TAKE_SECONDS)
        if not self._running.wait(0.0 if self._follow_ups.waiting() else wait):
            return []  # stopped: the lines written get their follow-up at once
        reporter = self._reporter
        if reporter is not None:
            reporter.due()
        item = self.items.take(self, wait, hold=True)
        if item is None:
            return []
        if getattr(item[0], "deliver_many", None) is None:
            return [item]
        if not self.items.qsize():
            # Woken for one event, the thread would take the interpreter
            # lock from the parsers for every event of a burst.
            time.sleep(GATHER_SECONDS)
        return [item, *self.items.take_more(self, BATCH_ITEMS - 1, BATCH_BYTES)]

    def _serve_one(self) -> None:
        """Delivers the next items, or runs the follow-up of the lines
        written when there are none or they have waited long enough."""
        items = self._take()
        if not items:
            # Nothing more to write now; after the last member's stop, at once.
            self._follow_up(force=not self._running.is_set())
            return
        try:
            for destination, payloads in _runs(items):
                written = self._deliver(destination, payloads)
                if written and getattr(destination, "follow_up", None) is not None:
                    self._follow_ups.written(destination, written)
        finally:
            with self._lock:
                left = self.items.done(len(items))
                if self.stopped:  # the stop counted these items as left
                    stop_losses.stopped(self.label, left, self.drops.total)
        if self._follow_ups.due(queue_empty=False):
            self._follow_up()

    def _follow_up(self, force: bool = False) -> None:
        """Runs the follow-up of every destination with lines written since
        its last one started, when it is due (`force`: at once)."""
        if not (force and self._follow_ups.waiting()) and not self._follow_ups.due():
            return
        self._follow_ups.run()
        with self._lock:
            if self.stopped:
                stop_losses.unfinished(self.follow_up_label, self._follow_ups.open_lines())

    def _deliver(self, destination: Any, payloads: list) -> int:
        """How many of the payloads the destination wrote: all of them in
        one call where it writes several at once, else one after the
        other."""
        deliver_many = getattr(destination, "deliver_many", None)
        if deliver_many is not None:
            return len(payloads) if self._tried(deliver_many, payloads, len(payloads)) else 0
        return sum(self._tried(destination.deliver, payload, 1) for payload in payloads)

    def _tried(self, deliver: Any, payload: Any, events: int) -> bool:
        """Whether `deliver` wrote the payload (of `events` events), tried as
        its answers say."""
        failed = 0
        while True:
            try:
                with self._stall.delivering(deliver.__self__):
                    answer = deliver(payload)
            except Exception as error:
                logging.error('outlet "%s" failed to deliver an event', self.name, exc_info=error)
                return False
            if answer is True or answer is SendResult.REFUSED:
                return answer is True
            if answer is not SendResult.NOT_CONNECTED:
                failed += 1
                if failed >= FAILED_TRIES:
                    for _ in range(events):
                        self.drops.drop(f'outlet "{self.name}" gave up after {FAILED_TRIES} tries')
                    return False
            # The lines already written do not wait for this one.
            self._follow_up()
            time.sleep(RETRY_SECONDS)


def _runs(items: list) -> Iterator[tuple]:
    """(destination, payloads) of the items, each run of one destination
    in order."""
    for destination, run in itertools.groupby(items, key=lambda item: id(item[0])):
        payloads = list(run)
        yield payloads[0][0], [payload for _, payload in payloads]


class FollowUps:
    """The destinations with lines written and no follow-up started since,
    and the lines that the follow-up running now covers. Only the outlet's
    thread changes them; `open_lines` is read by the thread that stops it."""

    def __init__(self):
        self._waiting: Dict[int, Any] = {}  # id -> destination, in order
        self._lines = 0  # written and waiting for a follow-up
        self._running_lines = 0
        self._since = 0.0  # when the first of those was written
        self._last_run = float("-inf")

    def waiting(self) -> bool:
        return bool(self._lines)

    def wait_seconds(self, longest: float) -> float:
        """How long the thread may wait for more items: not past the time
        when the lines written may have their follow-up."""
        if not self._lines:
            return longest
        return min(longest, max(0.0, self._last_run + FOLLOW_UP_SECONDS - time.monotonic()))

    def written(self, destination: Any, lines: int) -> None:
        if not self._lines:
            self._since = time.monotonic()
        self._waiting.setdefault(id(destination), destination)
        self._lines += lines

    def due(self, queue_empty: bool = True) -> bool:
        """Whether the lines written may have their follow-up now: its last
        run began FOLLOW_UP_SECONDS ago, and the queue has no more to write
        or the first of them has waited as long."""
        now = time.monotonic()
        if not self._lines or now - self._last_run < FOLLOW_UP_SECONDS:
            return False
        return queue_empty or now - self._since >= FOLLOW_UP_SECONDS

    def open_lines(self) -> int:
        """The lines written whose follow-up has not ended."""
        return self._lines + self._running_lines

    def run(self) -> None:
        if not self._lines:
            return
        destinations = list(self._waiting.values())
        self._waiting.clear()
        self._running_lines, self._lines = self._lines, 0
        self._last_run = time.monotonic()
        try:
            for destination in destinations:
                destination.follow_up()
        finally:
            self._running_lines = 0


class Stall:
    """Tells once that a delivery has not returned for STALL_SECONDS, and
    again once it has; a thread of its own watches, since the outlet's
    thread is what waits."""

    def __init__(self, outlet: str):
        self._outlet = outlet
        self._since: Optional[float] = None
        self._unnamed = f'the destination of outlet "{outlet}"'
        self._target = self._unnamed
        self._told = False
        self._lock = threading.Lock()

    @contextlib.contextmanager
    def delivering(self, destination: Any) -> Iterator[None]:
        with self._lock:
            self._since = time.monotonic()
            self._target = getattr(destination, "target", self._unnamed)
        try:
            yield
        finally:
            with self._lock:
                self._since, told, self._told = None, self._told, False
            if told:
                logging.warning("%s takes events again", self._target)

    def watch(self, items: BoundedQueue) -> None:
        while True:
            time.sleep(WATCH_SECONDS)
            with self._lock:
                since = self._since
                if since is None or self._told or time.monotonic() - since < STALL_SECONDS:
                    continue
                self._told = True
                target = self._target
            logging.error('%s has taken nothing for %g seconds: %d events of outlet "%s" wait',
                          target, STALL_SECONDS, items.qsize() + items.held, self._outlet)
