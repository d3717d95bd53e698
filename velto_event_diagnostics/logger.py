"""The diagnostics tool's one reporting channel.

Every record goes, at most once each, to the system log (as a key=value text),
to standard output and to the report file of the running diagnostics session
(as a time-stamped line). The module-level `logger` is the instance that the
whole tool shares.
"""
from __future__ import annotations

import contextlib
import datetime
import os
import sys
import syslog
import threading
from pathlib import Path
from typing import Iterator

from velto_event_diagnostics.utils.stdout import print_line

CRITICAL = 50
ERROR = 40
WARNING = 30
INFO = 20
DEBUG = 10

# Names `configure` accepts, exactly as written (upper case only).
_LEVEL_BY_NAME = {
    "CRITICAL": CRITICAL,
    "FATAL": CRITICAL,
    "ERROR": ERROR,
    "WARN": WARNING,
    "WARNING": WARNING,
    "INFO": INFO,
    "DEBUG": DEBUG,
    "NOTSET": 0,
}
LEVEL_NAMES = tuple(_LEVEL_BY_NAME)

DEFAULT_IDENT = "velto-event-diagnostics"
# Handed to openlog as it is: the C library ignores a value that is not a
# multiple of 8 and keeps its default facility, user. Records are filed under
# that facility; shifting it would move them to another one.
DEFAULT_FACILITY = 13
DEFAULT_REPORT_FILE = "/torvik/log/velto/velto-event-diagnostics"


