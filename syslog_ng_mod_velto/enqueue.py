"""Further events of parsers, posted by a source of the same daemon.

The daemon offers parsers no way to emit messages of their own. A parser's
`enqueue_message` puts them on the queue of its channel; the `EnqueuedSource`
running on that channel posts them into its own log path. Each log path that
emits further events names its own channel (option "channel", default
"default") on its parser and on its source, so that no path's events end up
in another path's destinations.

Queues live as long as the process: events queued while a reload replaces the
source wait for the new one.
"""
import logging
import queue
import threading
from typing import Any, Dict, Mapping

from syslogng import LogSource

from syslog_ng_mod_velto.common.mod_velto_internal_logging.internal_logging_once import (
    ensure_internal_logging,
)

ENQUEUE_CAPACITY = 10000
ENQUEUE_TIMEOUT_SECONDS = 1.0
SOURCE_POLL_SECONDS = 0.2
DEFAULT_CHANNEL = "default"
CHANNEL_OPTION = "channel"


def channel_name(options: Mapping[str, str]) -> str:
    """The channel an option mapping names; absent or empty is the default."""
    return options.get(CHANNEL_OPTION) or DEFAULT_CHANNEL


class EnqueueChannel:
    """One named queue between parsers and the `EnqueuedSource` posting it."""

    _channels: Dict[str, "EnqueueChannel"] = {}
    _channels_lock = threading.Lock()

    def __init__(self, name: str, capacity: int = ENQUEUE_CAPACITY):
        self.name = name
        self.messages: "queue.Queue[Any]" = queue.Queue(maxsize=capacity)
        self._lock = threading.Lock()
        self._running_sources = 0

    @classmethod
    def named(cls, name: str) -> "EnqueueChannel":
        with cls._channels_lock:
            channel = cls._channels.get(name)
            if channel is None:
                channel = cls._channels[name] = cls(name)
            return channel

    def attach(self) -> int:
        """Counts one more running source; answers how many run now."""
        with self._lock:
            self._running_sources += 1
            return self._running_sources

    def detach(self) -> None:
        with self._lock:
            self._running_sources -= 1

    def has_source(self) -> bool:
        return self._running_sources > 0

    def enqueue_message(self, msg: Any) -> None:
        if not self.has_source():
            logging.error('further event dropped: no EnqueuedSource is running on channel "%s"',
                          self.name)
            return
        try:
            self.messages.put(msg, timeout=ENQUEUE_TIMEOUT_SECONDS)
        except queue.Full:
            logging.error('further event dropped: the queue of channel "%s" stayed full',
                          self.name)


class EnqueuedSource(LogSource):
    """Posts the messages that parsers of this daemon enqueued on its channel.

    It counts as running from `init` to `deinit`, so that messages enqueued
    while its thread is still starting wait on the queue instead of being
    dropped.
    """

    def init(self, options: Mapping[str, str]) -> bool:
        ensure_internal_logging()
        self.__exit = threading.Event()
        self.__channel = EnqueueChannel.named(channel_name(options or {}))
        self.__attached = True
        if self.__channel.attach() > 1:
            logging.warning('a second EnqueuedSource runs on channel "%s": each further event '
                            'is posted by only one of them', self.__channel.name)
        return True

    def deinit(self) -> None:
        if getattr(self, "_EnqueuedSource__attached", False):
            self.__attached = False
            channel = self.__channel
            channel.detach()
            # Enqueued after the last post: they wait for the next source (a
            # reload starts one), or are lost when the daemon stops.
            waiting = channel.messages.qsize()
            if waiting and not channel.has_source():
                logging.warning('%d further events wait on channel "%s" with no running '
                                'EnqueuedSource', waiting, channel.name)

    def run(self) -> None:
        messages = self.__channel.messages
        while not self.__exit.is_set():
            try:
                msg = messages.get(timeout=SOURCE_POLL_SECONDS)
            except queue.Empty:
                continue
            self.__post(msg)
        self.__post_what_is_queued()

    def request_exit(self) -> None:
        self.__exit.set()

    def __post(self, msg: Any) -> bool:
        try:
            self.post_message(msg)
            return True
        except Exception as error:
            logging.error('further event not posted on channel "%s"', self.__channel.name,
                          exc_info=error)
            return False

    def __post_what_is_queued(self) -> None:
        """At a stop: posts what waits on the queue, at most one queue's worth,
        so that parsers still enqueuing cannot hold the stop up."""
        messages = self.__channel.messages
        refused = 0
        for _ in range(messages.maxsize or ENQUEUE_CAPACITY):
            try:
                msg = messages.get_nowait()
            except queue.Empty:
                break
            try:
                self.post_message(msg)
            except Exception:
                refused += 1
        if refused:
            logging.error('%d further events of channel "%s" could not be posted at the stop',
                          refused, self.__channel.name)
