"""Host classes through which the log daemon builds the package's plug-ins.

The daemon's Python host builds every class without arguments and then calls
`init(options)`; the plug-in classes take their options in the constructor
instead. A config names a host class made here, e.g.

    parser p { python(class("syslog_ng_mod_velto.glue.BasicParser")
                      options("message_type" "audit" "channel" "audit")); };
    source s { python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")
                              options("channel" "audit")); };

A parser's further events go to the queue of its channel (option "channel",
default "default"), which the `EnqueuedFetcher` of that channel hands over;
see `syslog_ng_mod_velto.enqueue`. A destination is named in a parser
statement through its outlet class (`JournalOutlet`, ...), which a failed
reload cannot take down; see `syslog_ng_mod_velto.outlet`.
"""
import importlib
import logging
from typing import Any, Callable, Dict, Mapping, Optional

from syslogng import LogSource

from syslog_ng_mod_velto.common.mod_velto_internal_logging.internal_logging_once import (
    ensure_internal_logging,
)
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.common.thread_state import keep_for_thread
from syslog_ng_mod_velto.destinations import SendResult
from syslog_ng_mod_velto.enqueue import (  # noqa: F401 - configs name the Enqueued* here
    CHANNEL_OPTION,
    EnqueueChannel,
    EnqueuedFetcher,
    EnqueuedSource,
    channel_name,
)
from syslog_ng_mod_velto.outlet import OUTLET_OPTION, Outlet, outlet_name


# The daemon's answer for a destination that is not connected: it keeps the
# event and tries again a second later (its python() destination takes no
# longer time-reopen()), where False gives up after three tries.
DAEMON_NOT_CONNECTED = 5


def import_object(dotted: str) -> Callable[..., Any]:
    """The object a dotted name gives: a module's attribute, or an attribute
    of one (a class's factory method, say)."""
    parts = dotted.split(".")
    for split in range(len(parts) - 1, 0, -1):
        module_name = ".".join(parts[:split])
        try:
            found: Any = importlib.import_module(module_name)
        except ModuleNotFoundError as error:
            if error.name is None or not (module_name + ".").startswith(error.name + "."):
                raise  # the module exists but an import inside it failed
            continue
        for attribute in parts[split:]:
            found = getattr(found, attribute)
        return found
    raise ModuleNotFoundError(f"no module in {dotted!r}")


def _build(dotted: str, *args: Any) -> Any:
    ensure_internal_logging()
    return import_object(dotted)(*args)


def _call_inner(glue: Any, name: str, default: Any, *args: Any) -> Any:
    """The wrapped plug-in's method `name` called with `args`, or `default`
    when the plug-in was not built or has no such method."""
    method = getattr(getattr(glue, "inner", None), name, None)
    return method(*args) if method is not None else default


def _named(glue_class: type, kind: str, dotted: str) -> type:
    glue_class.__qualname__ = glue_class.__name__ = f"{kind}_{dotted.rpartition('.')[2]}"
    return glue_class


def _build_by_factory(dotted: str, options: Dict[str, str]) -> Any:
    ensure_internal_logging()
    return import_object(dotted).get_parser(options)


def parser_glue(dotted: str, build: Callable[..., Any] = _build) -> type:
    """A host parser class wrapping the plug-in parser that `build` makes of
    `dotted` and the options: by default the class or factory of that name.
    The glue's own option "channel" picks the queue of the parser's further
    events."""

    class ParserGlue(object):
        def init(self, options: Mapping[str, str]) -> bool:
            options = dict(options or {})
            channel = EnqueueChannel.named(channel_name(options))
            options.pop(CHANNEL_OPTION, None)
            try:
                self.inner = build(dotted, options)
                if self.inner is None:
                    logging.error(f"{dotted} has no parser for the options {options}")
                    return False
                self.inner.enqueue_message = channel.enqueue_message
            except Exception as error:
                logging.error(f"failed to build parser {dotted}", exc_info=error)
                return False
            self.channel = channel
            channel.attach_producer(self)
            return True

        def parse(self, msg: Any) -> bool:
            keep_for_thread()
            try:
                return bool(self.inner.parse(ModVeltoLogMessage(msg)))
            except Exception as error:
                logging.error(f"parser {dotted} failed", exc_info=error)
                return False

        def deinit(self) -> Any:
            answer = _call_inner(self, "deinit", True)
            channel = getattr(self, "channel", None)
            if channel is not None:
                self.channel = None
                channel.detach_producer(self)
            return True if answer is None else answer

    return _named(ParserGlue, "ParserGlue", dotted)


