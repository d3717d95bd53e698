"""Stand-in for the log daemon's `syslogng` host module, for unit tests only.

It reproduces the behaviour of the daemon's Python plug-in host that the
plug-in package relies on (checked against the real daemon by the package's
tests) and records what the real host would act on: time stamps, bookmarks,
posted messages and internal log lines. It is never installed.
"""
from __future__ import annotations

import datetime as _dt
import threading as _threading
import time as _time

FACILITIES = (
    "kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news", "uucp",
    "cron", "authpriv", "ftp", "ntp", "security", "console", "solaris-cron",
    "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7",
)
SEVERITIES = ("emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")

# A sample of the macro names that the daemon lists in keys() of every message.
MACRO_NAMES = (
    "MESSAGE", "HOST", "FACILITY", "PRIORITY", "PROGRAM", "PID", "UNIXTIME",
    "ISODATE", "R_UNIXTIME", "R_ISODATE", "S_UNIXTIME", "S_ISODATE", "SOURCEIP",
)
# Names the daemon derives from the message's priority and stamps: a write
# to them is ignored without an error.
DERIVED_NAMES = frozenset(n.encode() for n in (
    "FACILITY", "PRIORITY", "UNIXTIME", "ISODATE", "R_UNIXTIME", "R_ISODATE",
    "S_UNIXTIME", "S_ISODATE",
))
FACILITY_MASK = 0x3F8


def _check_name(name) -> bytes:
    """The name as the daemon keeps it: cut at the first NUL."""
    if isinstance(name, str):
        name = name.encode()
    elif not isinstance(name, bytes):
        raise TypeError("str or bytes is expected as the name of the value")
    return name.split(b"\x00", 1)[0]


def _facility_name(code: int) -> bytes:
    """A known facility's name; any other code as hexadecimal digits."""
    return (FACILITIES[code] if code < len(FACILITIES) else format(code, "x")).encode()


def _to_value(value) -> bytes:
    if isinstance(value, str):  # a str enum member stores its value
        data = value.encode()
    elif isinstance(value, bytes):
        data = value
    else:
        raise ValueError("str or bytes is expected as the value")
    return data.split(b"\x00", 1)[0]


class LogMessage:
    """A message: name-value pairs of bytes, as the daemon keeps them."""

    def __init__(self, message: str | bytes | None = None):
        now = _time.time()
        stamp = _dt.datetime.fromtimestamp(int(now), _dt.timezone.utc).astimezone()
        iso = stamp.isoformat().encode()
        unix = str(int(now)).encode()
        self._values: dict[bytes, bytes] = {
            b"FACILITY": b"user", b"PRIORITY": b"notice", b"HOST": b"",
            b"R_UNIXTIME": unix, b"R_ISODATE": iso, b"UNIXTIME": unix, b"ISODATE": iso,
            b"S_UNIXTIME": unix, b"S_ISODATE": iso,
        }
        self._set: dict[bytes, bytes] = {}
        self.timestamps: list = []
        self.bookmarks: list = []
        if message is not None:
            self[b"MESSAGE"] = message

    def __getitem__(self, name):
        key = _check_name(name)
        return self._set.get(key, self._values.get(key, b""))

    def __setitem__(self, name, value):
        key = _check_name(name)
        data = _to_value(value)
        if key not in DERIVED_NAMES:
            self._set[key] = data

    def keys(self) -> list[bytes]:
        names = [n.encode() for n in MACRO_NAMES]
        return names + [k for k in self._set if k not in names]

    def set_pri(self, pri: int) -> None:
        self._values[b"FACILITY"] = _facility_name((pri & FACILITY_MASK) >> 3)
        self._values[b"PRIORITY"] = SEVERITIES[pri & 7].encode()

    def set_timestamp(self, timestamp) -> None:
        self.timestamps.append(timestamp)

    def set_bookmark(self, bookmark, **kwargs) -> None:
        self.bookmarks.append((bookmark, kwargs))

    @classmethod
    def parse(cls, message, parse_options):
        msg = cls()
        msg[b"MESSAGE"] = message
        msg.parse_options = parse_options
        return msg


