"""Host classes through which the log daemon builds the package's plug-ins.

The daemon's Python host builds every class without arguments and then calls
`init(options)`; the plug-in classes take their options in the constructor
instead. A config names a host class made here, e.g.

    parser p { python(class("syslog_ng_mod_velto.glue.BasicParser")
                      options("message_type" "audit")); };

The daemon offers parsers no way to emit messages of their own: a parser's
`enqueue_message` puts them on one process-wide queue that `EnqueuedSource`,
a source of the same daemon, posts.
"""
import importlib
import logging
import queue
import threading
from typing import Any, Callable, Dict

from syslogng import LogSource

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage

ENQUEUE_CAPACITY = 10000
ENQUEUE_TIMEOUT_SECONDS = 1.0
SOURCE_POLL_SECONDS = 0.2


def import_class(dotted: str) -> Callable[..., Any]:
    module_name, _, class_name = dotted.rpartition(".")
    return getattr(importlib.import_module(module_name), class_name)


class _InternalLogging:
    """Sends the package's logging records to the daemon's internal() log,
    installed once per process: a reload runs `init` again, and a second
    handler would double every record."""

    _lock = threading.Lock()
    _installed = False

    @classmethod
    def ensure(cls) -> None:
        with cls._lock:
            if cls._installed:
                return
            from syslog_ng_mod_velto.common.mod_velto_internal_logging.daemon_logger import (
                setup_internal_logging,
            )
            setup_internal_logging()
            cls._installed = True


class EnqueueChannel:
    """The process-wide queue between parsers and the running `EnqueuedSource`s."""

    messages: "queue.Queue[Any]" = queue.Queue(maxsize=ENQUEUE_CAPACITY)
    _lock = threading.Lock()
    _running_sources = 0

    @classmethod
    def attach(cls) -> None:
        with cls._lock:
            cls._running_sources += 1

    @classmethod
    def detach(cls) -> None:
        with cls._lock:
            cls._running_sources -= 1

    @classmethod
    def has_source(cls) -> bool:
        return cls._running_sources > 0

    @classmethod
    def enqueue_message(cls, msg: Any) -> None:
        if not cls.has_source():
            logging.error("further event dropped: no EnqueuedSource is running")
            return
        try:
            cls.messages.put(msg, timeout=ENQUEUE_TIMEOUT_SECONDS)
        except queue.Full:
            logging.error("further event dropped: the enqueue queue stayed full")


def _build(dotted: str, *args: Any) -> Any:
    _InternalLogging.ensure()
    return import_class(dotted)(*args)


def _build_by_factory(dotted: str, options: Dict[str, str]) -> Any:
    _InternalLogging.ensure()
    return import_class(dotted).get_parser(options)


def parser_glue(dotted: str, build: Callable[..., Any] = _build) -> type:
    """A host parser class wrapping the plug-in parser that `build` makes of
    `dotted` and the options: by default the class of that name."""

    class ParserGlue(object):
        def init(self, options: Dict[str, str]) -> bool:
            try:
                self.inner = build(dotted, dict(options))
                if self.inner is None:
                    logging.error(f"{dotted} has no parser for the options {dict(options)}")
                    return False
                self.inner.enqueue_message = EnqueueChannel.enqueue_message
                return True
            except Exception as error:
                logging.error(f"failed to build parser {dotted}", exc_info=error)
                return False

        def parse(self, msg: Any) -> bool:
            try:
                return bool(self.inner.parse(ModVeltoLogMessage(msg)))
            except Exception as error:
                logging.error(f"parser {dotted} failed", exc_info=error)
                return False

        def deinit(self) -> Any:
            inner = getattr(self, "inner", None)
            answer = inner.deinit() if hasattr(inner, "deinit") else True
            return True if answer is None else answer

    ParserGlue.__qualname__ = ParserGlue.__name__ = "ParserGlue_" + dotted.rpartition(".")[2]
    return ParserGlue


