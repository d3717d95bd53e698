"""Further events of parsers, posted by a fetcher of the same daemon.

The daemon offers parsers no way to emit messages of their own. A parser's
`enqueue_message` puts them on the queue of its channel; the
`EnqueuedFetcher` running on that channel hands them into its own log path.
Each log path that emits further events names its own channel (option
"channel", default "default") on its parser and on its fetcher, so that no
path's events end up in another path's destinations.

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
import logging
import queue
import threading
import time
from typing import Any, Dict, Mapping, Optional, Set

from syslogng import LogFetcher, LogSource

from syslog_ng_mod_velto.common.mod_velto_internal_logging.internal_logging_once import (
    ensure_internal_logging,
)

ENQUEUE_CAPACITY = 10000
ENQUEUE_TIMEOUT_SECONDS = 1.0
ENQUEUE_POLL_SECONDS = 0.05
SOURCE_POLL_SECONDS = 0.2
DEFAULT_CHANNEL = "default"
CHANNEL_OPTION = "channel"
FETCHER_DECLARATION = 'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher"))'


def channel_name(options: Mapping[str, str]) -> str:
    """The channel an option mapping names; absent or empty is the default."""
    return options.get(CHANNEL_OPTION) or DEFAULT_CHANNEL


class EventQueue(queue.Queue):
    """A queue that also takes events past its size, and whose events only a
    taker that has not been stopped takes."""

    def put_over(self, item: Any) -> None:
        """Puts an event at the end whatever the room."""
        with self.mutex:
            self.queue.append(item)
            self.unfinished_tasks += 1
            self.not_empty.notify()

    def take(self, taker: "ChannelMember", timeout: float) -> Optional[Any]:
        """The oldest event, or None once `taker` is stopped or after
        `timeout` seconds. Stopping a taker (`stop`) and taking hold the
        queue's lock, so an event is either taken before the stop or counted
        as left after it."""
        deadline = time.monotonic() + timeout
        with self.not_empty:
            while not taker.stopped:
                if self._qsize():
                    item = self._get()
                    self.not_full.notify()
                    return item
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.not_empty.wait(remaining)
            return None

    def stop(self, taker: "ChannelMember") -> int:
        """Stops `taker` from taking (and wakes it if it waits); answers how
        many events are left."""
        with self.not_empty:
            taker.stopped = True
            self.not_empty.notify_all()
            return self._qsize()


class EnqueueChannel:
    """One named queue between parsers and the fetcher handing it over."""

    _channels: Dict[str, "EnqueueChannel"] = {}
    _channels_lock = threading.Lock()

    def __init__(self, name: str, capacity: int = ENQUEUE_CAPACITY):
        self.name = name
        self.messages = EventQueue(maxsize=capacity)
        self._lock = threading.Lock()
        self._sources: Set[int] = set()
        self._stopping: Set[int] = set()
        self.all_stopping = False  # members attached, and every one asked to stop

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
            self.__update()
            return len(self._sources)

    def stopping(self, source: Any) -> bool:
        """Marks a member as asked to stop; answers whether all are."""
        with self._lock:
            self._stopping.add(id(source))
            self.__update()
            return self.all_stopping

    def detach(self, source: Any) -> None:
        with self._lock:
            self._sources.discard(id(source))
            self._stopping.discard(id(source))
            self.__update()

    def __update(self) -> None:
        self.all_stopping = bool(self._sources) and self._stopping >= self._sources

    def has_source(self) -> bool:
        return bool(self._sources)

    def enqueue_message(self, msg: Any) -> None:
        if not self.has_source():
            logging.error('further event dropped: no EnqueuedFetcher is running on channel "%s"',
                          self.name)
            return
        deadline = time.monotonic() + ENQUEUE_TIMEOUT_SECONDS
        while True:
            if self.all_stopping:
                # A reload waits for this parser to finish, and no fetcher
                # makes room until the reload is done: no waiting for room.
                self.messages.put_over(msg)
                return
            try:
                self.messages.put(msg, timeout=min(ENQUEUE_POLL_SECONDS,
                                                   max(deadline - time.monotonic(), 0)))
                return
            except queue.Full:
                if time.monotonic() >= deadline:
                    break
        logging.error('further event dropped: the queue of channel "%s" stayed full', self.name)


class ChannelMember:
    """What the fetcher and the former source of a channel share.

    A member counts as running from `init` to `deinit`, so that events
    enqueued while its thread is still starting, or while a reload replaces
    it, wait on the queue instead of being dropped.
    """

    stopped = False

    def _join(self, options: Optional[Mapping[str, str]]) -> None:
        ensure_internal_logging()
        self.stopped = False
        self._channel = EnqueueChannel.named(channel_name(options or {}))
        self._attached = True
        if self._channel.attach(self) > 1:
            logging.warning('a second EnqueuedFetcher runs on channel "%s": each further event '
                            'is handed over by only one of them', self._channel.name)

    def _take(self) -> Optional[Any]:
        return self._channel.messages.take(self, SOURCE_POLL_SECONDS)

    def request_exit(self) -> None:
        left = self._channel.messages.stop(self)
        if self._channel.stopping(self) and left:
            # Said now: records written at deinit never reach the daemon's log.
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
        self._join(options)
        logging.warning('EnqueuedSource of channel "%s" may lose further events at a reload: '
                        'declare %s instead', self._channel.name, FETCHER_DECLARATION)
        return True

    def run(self) -> None:
        while not self.stopped:
            msg = self._take()
            if msg is not None:
                self.__post(msg)

    def __post(self, msg: Any) -> None:
        try:
            self.post_message(msg)
        except Exception as error:
            logging.error('further event not posted on channel "%s"', self._channel.name,
                          exc_info=error)