def _escape_table(*, quote: bool) -> dict[int, str]:
    """What a field of a record shows for each character that must not pass
    raw. Line breaks would forge further records, other control characters
    (C0, DEL, C1) act on a terminal or a log viewer, a quote would close the
    field, and a byte that is no UTF-8 (kept in the text as a lone surrogate)
    cannot be written at all: the record would be lost."""
    table = {ord("\\"): "\\\\", ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t"}
    for code in (*range(0x20), 0x7F):
        table.setdefault(code, f"\\x{code:02x}")
    for code in range(0x80, 0xA0):
        table[code] = f"\\u{code:04x}"
    for code in range(0xD800, 0xE000):
        # 0xDC80-0xDCFF: a byte that did not decode, shown as that byte.
        table[code] = f"\\x{code - 0xDC00:02x}" if 0xDC80 <= code <= 0xDCFF else f"\\u{code:04x}"
    if quote:
        table[ord("'")] = "\\'"
    return table


# The longest text of a record. The system log takes a record in one
# datagram, and the log daemon at most 64 KiB of it by default: a longer one
# is lost or cut inside its fields. Escaped (six characters at most for one),
# this text stays well inside that.
RECORD_TEXT_LIMIT = 8192


def bounded(text: str) -> str:
    """`text`, shortened to RECORD_TEXT_LIMIT characters when longer (an
    answer of a program, a list of accounts), saying how much was left
    out."""
    if len(text) <= RECORD_TEXT_LIMIT:
        return text
    return f"{text[:RECORD_TEXT_LIMIT]}... ({len(text) - RECORD_TEXT_LIMIT} characters more)"


_LINE_ESCAPES = _escape_table(quote=False)
_FIELD_ESCAPES = _escape_table(quote=True)
# Continuation lines of a record on standard output: indented, so that no
# text can pass for a record of its own.
_CONTINUATION = "\n    "


def escaped_line(text: str) -> str:
    """`text` as one line of the report: nothing in it acts on a reader."""
    return text.translate(_LINE_ESCAPES)


def escaped_field(text: str) -> str:
    """`text` as the value of a quoted field of a system-log record."""
    return text.translate(_FIELD_ESCAPES)


def indented_lines(text: str) -> str:
    """`text` for a terminal: its lines escaped one by one, the lines after
    the first indented."""
    return _CONTINUATION.join(escaped_line(line) for line in text.split("\n"))


_START_SYSLOG = "type=EVENT_DIAGNOSTICS_START"
_START_LINE = "Self-diagnostics has been started"


class DiagnosticLogger:
    __syslog_levels = {
        CRITICAL: syslog.LOG_CRIT,
        ERROR: syslog.LOG_ERR,
        WARNING: syslog.LOG_WARNING,
        INFO: syslog.LOG_INFO,
        DEBUG: syslog.LOG_DEBUG,
    }
    __level_names = {
        CRITICAL: "CRITICAL",
        ERROR: "ERROR",
        WARNING: "WARNING",
        INFO: "INFO",
        DEBUG: "DEBUG",
    }
    __repair_msg = (
        "System package repair required:\n"
        "sudo apt install syslog-ng-mod-velto"
        ' -o DPkg::options::="--force-confnew"'
        ' -o DPkg::options::="--force-confmiss" --reinstall'
    )

    def __init__(
        self,
        ident: str = DEFAULT_IDENT,
        facility: int = DEFAULT_FACILITY,
        report_file: str | os.PathLike = DEFAULT_REPORT_FILE,
    ) -> None:
        self.__enable_syslog = True
        self.__enable_stdout = True
        self.__lock = threading.Lock()
        self.__error_count = 0
        self.__log_level = WARNING
        self.__report_file = None
        self.__report_file_path = report_file
        self.__ident = ident
        self.__facility = facility
        self.__syslog_initialized = False

    # -- public operations -------------------------------------------------

    def configure(self, log_level: str, report_file: str | os.PathLike) -> None:
        """Set the threshold by level name and the report path; open the
        system log if it is not open yet. An unknown name changes nothing."""
        if not isinstance(log_level, str) or log_level not in _LEVEL_BY_NAME:
            raise ValueError(f"Unknown log level: {log_level!r}")
        self.__log_level = _LEVEL_BY_NAME[log_level]
        self.__report_file_path = report_file
        self.__init_syslog()

    def critical(self, msg, add_repair_msg: bool = False) -> None:
        text = str(msg)
        if add_repair_msg:
            text = f"{text}\n{self.__repair_msg}"
        self.__log_message(CRITICAL, text)

    def error(self, msg) -> None:
        self.__log_message(ERROR, msg)

    def warning(self, msg) -> None:
        self.__log_message(WARNING, msg)

    def info(self, msg) -> None:
        self.__log_message(INFO, msg)

    def debug(self, msg) -> None:
        self.__log_message(DEBUG, msg)

    def change(self, msg, level: int = INFO) -> None:
        """A record (INFO unless `level` says otherwise) of a change the
        tool made to the system (a file of the administrator's, the
        accounts): written whatever the threshold, so that no change goes
        unseen."""
        self.__log_message(level, msg, always=True)

    @contextlib.contextmanager
    def diagnostics_session(self) -> Iterator[None]:
        """Frame one diagnostics cycle: a fresh report file, start and end
        records, and the count of the cycle's errors in the end records."""
        self.__error_count = 0
        self.__ensure_report_dir_existence()
        self.__init_syslog()
        try:
            # Readable by all, written by root alone, whatever the umask.
            self.__report_file = open(self.__report_file_path, "w",
                                      opener=lambda path, flags: os.open(path, flags, 0o644))
        except Exception as exc:
            self.error(f"Error opening report file: {exc}")
        self.__write_unguarded(_START_SYSLOG, _START_LINE)
        try:
            yield
        finally:
            self.__end_session()

    # -- records -------------------------------------------------------------

    def __log_message(self, level: int, msg, always: bool = False) -> None:
        with self.__lock:
            if level >= ERROR:
                self.__error_count += 1
            text = bounded(str(msg))
            name = self.__level_names[level]
            syslog_msg = f"type=EVENT_DIAGNOSTICS_{name} desc='{escaped_field(text)}'"
            if self.__report_file_path:
                syslog_msg += f" file='{escaped_field(os.fspath(self.__report_file_path))}'"
            head = self.__msg_template(f"{name.lower()}: ")
            if level < self.__log_level and not always:
                return
            self.__syslog_message(level, syslog_msg)
            self.__stdout_message(head + indented_lines(text))
            self.__report_message(head + escaped_line(text))

    def __write_unguarded(self, syslog_msg: str, message: str) -> None:
        """A session's start or end record: past the lock, the threshold and
        the count."""
        line = self.__msg_template(message)
        self.__syslog_message(INFO, syslog_msg)
        self.__stdout_message(line)
        self.__report_message(line)

    def __end_session(self) -> None:
        count = self.__error_count
        try:
            self.__write_unguarded(
                f"type=EVENT_DIAGNOSTICS_END desc='errors={count}'",
                f"Self-diagnostics is completed: errors={count}",
            )
        finally:
            self.__close_report_file()
            self.__error_count = 0

    def __close_report_file(self) -> None:
        report, self.__report_file = self.__report_file, None
        if report is None:
            return
        try:
            report.close()
        except Exception:
            # Data that a full disk refused stays buffered and makes close()
            # fail again, although the file is closed by then. Like the failed
            # writes before it, that must not end the cycle or replace what is
            # passing through the session (a cancellation, an interrupt).
            pass

    @staticmethod
    def __msg_template(message: str) -> str:
        now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
        return f"[{now}] {message}"

    # -- outputs -------------------------------------------------------------

    def __syslog_message(self, level: int, syslog_msg: str) -> None:
        if not (self.__enable_syslog and self.__syslog_initialized):
            return
        try:
            # The text goes through "%s" and is never read as a format.
            syslog.syslog(self.__syslog_levels[level], syslog_msg)
        except Exception as exc:
            self.__stdout_message(indented_lines(f"Syslog error: {exc}"))

    def __stdout_message(self, msg: str) -> None:
        # Also carries the logger's own messages. A reader that has gone is
        # no failure of the run; any other failure is not caught.
        if self.__enable_stdout:
            print_line(msg)

    def __report_message(self, msg: str) -> None:
        if self.__report_file is None:
            return
        try:
            self.__report_file.write(msg + "\n")
            self.__report_file.flush()
        except Exception:
            pass

    # -- set-up --------------------------------------------------------------

    def __init_syslog(self) -> None:
        if not self.__enable_syslog or self.__syslog_initialized:
            return
        try:
            syslog.openlog(self.__ident, 0, self.__facility)
        except Exception as exc:
            self.__stdout_message(indented_lines(f"Failed to initialize syslog: {exc}"))
            return
        self.__syslog_initialized = True

    def __ensure_report_dir_existence(self) -> None:
        path = self.__report_file_path
        try:
            if not os.path.lexists(path):
                # Path(...).parent, not os.path.dirname: a bare file name has
                # the parent ".", where os.makedirs("") would fail.
                _made_folders(Path(path).parent)
        except Exception as exc:
            self.__stdout_message(indented_lines(f"Failed to ensure report directory existence: {exc}"))


def _made_folders(folder: Path) -> None:
    """`folder` and the folders above it that are missing, each made 0755
    at most whatever the umask (mkdir's mode goes to the last one only)."""
    missing, above = [], folder
    while not above.exists() and above != above.parent:
        missing.append(above)
        above = above.parent
    for made in reversed(missing):
        made.mkdir(mode=0o755, exist_ok=True)
    # Says so when `folder` is there but no folder.
    folder.mkdir(mode=0o755, exist_ok=True)


logger = DiagnosticLogger()