def destination_glue(dotted: str) -> type:
    """A host destination class wrapping the plug-in destination named `dotted`."""

    class DestinationGlue(object):
        def init(self, options: Dict[str, str]) -> bool:
            try:
                self.inner = _build(dotted, dict(options))
                return True
            except Exception as error:
                logging.error(f"failed to build destination {dotted}", exc_info=error)
                return False

        def __forward(self, name: str, default: Any, *args: Any) -> Any:
            method = getattr(getattr(self, "inner", None), name, None)
            return method(*args) if method is not None else default

        def open(self) -> Any:
            return self.__forward("open", True)

        def is_opened(self) -> Any:
            return self.__forward("is_opened", True)

        def close(self) -> Any:
            return self.__forward("close", None)

        def send(self, msg: Any) -> Any:
            return self.inner.send(msg)

        def deinit(self) -> Any:
            return self.__forward("deinit", True)

    DestinationGlue.__qualname__ = DestinationGlue.__name__ = (
        "DestinationGlue_" + dotted.rpartition(".")[2])
    return DestinationGlue


def source_glue(dotted: str) -> type:
    """A host source class wrapping the plug-in source named `dotted`; the
    plug-in gets the host source to post its messages through."""

    class SourceGlue(LogSource):
        def init(self, options: Dict[str, str]) -> bool:
            try:
                self.inner = _build(dotted, dict(options), self)
                return True
            except Exception as error:
                logging.error(f"failed to build source {dotted}", exc_info=error)
                return False

        def run(self) -> None:
            self.inner.run()

        def request_exit(self) -> None:
            self.inner.request_exit()

        def deinit(self) -> Any:
            inner = getattr(self, "inner", None)
            return inner.deinit() if hasattr(inner, "deinit") else True

    SourceGlue.__qualname__ = SourceGlue.__name__ = "SourceGlue_" + dotted.rpartition(".")[2]
    return SourceGlue


class EnqueuedSource(LogSource):
    """Posts the messages that parsers of this daemon enqueued.

    It counts as running from `init` to `deinit`, so that messages enqueued
    while its thread is still starting wait on the queue instead of being
    dropped.
    """

    def init(self, options: Dict[str, str]) -> bool:
        _InternalLogging.ensure()
        self.__exit = threading.Event()
        self.__attached = True
        EnqueueChannel.attach()
        return True

    def deinit(self) -> None:
        if getattr(self, "_EnqueuedSource__attached", False):
            self.__attached = False
            EnqueueChannel.detach()

    def run(self) -> None:
        while not self.__exit.is_set():
            try:
                msg = EnqueueChannel.messages.get(timeout=SOURCE_POLL_SECONDS)
            except queue.Empty:
                continue
            self.post_message(msg)

    def request_exit(self) -> None:
        self.__exit.set()


BasicParser = parser_glue("syslog_ng_mod_velto.parsers.mod_velto_basic_parser.ModVeltoBasicParser")
VeltoParser = parser_glue("syslog_ng_mod_velto.parsers.mod_velto_parser.ModVeltoParser",
                          _build_by_factory)
"""Parser of the class that the options' "message_type" (and, for "afick",
"parser") selects."""
LogControlDestination = destination_glue(
    "syslog_ng_mod_velto.destinations.mod_velto_log_control_destination.ModVeltoLogControlDestination")
DbusDestination = destination_glue(
    "syslog_ng_mod_velto.destinations.mod_velto_dbus_destination.ModVeltoDbusDestination")
PrevloginDestination = destination_glue(
    "syslog_ng_mod_velto.destinations.mod_velto_prevlogin_destination.ModVeltoPrevloginDestination")
DiskSpaceSource = source_glue(
    "syslog_ng_mod_velto.sources.mod_velto_disk_space_source.ModVeltoDiskSpaceSource")
QuotaSource = source_glue("syslog_ng_mod_velto.sources.mod_velto_quota_source.ModVeltoQuotaSource")
