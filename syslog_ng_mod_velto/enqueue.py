"""Further events of parsers, posted by a fetcher of the same daemon.

The daemon offers parsers no way to emit messages of their own. A parser's
`enqueue_message` puts them on the queue of its channel; the
`EnqueuedFetcher` running on that channel hands them into its own log path.
Each log path that emits further events names its own channel (option
"channel", default "default") on its parser and on its fetcher, so that no
path's events end up in another path's destinations.

A parser never waits for room. It runs on the daemon's reader thread, which
every program logging to that source waits for; and the daemon may not ask
the fetcher again before that thread has finished its batch of records, so
a parser waiting for the fetcher can stall both. The queue holds as many
events as the installed destinations' own queues; one more is dropped at
once and counted, and the running count of each channel's drops is logged
again where a reload may have lost its line.

The daemon asks a fetcher for a message only while its window has room and
never once it stops it, so no hand-over is ever dropped. A Python source
(`EnqueuedSource`, the former declaration) posts on its own: the daemon calls
its `suspend` and `wakeup` from different threads, whose order it does not
keep, and drops a post into a full window; a blocking post is safe while the
daemon runs, but not while it stops the source.

Queues live as long as the process: at a stop (a reload, or the daemon's
shutdown) the fetcher takes nothing more; the events wait for the channel's
next fetcher, which a reload starts.
"""
import collections
import logging
import threading
import time
from typing import Any, Dict, Mapping, Optional, Set

from syslogng import LogFetcher, LogSource

from syslog_ng_mod_velto.common.mod_velto_internal_logging.internal_logging_once import (
    ensure_internal_logging,
)

# As many as the installed destinations queue (their log-fifo-size).
ENQUEUE_CAPACITY = 100000
SOURCE_POLL_SECONDS = 0.2
# A drop's own line at most this often per channel; its count always.
DROP_LINE_SECONDS = 1.0
# The running total at most this often.
REPORT_SECONDS = 1.0
# From a member's start until the daemon logs again after a reload.
HAND_OVER_SECONDS = 2.0
DEFAULT_CHANNEL = "default"
CHANNEL_OPTION = "channel"
FETCHERS_OPTION = "fetchers"
FETCHER_DECLARATION = 'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher"))'


def channel_name(options: Mapping[str, str]) -> str:
    """The channel an option mapping names; absent or empty is the default."""
    return options.get(CHANNEL_OPTION) or DEFAULT_CHANNEL


class EventQueue:
    """Events in arrival order, up to `capacity`; only a taker that has not
    been stopped takes them. A put never waits."""

    def __init__(self, capacity: int):
        self.capacity = capacity
        self._events: collections.deque = collections.deque()
        self._lock = threading.Lock()
        self._arrived = threading.Condition(self._lock)
        self._waiting = 0

    def qsize(self) -> int:
        return len(self._events)

    def put(self, item: Any) -> bool:
        """Adds the event at the end; False when the queue is full."""
        with self._lock:
            if len(self._events) >= self.capacity:
                return False
            self._events.append(item)
            if self._waiting:
                self._arrived.notify()
            return True

    def take(self, taker: "ChannelMember", timeout: float) -> Optional[Any]:
        """The oldest event, or None once `taker` is stopped or after
        `timeout` seconds. Stopping a taker (`stop`) and taking hold the
        queue's lock, so an event is either taken before the stop or counted
        as left after it."""
        with self._lock:
            if self._events and not taker.stopped:
                return self._events.popleft()
            deadline = time.monotonic() + timeout
            self._waiting += 1
            try:
                while not taker.stopped:
                    if self._events:
                        return self._events.popleft()
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        return None
                    self._arrived.wait(remaining)
                return None
            finally:
                self._waiting -= 1

    def take_all(self) -> list:
        """Every queued event, taken at once."""
        with self._lock:
            events = list(self._events)
            self._events.clear()
            return events

    def stop(self, taker: "ChannelMember") -> int:
        """Stops `taker` from taking (and wakes it if it waits); answers how
        many events are left."""
        with self._lock:
            taker.stopped = True
            self._arrived.notify_all()
            return len(self._events)


class DropCount:
    """The further events a channel dropped since the process started, and
    how much of that its log already said."""

    def __init__(self, channel: str):
        self.channel = channel
        self.total = 0
        self.reported = 0
        self._lock = threading.Lock()
        self._last_line: Dict[str, float] = {}

    def drop(self, reason: str) -> None:
        """Counts one drop; logs `reason` unless a drop for that reason was
        logged within the last DROP_LINE_SECONDS (the total says the rest)."""
        now = time.monotonic()
        with self._lock:
            self.total += 1
            quiet = now - self._last_line.get(reason, float("-inf")) < DROP_LINE_SECONDS
            if not quiet:
                self._last_line[reason] = now
        if not quiet:
            logging.error("further event dropped: %s", reason)

    def report(self, again: bool = False) -> None:
        """Logs the running total when it grew since the last report, or
        (`again`) whenever there is one, so that a line lost at a reload is
        said once more."""
        with self._lock:
            total = self.total
            if not total or (total == self.reported and not again):
                return
            self.reported = total
        logging.error('%d further events dropped on channel "%s" since the daemon started',
                      total, self.channel)


