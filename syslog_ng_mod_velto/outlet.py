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
writes it (`deliver`), one item after the other, in the order they came,
and then runs what the destination does after a written event
(`follow_up`, where it has one).

An outlet is a queue bounded in events and bytes; an item past either bound
is dropped and counted, as the channels of further events do. Delivery
answers as a destination's `send` does: True (written), REFUSED (never
writable, logged by the destination), NOT_CONNECTED (tried again every
second, for as long as it takes, the item kept), False (tried three times,
a second apart, then dropped and counted).

Outlets live as long as the process: a reload stops the outlet's parsers
and starts new ones, the thread keeps writing meanwhile. Once the last
parser of an outlet stops (a reload or the shutdown), its thread finishes
the item in hand and takes nothing more until a parser starts again; what
the outlet then holds is written down (`stop_losses`), and the next start of
the daemon tells what a shutdown lost. The daemon's stop waits for no
thread of the package: a program that the thread waits on then (the
journal's follow-up) gets a second to end and is then killed, or it would
outlive the daemon.
"""
import json
import logging
import threading
import time
from typing import Any, Mapping, Optional, Set

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.bounded_queue import BoundedQueue, DropCount, ProcessWide, Taker
from syslog_ng_mod_velto.common.child_program import end_program_of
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
# Between two tries of an item, as the daemon's python() destination waits.
RETRY_SECONDS = 1.0
FAILED_TRIES = 3
# What a program that the thread waits on gets to end when the outlet stops.
PROGRAM_GRACE_SECONDS = 1.0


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
        self.items = BoundedQueue(capacity or OUTLET_CAPACITY, byte_capacity or OUTLET_BYTES)
        self.drops = DropCount("event dropped",
                               f'%d events dropped at outlet "{name}" since the daemon started')
        self.stopped = True
        self._lock = threading.Lock()
        self._members: Set[int] = set()
        self._running = threading.Event()
        self._reporter: Optional[Reporter] = None
        self._thread: Optional[threading.Thread] = None

    def attach(self, member: Any) -> None:
        """One more parser of the outlet runs; the first starts the thread
        taking again (and, once per process, the thread itself)."""
        with self._lock:
            first = not self._members
            self._members.add(id(member))
            if not first:
                return
            stop_losses.started(self.label)
            self._reporter = Reporter(self.drops)
            self.stopped = False
            self._running.set()
            if self._thread is None:
                self._thread = threading.Thread(target=self._serve, name=f"outlet {self.name}",
                                                daemon=True)
                self._thread.start()

    def detach(self, member: Any) -> None:
        """A parser of the outlet stopped; after the last the thread takes
        nothing more and what is left is written down."""
        with self._lock:
            if id(member) not in self._members:
                return
            self._members.discard(id(member))
            if self._members:
                return
            self._running.clear()
            left = self.items.stop(self)
            self.drops.report()
            stop_losses.stopped(self.label, left, self.drops.total)
            thread = self._thread
        if thread is not None:
            end_program_of(thread.ident, PROGRAM_GRACE_SECONDS)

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

    def _serve_one(self) -> None:
        """Waits for an item (a while) and delivers it."""
        if not self._running.wait(TAKE_SECONDS):
            return
        reporter = self._reporter
        if reporter is not None:
            reporter.due()
        item = self.items.take(self, TAKE_SECONDS, hold=True)
        if item is None:
            return
        destination, payload = item
        written = False
        try:
            written = self._deliver(destination, payload)
        finally:
            with self._lock:
                left = self.items.done()
                if self.stopped:  # the stop counted this item as left
                    stop_losses.stopped(self.label, left, self.drops.total)
        follow_up = getattr(destination, "follow_up", None)
        if written and follow_up is not None:
            follow_up()

    def _deliver(self, destination: Any, payload: Any) -> bool:
        """Whether the destination wrote the payload, tried as its answers say."""
        failed = 0
        while True:
            try:
                answer = destination.deliver(payload)
            except Exception as error:
                logging.error('outlet "%s" failed to deliver an event', self.name, exc_info=error)
                return False
            if answer is True or answer is SendResult.REFUSED:
                return answer is True
            if answer is not SendResult.NOT_CONNECTED:
                failed += 1
                if failed >= FAILED_TRIES:
                    self.drops.drop(f'outlet "{self.name}" gave up after {FAILED_TRIES} tries')
                    return False
            time.sleep(RETRY_SECONDS)
