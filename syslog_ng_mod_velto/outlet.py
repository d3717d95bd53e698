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
other, which may write the first of them only: `Partly`), in the order
they came. What the destination runs after written events (the steps of
`follow_up_steps`, where it has them: the journal's protection program,
then its reopen) runs once the queue has no more to write, or once the
first line waiting for it has waited FOLLOW_UP_SECONDS, and at most once
every FOLLOW_UP_SECONDS (starting a program holds up every thread of the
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
parser of an outlet stops (a reload or the shutdown: the daemon tells the
plug-ins neither apart), its thread finishes the items in hand and runs the
follow-up of what it wrote, up to the steps that ask the daemon itself (the
reopen, which a daemon busy replacing its configuration or stopping cannot
answer): the parser's stop waits for that, STOP_WAIT_SECONDS at most. The
thread takes nothing more until a parser starts again, and runs the steps
left first. What the outlet then holds is written down (`stop_losses`), and
so are the lines written whose follow-up has not ended, before each of its
steps starts: the next start of the daemon tells what a shutdown lost, and
the outlet runs a protection that a stop or a kill cut short before
anything else.
"""
import contextlib
import itertools
import json
import logging
import threading
import time
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Set, Tuple

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.bounded_queue import (BoundedQueue, DropCount, ProcessWide, Taker,
                                               UnsaidTotals)
from syslog_ng_mod_velto.destinations import FollowUpStep, Partly, SendResult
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
GATHER_STEPS = 5
# Between two tries of an item, as the daemon's python() destination waits.
RETRY_SECONDS = 1.0
FAILED_TRIES = 3
# The longest a written line waits for its follow-up while more lines keep
# coming, and the shortest time between two starts of the follow-up: its
# programs run once for all of them.
FOLLOW_UP_SECONDS = 1.0
# The longest the last parser's stop waits for the thread to write what it
# holds and to protect what it wrote: a protection program takes
# milliseconds, and one cut short runs again at the next start.
STOP_WAIT_SECONDS = 5.0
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
        # Set by the thread, once stopped, when what it wrote is protected
        # and it writes no more; `_wake` ends its wait between two tries.
        self._settled = threading.Event()
        self._wake = threading.Event()
        self._in_hand = 0  # items taken and not yet dealt with
        self._protects = False  # its destination has a follow-up, which a stop waits for
        self._reporter: Optional[Reporter] = None
        self._thread: Optional[threading.Thread] = None
        self._follow_ups = FollowUps(self._note_follow_up)
        self._noted: Optional[tuple] = None
        self._note_lock = threading.Lock()
        self._stall = Stall(name)

    def attach(self, member: Any, destination: Any = None) -> None:
        """One more parser of the outlet runs; the first starts the thread
        taking again (and, once per process, the thread itself, which
        first runs what earlier processes left of `destination`'s
        follow-up)."""
        with self._lock:
            first = not self._members
            self._members.add(id(member))
            if not first:
                return
            stop_losses.started(self.label)
            UnsaidTotals.watch(self.drops)
            self._reporter = Reporter(self.drops)
            self.stopped = False
            self._running.set()
            self._protects = getattr(destination, "follow_up_steps", None) is not None
            if self._thread is None:
                self._take_over(destination)
            self._note_follow_up(count=True)
            if self._thread is None:
                self._thread = threading.Thread(target=self._serve, name=f"outlet {self.name}",
                                                daemon=True)
                self._thread.start()
                threading.Thread(target=self._stall.watch, args=(self.items,),
                                 name=f"outlet {self.name} watch", daemon=True).start()

    def _take_over(self, destination: Any) -> None:
        """The lines that earlier processes wrote to this outlet and left
        without an ended protection: the thread protects them first."""
        lines = stop_losses.owed(self.follow_up_label)
        if lines and self._follow_ups.take_over(destination, lines):
            self._note_follow_up(count=True, taking_over=True)

    def detach(self, member: Any) -> None:
        """A parser of the outlet stopped; after the last the thread takes
        nothing more and what is left is written down. The daemon may be
        stopping: for a destination with a follow-up this waits,
        STOP_WAIT_SECONDS at most, until the thread has written what it had
        in hand and protected what it wrote."""
        with self._lock:
            if id(member) not in self._members:
                return
            self._members.discard(id(member))
            if self._members:
                return
            self._running.clear()
            self._settled.clear()
            self._wake.set()
            left = self.items.stop(self)
            self.drops.report()
            UnsaidTotals.forget(self.drops)
            stop_losses.stopped(self.label, left, self.drops.total)
        if not self._protects:
            return
        # Without the lock, which the thread takes for each item it deals with.
        self._settled.wait(STOP_WAIT_SECONDS)
        with self._lock:
            if self.stopped:
                self._note_follow_up(count=True)

    def put(self, destination: Any, payload: Any, size: int) -> None:
        """Queues `payload` for the destination that prepared it; never waits."""
        refused = self.items.put((destination, payload), size + ITEM_OVERHEAD_BYTES)
        if refused is not None:
            self.drops.drop(f'the queue of outlet "{self.name}" {refused}')

    def _note_follow_up(self, count: bool = False, taking_over: bool = False) -> None:
        """Writes down the lines without an ended follow-up and the step they
        wait for, when that step or whether the outlet runs changed (with
        `count`, also when their number did): a stop or a kill may come
        before the step ends."""
        with self._note_lock:
            lines, step = self._follow_ups.unfinished()
            noted = (lines, step.name if step else "", bool(step and step.asks_daemon),
                     not self._running.is_set())
            last = self._noted
            if not taking_over and last is not None and (
                    noted == last or (not count and noted[1:] == last[1:] and lines and last[0])):
                return
            self._noted = noted
            stop_losses.unfinished(self.follow_up_label, *noted, taking_over=taking_over)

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
        # Woken for a few events, the thread would take the interpreter lock
        # from the parsers again and again through a burst: it waits while
        # less than a batch (in items or in bytes) is queued and more keep
        # coming, so the last events of a burst are written at once.
        queued = self.items.qsize()
        for _ in range(GATHER_STEPS):
            if queued >= BATCH_ITEMS - 1 or self.items.queued_bytes >= BATCH_BYTES:
                break
            time.sleep(GATHER_SECONDS / GATHER_STEPS)
            queued, before = self.items.qsize(), queued
            if queued == before:
                break
        return [item, *self.items.take_more(self, BATCH_ITEMS - 1, BATCH_BYTES)]

    def _serve_one(self) -> None:
        """Delivers the next items, or runs the follow-up of the lines
        written when there are none or they have waited long enough. Steps
        of a follow-up left by a stop (or an earlier process) come first."""
        if self._running.is_set() and self._follow_ups.begun():
            self._follow_up(force=True)
        items = self._take()
        if not items:
            # Nothing more to write now; after the last member's stop, at once.
            self._follow_up(force=not self._running.is_set())
            self._settle()
            return
        self._in_hand = len(items)
        try:
            for destination, payloads in _runs(items):
                self._deliver(destination, payloads)
        finally:
            if self._in_hand:  # a failure that no delivery answered
                self._dealt_with(self._in_hand)
        if self._follow_ups.due(queue_empty=False):
            self._follow_up()

    def _dealt_with(self, count: int) -> None:
        """`count` items in hand are written, dropped or refused."""
        self._in_hand -= count
        with self._lock:
            left = self.items.done(count)
            if self.stopped:  # the stop counted these items as left
                stop_losses.stopped(self.label, left, self.drops.total)

    def _written(self, destination: Any, count: int) -> None:
        if count:
            if getattr(destination, "follow_up_steps", None) is not None:
                self._follow_ups.written(destination, count)
            self._dealt_with(count)

    def _follow_up(self, force: bool = False) -> None:
        """Runs the follow-up of every destination with lines written since
        its last one started, when it is due (`force`: at once); stopped,
        up to the steps that ask the daemon."""
        if force or self._follow_ups.due():
            self._follow_ups.run(may_ask_daemon=self._running.is_set)

    def _settle(self) -> None:
        """Stopped, and what was written is protected: the stop waits no more."""
        if not self._running.is_set() and self._follow_ups.protected():
            self._settled.set()

    def _deliver(self, destination: Any, payloads: list) -> None:
        """Delivers the payloads in order: as many at once as the
        destination writes (`deliver_many`), else one after the other."""
        deliver_many = getattr(destination, "deliver_many", None)
        if deliver_many is not None:
            self._tried(destination, deliver_many, payloads)
            return
        for payload in payloads:
            self._tried(destination, lambda one: destination.deliver(one[0]), [payload])

    def _tried(self, destination: Any, deliver: Callable[[list], Any], payloads: list) -> None:
        """Delivers the payloads (`deliver` takes a list of them) as its
        answers say, each dealt with once written, dropped or refused."""
        failed = 0
        while True:
            self._wake.clear()
            try:
                with self._stall.delivering(destination):
                    answer = deliver(payloads)
            except Exception as error:
                logging.error('outlet "%s" failed to deliver an event', self.name, exc_info=error)
                self._dealt_with(len(payloads))
                return
            if isinstance(answer, Partly):
                # A file system that took the first of them only.
                self._written(destination, answer.written)
                payloads, answer = payloads[answer.written:], answer.rest
                failed = 0
            if answer is True:
                self._written(destination, len(payloads))
                return
            if answer is SendResult.REFUSED:
                self._dealt_with(len(payloads))
                return
            if answer is not SendResult.NOT_CONNECTED:
                failed += 1
                if failed >= FAILED_TRIES:
                    for _ in payloads:
                        self.drops.drop(f'outlet "{self.name}" gave up after {FAILED_TRIES} tries')
                    self._dealt_with(len(payloads))
                    return
            # The lines already written do not wait for these; nor does a stop.
            self._follow_up(force=not self._running.is_set())
            self._settle()
            self._wake.wait(RETRY_SECONDS)


def _runs(items: list) -> Iterator[tuple]:
    """(destination, payloads) of the items, each run of one destination
    in order."""
    for destination, run in itertools.groupby(items, key=lambda item: id(item[0])):
        payloads = list(run)
        yield payloads[0][0], [payload for _, payload in payloads]


class FollowUps:
    """The destinations with lines written and no follow-up begun since, and
    the steps of the follow-up begun and not ended (`_begun`), with the lines
    it covers. Only the outlet's thread runs steps; what the other threads
    read or change (the stop, the first start) is under `_lock`. `note` is
    called before each step (True) and after lines were written (False)."""

    def __init__(self, note: Callable[[bool], None]):
        self._lock = threading.Lock()
        self._note = note
        self._waiting: Dict[int, Any] = {}  # id -> destination, in order
        self._lines = 0  # written and waiting for a follow-up
        self._since = 0.0  # when the first of those was written
        self._last_run = float("-inf")
        self._begun: List[Tuple[Any, List[FollowUpStep]]] = []
        self._begun_lines = 0

    def waiting(self) -> bool:
        return bool(self._lines)

    def begun(self) -> bool:
        return any(steps for _, steps in self._begun)

    def wait_seconds(self, longest: float) -> float:
        """How long the thread may wait for more items: not past the time
        when the lines written may have their follow-up."""
        if not self._lines:
            return longest
        return min(longest, max(0.0, self._last_run + FOLLOW_UP_SECONDS - time.monotonic()))

    def written(self, destination: Any, lines: int) -> None:
        with self._lock:
            if not self._lines:
                self._since = time.monotonic()
            self._waiting.setdefault(id(destination), destination)
            self._lines += lines
        self._note(False)

    def take_over(self, destination: Any, lines: int) -> bool:
        """Lines that an earlier process wrote and did not protect: the
        destination's steps that do not ask the daemon (which a daemon that
        starts does not need) begin for them. False when it has none."""
        steps = [s for s in getattr(destination, "follow_up_steps", tuple)() if not s.asks_daemon]
        if not steps:
            return False
        with self._lock:
            self._begun.append((destination, steps))
            self._begun_lines += lines
        return True

    def due(self, queue_empty: bool = True) -> bool:
        """Whether the lines written may have their follow-up now: its last
        run began FOLLOW_UP_SECONDS ago, and the queue has no more to write
        or the first of them has waited as long."""
        now = time.monotonic()
        if not self._lines or now - self._last_run < FOLLOW_UP_SECONDS:
            return False
        return queue_empty or now - self._since >= FOLLOW_UP_SECONDS

    def unfinished(self) -> Tuple[int, Optional[FollowUpStep]]:
        """The lines written whose follow-up has not ended, and the first
        step they wait for."""
        with self._lock:
            lines = self._lines + self._begun_lines
            if self._lines:
                for destination in self._waiting.values():
                    steps = destination.follow_up_steps()
                    if steps:
                        return lines, steps[0]
            for _, steps in self._begun:
                if steps:
                    return lines, steps[0]
            return lines, None

    def protected(self) -> bool:
        """No line written waits for a step that does not ask the daemon."""
        with self._lock:
            return not self._lines and all(step.asks_daemon for _, steps in self._begun
                                           for step in steps)

    def run(self, may_ask_daemon: Callable[[], bool]) -> None:
        """Begins a run for the lines written, which takes up the steps of
        one begun before; then runs the steps in order, those that ask the
        daemon only while `may_ask_daemon()` (the outlet runs)."""
        with self._lock:
            if self._lines:
                for destination in self._waiting.values():
                    steps = list(destination.follow_up_steps())
                    for begun in self._begun:
                        if begun[0] is destination:
                            begun[1][:] = steps
                            break
                    else:
                        self._begun.append((destination, steps))
                self._begun_lines += self._lines
                self._waiting.clear()
                self._lines = 0
                self._last_run = time.monotonic()
            begun = list(self._begun)
        try:
            for _, steps in begun:
                while steps and (not steps[0].asks_daemon or may_ask_daemon()):
                    self._note(True)
                    try:
                        steps[0].run()
                    finally:
                        with self._lock:
                            steps.pop(0)
        finally:
            # A step that raised has ended too: its run still ends here, and
            # the ledger says so, else it would name lines as waiting for a
            # step that ran until the next lines' run.
            with self._lock:
                # Stopped, the steps that ask the daemon wait until it runs again.
                if not any(steps for _, steps in self._begun):
                    self._begun.clear()
                    self._begun_lines = 0
            self._note(True)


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