class EnqueueChannel:
    """One named queue between parsers and the fetcher handing it over."""

    _channels: Dict[str, "EnqueueChannel"] = {}
    _channels_lock = threading.Lock()

    def __init__(self, name: str, capacity: Optional[int] = None):
        self.name = name
        self.messages = EventQueue(capacity or ENQUEUE_CAPACITY)
        self.drops = DropCount(name)
        self._lock = threading.Lock()
        self._sources: Set[int] = set()
        self._stopping: Set[int] = set()

    @classmethod
    def named(cls, name: str) -> "EnqueueChannel":
        with cls._channels_lock:
            channel = cls._channels.get(name)
            if channel is None:
                channel = cls._channels[name] = cls(name)
            return channel

    def attach(self, source: Any) -> int:
        """Counts one more running member; answers how many run now."""
        with self._lock:
            self._sources.add(id(source))
            return len(self._sources)

    def stopping(self, source: Any) -> bool:
        """Marks a member as asked to stop; answers whether all are."""
        with self._lock:
            self._stopping.add(id(source))
            return self._stopping >= self._sources

    def detach(self, source: Any) -> None:
        with self._lock:
            self._sources.discard(id(source))
            self._stopping.discard(id(source))

    def has_source(self) -> bool:
        return bool(self._sources)

    def enqueue_message(self, msg: Any) -> None:
        if not self.has_source():
            self.drops.drop(f'no EnqueuedFetcher is running on channel "{self.name}"')
        elif not self.messages.put(msg):
            self.drops.drop(f'the queue of channel "{self.name}" holds '
                            f'{self.messages.capacity} events')


def _declared_members(options: Mapping[str, str]) -> int:
    """How many fetchers the option "fetchers" says a configuration declares
    on the channel on purpose (several hand a burst over sooner)."""
    declared = options.get(FETCHERS_OPTION, "1")
    return int(declared) if declared.isdigit() and int(declared) > 0 else 1


class ChannelMember:
    """What the fetcher and the former source of a channel share.

    A member counts as running from `init` to `deinit`, so that events
    enqueued while its thread is still starting, or while a reload replaces
    it, wait on the queue instead of being dropped.

    What it logs while a reload hands over may never reach the daemon's log:
    its own thread says the channel's drop total (and any notice of its
    start) again once the hand-over is over.
    """

    stopped = False

    def _join(self, options: Optional[Mapping[str, str]], *notices: str) -> None:
        ensure_internal_logging()
        self.stopped = False
        self._channel = EnqueueChannel.named(channel_name(options or {}))
        self._attached = True
        self._notices = list(notices)
        self._say_again = True
        self._report_at = time.monotonic() + HAND_OVER_SECONDS
        for notice in self._notices:
            logging.warning("%s", notice)
        if self._channel.attach(self) > _declared_members(options or {}):
            logging.warning('a second EnqueuedFetcher runs on channel "%s": each further event '
                            'is handed over by only one of them', self._channel.name)

    def _take(self) -> Optional[Any]:
        return self._channel.messages.take(self, SOURCE_POLL_SECONDS)

    def _report(self) -> None:
        """Called on the member's own thread: the drop total when it grew
        (at most once a second), and after the hand-over its notices and
        the total once more."""
        drops = self._channel.drops
        if drops.total == drops.reported and not self._say_again:
            return
        now = time.monotonic()
        if now < self._report_at:
            return
        self._report_at = now + REPORT_SECONDS
        for notice in self._notices:
            logging.warning("%s", notice)
        drops.report(again=self._say_again)
        self._notices, self._say_again = [], False

    def request_exit(self) -> None:
        left = self._channel.messages.stop(self)
        # Said now: records written at deinit never reach the daemon's log.
        self._channel.drops.report()
        if self._channel.stopping(self) and left:
            logging.warning('%d further events of channel "%s" wait for its next EnqueuedFetcher: '
                            'a reload starts one, a shutdown loses them (and with them what '
                            'parsers add while it stops and what a Python destination holds)',
                            left, self._channel.name)

    def deinit(self) -> None:
        if getattr(self, "_attached", False):
            self._attached = False
            self._channel.detach(self)


class EnqueuedFetcher(ChannelMember, LogFetcher):
    """Hands the daemon the events that parsers enqueued on its channel,
    one each time the daemon asks (declared with python-fetcher())."""

    def init(self, options: Mapping[str, str]) -> bool:
        self._join(options)
        return True

    def fetch(self) -> Any:
        self._report()
        msg = self._take()
        if msg is None:
            # Asked again at once: "no data" would wait fetch-no-data-delay,
            # a minute by default.
            return LogFetcher.FETCH_TRY_AGAIN, None
        return LogFetcher.FETCH_SUCCESS, msg


class EnqueuedSource(ChannelMember, LogSource):
    """The former declaration of a channel's poster, with python(): kept so
    that existing configurations still start. Its posts block while the
    daemon's window is full; at a stop the daemon may drop some of them."""

    def init(self, options: Mapping[str, str]) -> bool:
        self._join(options, f'EnqueuedSource of channel "{channel_name(options or {})}" may lose '
                            f'further events at a reload: declare {FETCHER_DECLARATION} instead')
        return True

    def run(self) -> None:
        while not self.stopped:
            self._report()
            msg = self._take()
            if msg is not None:
                self.__post(msg)

    def __post(self, msg: Any) -> None:
        try:
            self.post_message(msg)
        except Exception as error:
            logging.error('further event not posted on channel "%s"', self._channel.name,
                          exc_info=error)
