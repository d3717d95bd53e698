"""Further events of parsers, posted by a source of the same daemon.

The daemon offers parsers no way to emit messages of their own. A parser's
`enqueue_message` puts them on the queue of its channel; the `EnqueuedSource`
running on that channel posts them into its own log path. Each log path that
emits further events names its own channel (option "channel", default
"default") on its parser and on its source, so that no path's events end up
in another path's destinations.

The daemon silently drops what a source posts into its full window once the
source is being stopped, and it starts stopping a source before it tells the
source so. The source therefore posts without blocking, and only while the
daemon has not suspended it (`suspend`, `wakeup`): a post into a window with
room is never dropped.

Queues live as long as the process: at a stop (a reload, or the daemon's
shutdown) the source posts nothing more; the events wait for the channel's
next source, which a reload starts.
"""
import logging
import queue
import threading
import time
from typing import Any, Dict, Mapping, Set

from syslogng import LogSource

from syslog_ng_mod_velto.common.mod_velto_internal_logging.internal_logging_once import (
    ensure_internal_logging,
)

ENQUEUE_CAPACITY = 10000
ENQUEUE_TIMEOUT_SECONDS = 1.0
ENQUEUE_POLL_SECONDS = 0.05
SOURCE_POLL_SECONDS = 0.2
DEFAULT_CHANNEL = "default"
CHANNEL_OPTION = "channel"


def channel_name(options: Mapping[str, str]) -> str:
    """The channel an option mapping names; absent or empty is the default."""
    return options.get(CHANNEL_OPTION) or DEFAULT_CHANNEL


class EventQueue(queue.Queue):
    """A queue that also takes events past its size."""

    def put_back(self, item: Any) -> None:
        """Puts a taken event back ahead of the others, whatever the room: it
        had its place already."""
        self.__put_unbounded(item, self.queue.appendleft)

    def put_over(self, item: Any) -> None:
        """Puts an event at the end whatever the room."""
        self.__put_unbounded(item, self.queue.append)

    def __put_unbounded(self, item: Any, add) -> None:
        with self.mutex:
            add(item)
            self.unfinished_tasks += 1
            self.not_empty.notify()


class EnqueueChannel:
    """One named queue between parsers and the `EnqueuedSource` posting it."""

    _channels: Dict[str, "EnqueueChannel"] = {}
    _channels_lock = threading.Lock()

    def __init__(self, name: str, capacity: int = ENQUEUE_CAPACITY):
        self.name = name
        self.messages = EventQueue(maxsize=capacity)
        self._lock = threading.Lock()
        self._sources: Set[int] = set()
        self._stopping: Set[int] = set()
        self.all_stopping = False  # sources attached, and every one asked to stop

    @classmethod
    def named(cls, name: str) -> "EnqueueChannel":
        with cls._channels_lock:
            channel = cls._channels.get(name)
            if channel is None:
                channel = cls._channels[name] = cls(name)
            return channel

    def attach(self, source: Any) -> int:
        """Counts one more running source; answers how many run now."""
        with self._lock:
            self._sources.add(id(source))
            self.__update()
            return len(self._sources)

    def stopping(self, source: Any) -> bool:
        """Marks a source as asked to stop; answers whether all are."""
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
            logging.error('further event dropped: no EnqueuedSource is running on channel "%s"',
                          self.name)
            return
        deadline = time.monotonic() + ENQUEUE_TIMEOUT_SECONDS
        while True:
            if self.all_stopping:
                # A reload waits for this parser to finish, and no source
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


class EnqueuedSource(LogSource):
    """Posts the messages that parsers of this daemon enqueued on its channel.

    It counts as running from `init` to `deinit`, so that messages enqueued
    while its thread is still starting, or while a reload replaces it, wait on
    the queue instead of being dropped.
    """

    def init(self, options: Mapping[str, str]) -> bool:
        ensure_internal_logging()
        self.__exit = threading.Event()
        self.__room = threading.Event()  # cleared while the daemon has suspended the source
        self.__room.set()
        self.__channel = EnqueueChannel.named(channel_name(options or {}))
        self.__attached = True
        if self.__channel.attach(self) > 1:
            logging.warning('a second EnqueuedSource runs on channel "%s": each further event '
                            'is posted by only one of them', self.__channel.name)
        return True

    def deinit(self) -> None:
        if getattr(self, "_EnqueuedSource__attached", False):
            self.__attached = False
            self.__channel.detach(self)

    def run(self) -> None:
        messages = self.__channel.messages
        while not self.__exit.is_set():
            if not self.__room.wait(SOURCE_POLL_SECONDS):
                continue
            try:
                msg = messages.get(timeout=SOURCE_POLL_SECONDS)
            except queue.Empty:
                continue
            if self.__exit.is_set():
                messages.put_back(msg)  # for the channel's next source
                return
            self.__post(msg)

    def suspend(self) -> None:
        """The daemon: the source's window is full; post nothing until `wakeup`."""
        self.__room.clear()

    def wakeup(self) -> None:
        self.__room.set()

    def request_exit(self) -> None:
        self.__exit.set()
        if self.__channel.stopping(self):
            # Said now: records written at deinit never reach the daemon's log.
            waiting = self.__channel.messages.qsize()
            if waiting:
                logging.warning('%d further events of channel "%s" wait for its next '
                                'EnqueuedSource: a reload starts one, a shutdown loses them',
                                waiting, self.__channel.name)

    def __post(self, msg: Any) -> None:
        try:
            self.post_message(msg)
        except Exception as error:
            logging.error('further event not posted on channel "%s"', self.__channel.name,
                          exc_info=error)