class Logger:
    """The daemon's internal() log; every instance records into `lines`.
    An error, warning or info text that UTF-8 cannot encode (a lone
    surrogate) raises, as in the daemon, which reads debug and trace texts
    only when started with -d or -t."""

    lines: list[tuple[str, str]] = []
    _lock = _threading.Lock()

    def _record(self, severity: str, text: str, checked: bool = True) -> None:
        if checked:
            text.encode("utf-8")
        with self._lock:
            Logger.lines.append((severity, text))

    def error(self, text): self._record("error", text)
    def warning(self, text): self._record("warning", text)
    def info(self, text): self._record("info", text)
    def debug(self, text): self._record("debug", text, checked=False)
    def trace(self, text): self._record("trace", text, checked=False)


class _HostWindow:
    """The host's side of a source's window (the daemon's log-iw-size): a
    test gives the plug-in a `window`; what it hands over stays in flight
    until the host delivers it (`host_deliver`). Without a window everything
    is taken. `host_stop` marks the plug-in stopping, then calls its
    `request_exit`."""

    def __init__(self):
        self.posted: list = []
        self.refused = 0
        self.window = None
        self.in_flight = 0
        self.host_stopping = False

    def _host_state(self) -> None:
        if not hasattr(self, "posted"):
            _HostWindow.__init__(self)

    def _window_full(self) -> bool:
        return self.window is not None and self.in_flight >= self.window

    def _take_in(self, msg) -> None:
        self.posted.append(msg)
        if self.window is not None:
            self.in_flight += 1

    def host_deliver(self, count=None) -> None:
        """The destinations take `count` (default: all) messages in flight."""
        self._host_state()
        was_full = self._window_full()
        self.in_flight -= self.in_flight if count is None else min(count, self.in_flight)
        if was_full and not self._window_full():
            self._host_room()

    def _host_room(self) -> None:
        """The window had been full and has room again."""

    def host_stop(self) -> None:
        self._host_state()
        self.host_stopping = True
        request_exit = getattr(self, "request_exit", None)
        if request_exit is not None:
            request_exit()


class LogSource(_HostWindow):
    """Base of source plug-ins; `post_message` records what would be emitted.

    A source that implements `suspend` and `wakeup` posts without blocking:
    the host calls `suspend` when a post fills the window and `wakeup` when a
    delivery frees it again. Without them a post into a full window blocks
    until there is room (here: the oldest message in flight is delivered),
    but not once the host stops the source. A post into a full window that
    does not block is dropped silently, as the daemon does: counted in
    `refused`, with the daemon's internal() line, nothing raised.
    """

    REFUSAL = "Incorrectly suspended source, dropping message"

    def _non_blocking(self) -> bool:
        return hasattr(self, "suspend") and hasattr(self, "wakeup")

    def post_message(self, msg) -> None:
        self._host_state()
        if self._window_full():
            if self._non_blocking() or self.host_stopping:
                self.refused += 1
                Logger().error(self.REFUSAL)
                return
            self.in_flight -= 1  # the blocking post waits for the destination
        self._take_in(msg)
        if self._window_full() and self._non_blocking():
            self.suspend()

    def _host_room(self) -> None:
        if self._non_blocking():
            self.wakeup()


class LogFetcher(_HostWindow):
    """Base of fetcher plug-ins: the host asks `fetch` for a message only
    while the window has room and it is not stopping the fetcher, and takes
    in what a successful fetch answers. `host_fetch` is one such turn."""

    FETCH_ERROR = 0
    FETCH_NOT_CONNECTED = 1
    FETCH_SUCCESS = 2
    FETCH_TRY_AGAIN = 3
    FETCH_NO_DATA = 4

    def host_fetch(self):
        """The answer of one `fetch`, or None when the host would not ask."""
        self._host_state()
        if self.host_stopping or self._window_full():
            return None
        result, msg = self.fetch()
        if result == self.FETCH_SUCCESS:
            self._take_in(msg)
        return result
