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
a parser waiting for the fetcher can stall both. The queue is bounded in
events and in bytes (one record may make many further events, each with a
copy of a large field); one more is dropped at once and counted, and the
running count of each channel's drops is logged again where a reload may
have lost its line.

The daemon asks a fetcher for a message only while its window has room and
never once it stops it, so no hand-over is ever dropped. A Python source
(`EnqueuedSource`, the former declaration) posts on its own: the daemon calls
its `suspend` and `wakeup` from different threads, whose order it does not
keep, and drops a post into a full window; a blocking post is safe while the
daemon runs, but not while it stops the source.

Queues live as long as the process: at a stop (a reload, or the daemon's
shutdown) the fetcher takes nothing more; the events wait for the channel's
next fetcher, which a reload starts. What a shutdown leaves (with what
parsers still add while the daemon stops) is told at the next start
(`stop_losses`).
"""
import logging
import threading
from typing import Any, Mapping, Optional, Set

from syslogng import LogFetcher, LogSource

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.bounded_queue import (BoundedQueue, DropCount, ProcessWide, Taker,
                                               UnsaidTotals)
from syslog_ng_mod_velto.common.event_fields import event_bytes
from syslog_ng_mod_velto.common.mod_velto_internal_logging.internal_logging_once import (
    ensure_internal_logging,
)
from syslog_ng_mod_velto.common.thread_state import HeldThreadState
from syslog_ng_mod_velto.reporting import Reporter

# As many events as the installed outlets queue, and at most this many bytes
# of them (their fields and what a message costs the daemon besides).
ENQUEUE_CAPACITY = 100000
ENQUEUE_BYTES = 128 * 1024 * 1024
SOURCE_POLL_SECONDS = 0.2
DEFAULT_CHANNEL = "default"
CHANNEL_OPTION = "channel"
FETCHERS_OPTION = "fetchers"
FETCHER_DECLARATION = 'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher"))'


def channel_name(options: Mapping[str, str]) -> str:
    """The channel an option mapping names; absent or empty is the default."""
    return options.get(CHANNEL_OPTION) or DEFAULT_CHANNEL


class EnqueueChannel(ProcessWide):
    """One named queue between parsers and the fetcher handing it over.

    Its members (fetchers, and the former sources) take from it; its
    producers (the parsers naming it) put on it. Once neither is left (a
    reload or the shutdown) what it holds is written down (`stop_losses`)."""

    # The bytes a further event costs while it waits.
    measure = staticmethod(event_bytes)

    def __init__(self, name: str, capacity: Optional[int] = None,
                 byte_capacity: Optional[int] = None):
        super().__init__(name)
        self.messages = BoundedQueue(capacity or ENQUEUE_CAPACITY, byte_capacity or ENQUEUE_BYTES)
        self.drops = DropCount("further event dropped",
                               f'%d further events dropped on channel "{name}" since the daemon '
                               f'started')
        self.label = f'further events of channel "{name}"'
        self._lock = threading.Lock()
        self._sources: Set[int] = set()
        self._stopping: Set[int] = set()
        self._producers: Set[int] = set()

    def attach(self, source: Any) -> int:
        """Counts one more running member; answers how many run now."""
        with self._lock:
            self._started()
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
            self._stopped()

    def attach_producer(self, parser: Any) -> None:
        with self._lock:
            self._started()
            self._producers.add(id(parser))

    def detach_producer(self, parser: Any) -> None:
        with self._lock:
            self._producers.discard(id(parser))
            self._stopped()

    def _started(self) -> None:
        if not self._sources and not self._producers:
            stop_losses.started(self.label)
            UnsaidTotals.watch(self.drops)

    def _stopped(self) -> None:
        if not self._sources and not self._producers:
            stop_losses.stopped(self.label, self.messages.qsize(), self.drops.total)
            UnsaidTotals.forget(self.drops)

    def has_source(self) -> bool:
        return bool(self._sources)

    def enqueue_message(self, msg: Any) -> None:
        if not self._sources:
            self.drops.drop(f'no EnqueuedFetcher is running on channel "{self.name}"')
            return
        refused = self.messages.put(msg, self.measure(msg))
        if refused is not None:
            self.drops.drop(f'the queue of channel "{self.name}" {refused}')


def _declared_members(options: Mapping[str, str]) -> int:
    """How many fetchers the option "fetchers" says a configuration declares
    on the channel on purpose (several hand a burst over sooner)."""
    declared = options.get(FETCHERS_OPTION, "1")
    return int(declared) if declared.isdigit() and int(declared) > 0 else 1


class ChannelMember(Taker):
    """What the fetcher and the former source of a channel share.

    A member counts as running from `init` to `deinit`, so that events
    enqueued while its thread is still starting, or while a reload replaces
    it, wait on the queue instead of being dropped. What it logs while a
    reload hands over may never reach the daemon's log: its own thread says
    the channel's drop total (and any notice of its start) again once the
    hand-over is over.
    """

    def _join(self, options: Optional[Mapping[str, str]], *notices: str) -> None:
        ensure_internal_logging()
        self.stopped = False
        self._channel = EnqueueChannel.named(channel_name(options or {}))
        self._messages = self._channel.messages
        self._attached = True
        said = [(logging.WARNING, notice) for notice in notices]
        self._reporter = Reporter(self._channel.drops, said)
        if self._channel.attach(self) > _declared_members(options or {}):
            logging.warning('a second EnqueuedFetcher runs on channel "%s": each further event '
                            'is handed over by only one of them', self._channel.name)

    def _take(self) -> Optional[Any]:
        return self._messages.take(self, SOURCE_POLL_SECONDS)

    def _report(self) -> None:
        self._reporter.due()

    def request_exit(self) -> None:
        left = self._channel.messages.stop(self)
        # Said now: records written at deinit never reach the daemon's log.
        self._channel.drops.report()
        if self._channel.stopping(self) and left:
            logging.warning('%d further events of channel "%s" wait for its next EnqueuedFetcher: '
                            'a reload starts one; a shutdown loses them, and the next start '
                            'tells how many it lost', left, self._channel.name)

    def deinit(self) -> None:
        if getattr(self, "_attached", False):
            self._attached = False
            self._channel.detach(self)


class EnqueuedFetcher(ChannelMember, LogFetcher):
    """Hands the daemon the events that parsers enqueued on its channel,
    one each time the daemon asks (declared with python-fetcher())."""

    def init(self, options: Mapping[str, str]) -> bool:
        self._join(options)
        self._thread_state = HeldThreadState()
        return True

    def open(self) -> bool:
        # The daemon calls open, every fetch and close on the fetcher's own
        # thread: one interpreter thread state serves them all.
        self._thread_state.hold()
        return True

    def close(self) -> None:
        self._thread_state.release()

    def fetch(self) -> Any:
        # Called once per event: what _report and _take do, written out.
        self._reporter.due()
        msg = self._messages.take(self, SOURCE_POLL_SECONDS)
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