def outlet_glue(dotted: str) -> type:
    """A host parser class that hands each message to the outlet of the
    plug-in destination named `dotted`: the destination prepares it here
    and the outlet's thread delivers it (see `outlet`). The glue's own
    option "outlet" names the outlet. The message goes on along its path."""
    short_name = dotted.rpartition(".")[2]

    class OutletGlue(object):
        def init(self, options: Mapping[str, str]) -> bool:
            options = dict(options or {})
            name = outlet_name(short_name, options)
            options.pop(OUTLET_OPTION, None)
            try:
                self.inner = _build(dotted, options)
            except Exception as error:
                logging.error(f"failed to build destination {dotted}", exc_info=error)
                return False
            self.outlet = Outlet.named(name)
            self.outlet.attach(self, self.inner)
            return True

        def parse(self, msg: Any) -> bool:
            keep_for_thread()
            try:
                parcel = self.inner.prepare(msg)
            except Exception as error:
                logging.error(f"destination {dotted} failed", exc_info=error)
                return True
            if parcel is not None:
                self.outlet.put(self.inner, parcel.payload, parcel.size)
            return True

        def deinit(self) -> bool:
            outlet = getattr(self, "outlet", None)
            if outlet is not None:
                self.outlet = None
                outlet.detach(self)
            return True

    return _named(OutletGlue, "OutletGlue", dotted)


_warned_destinations: set = set()


def _warn_threaded_destination(dotted: str, outlet: str) -> None:
    """Once per class and process: a python() destination takes syslog-ng
    3.38 down at a reload that fails (see `outlet`)."""
    if dotted in _warned_destinations:
        return
    _warned_destinations.add(dotted)
    logging.warning(f"a python() destination of {dotted.rpartition('.')[2]} makes syslog-ng "
                    f"abort at a reload that fails: declare parser {{ python(class("
                    f"\"syslog_ng_mod_velto.glue.{outlet}\") ...); }} in its place")


def destination_glue(dotted: str, outlet: Optional[str] = None) -> type:
    """A host destination class wrapping the plug-in destination named
    `dotted`; `outlet`, the glue's outlet class of the same destination,
    is named in a warning at its start."""

    class DestinationGlue(object):
        def init(self, options: Dict[str, str]) -> bool:
            try:
                self.inner = _build(dotted, dict(options))
                if outlet is not None:
                    _warn_threaded_destination(dotted, outlet)
                return True
            except Exception as error:
                logging.error(f"failed to build destination {dotted}", exc_info=error)
                return False

        def open(self) -> Any:
            return _call_inner(self, "open", True)

        def is_opened(self) -> Any:
            return _call_inner(self, "is_opened", True)

        def close(self) -> Any:
            return _call_inner(self, "close", None)

        def send(self, msg: Any) -> Any:
            keep_for_thread()
            answer = self.inner.send(msg)
            if answer is SendResult.REFUSED:
                # Done with: the daemon's own DROP answer would suspend the
                # destination for time-reopen() (a second at least) and so
                # hold up every event behind this one.
                return True
            if answer is SendResult.NOT_CONNECTED:
                return DAEMON_NOT_CONNECTED
            return answer

        def deinit(self) -> Any:
            return _call_inner(self, "deinit", True)

    return _named(DestinationGlue, "DestinationGlue", dotted)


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
            return _call_inner(self, "deinit", True)

    return _named(SourceGlue, "SourceGlue", dotted)


BasicParser = parser_glue("syslog_ng_mod_velto.parsers.mod_velto_basic_parser.ModVeltoBasicParser")
VeltoParser = parser_glue("syslog_ng_mod_velto.parsers.mod_velto_parser.ModVeltoParser",
                          _build_by_factory)
"""Parser of the class that the options' "message_type" (and, for "afick",
"parser") selects."""
JOURNAL = ("syslog_ng_mod_velto.destinations.mod_velto_log_control_destination."
           "ModVeltoLogControlDestination")
NOTIFIER = "syslog_ng_mod_velto.destinations.mod_velto_dbus_destination.ModVeltoDbusDestination"
PREVLOGIN = ("syslog_ng_mod_velto.destinations.mod_velto_prevlogin_destination."
             "ModVeltoPrevloginDestination")
# The destinations in parser statements, served by the package's outlets.
JournalOutlet = outlet_glue(JOURNAL)
NotifierOutlet = outlet_glue(NOTIFIER)
PrevloginOutlet = outlet_glue(PREVLOGIN)
# The same as python() destinations, for configurations of earlier versions.
LogControlDestination = destination_glue(JOURNAL, "JournalOutlet")
DbusDestination = destination_glue(NOTIFIER, "NotifierOutlet")
PrevloginDestination = destination_glue(PREVLOGIN, "PrevloginOutlet")
DiskSpaceSource = source_glue(
    "syslog_ng_mod_velto.sources.mod_velto_disk_space_source.ModVeltoDiskSpaceSource")
QuotaSource = source_glue("syslog_ng_mod_velto.sources.mod_velto_quota_source.ModVeltoQuotaSource")
