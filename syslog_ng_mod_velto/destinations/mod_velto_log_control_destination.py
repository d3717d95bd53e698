"""The events journal: one JSON line per event, then protection and reopen."""
import contextlib
import functools
import json
import logging
import os
import sys
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

from syslog_ng_mod_velto.common.child_program import run_bounded
from syslog_ng_mod_velto.common.event_fields import FIELDS_PAIR, names_in
from syslog_ng_mod_velto.common.failure_reason import failure_reason
from syslog_ng_mod_velto.common.failure_series import FailureSeries
from syslog_ng_mod_velto.common.host_text import host_key, host_text, readable_text
from syslog_ng_mod_velto.common.mod_velto_decorators import singleton
from syslog_ng_mod_velto.destinations import (
    Destination,
    FollowUpStep,
    Parcel,
    Partly,
    SendResult,
    failure_result,
)

PROTECT_PROGRAM = "/usr/bin/velto-protect-event-log"
REOPEN_COMMAND = ("/usr/sbin/syslog-ng-ctl", "reopen")
# What every line begins with, before the event's own fields.
HEADER_NAMES = ("PRIORITY", "HOST", "FACILITY", "ISODATE")
FIELDS_HOST_NAME = host_text(FIELDS_PAIR)


def _append_lines(path: str, lines: List[bytes]) -> Tuple[int, Optional[OSError]]:
    """Appends the lines (each ended by its line feed) to the file at `path`,
    created when missing, in one write: as many whole ones as the file
    system takes. Answers how many, and the failure that stopped the rest
    (None: none did). The part of a line that a full file system cut off is
    taken back: it would run into the next line and spoil it too."""
    data = b"".join(lines)
    # Never writable by others, whatever the daemon's umask.
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        done = 0
        try:
            while done < len(data):
                done += os.write(fd, data[done:])
        except OSError as error:
            whole, kept = _whole_lines(lines, done)
            if done > kept:
                with contextlib.suppress(OSError):
                    os.ftruncate(fd, os.lseek(fd, 0, os.SEEK_CUR) - (done - kept))
            return whole, error
        return len(lines), None
    finally:
        os.close(fd)


def _whole_lines(lines: List[bytes], done: int) -> Tuple[int, int]:
    """How many of the lines, and how many of their bytes, the first `done`
    bytes hold whole."""
    whole = kept = 0
    for line in lines:
        if kept + len(line) > done:
            break
        whole += 1
        kept += len(line)
    return whole, kept


class _JournalFields(NamedTuple):
    """The host's keys of what a journal line shows (the header's, then the
    event's fields'), and the fields' names as the line shows them."""

    keys: Tuple[Any, ...]
    shown: Tuple[str, ...]
    alike: bool  # two of them show alike (or like a header's)


@functools.lru_cache(maxsize=1024)
def _journal_fields(family: str, listed: bytes) -> _JournalFields:
    """The fields of `family` that FIELDS_PAIR's value `listed` names (the
    message's own event's: walking the message's keys() on the daemon's
    thread is not safe). Messages of one event list the same names: worked
    out once. A name the host never reads (empty) reads as empty."""
    names = [name for name in names_in(family, listed.decode("utf-8", "surrogateescape"))
             if host_key(name) is not None]
    shown = tuple(map(readable_text, names))
    return _JournalFields((*HEADER_NAMES, *map(host_key, names)), shown,
                          len({*HEADER_NAMES, *shown}) < len(HEADER_NAMES) + len(shown))


def _present(values: tuple) -> Tuple[bool, ...]:
    """Which of the event's fields (after the header) have a value."""
    return tuple(map(bool, values[len(HEADER_NAMES):]))


class _LineShape(NamedTuple):
    """A journal line's text with %s for each value shown, the values'
    places in what `prepare` read, and the names left out."""

    template: str
    shown: Tuple[int, ...]
    left_out: Tuple[str, ...]


# A text as json.dumps(..., ensure_ascii=False) writes it, quotes included.
_json_text = json.encoder.encode_basestring


def _json_template(node: Dict[str, Any], shown_at: List[int]) -> str:
    """The object `node` as json.dumps(..., ensure_ascii=False) writes it,
    each value (a place in what `prepare` read, added to `shown_at` in
    order) as %s."""
    members = []
    for key, value in node.items():
        if isinstance(value, dict):
            text = _json_template(value, shown_at)
        else:
            shown_at.append(value)
            text = "%s"
        members.append(_json_text(key).replace("%", "%%") + ": " + text)
    return "{" + ", ".join(members) + "}"


def _run(command: tuple, failure: str) -> None:
    """Runs a program without a shell and waits, within the bound of
    `run_bounded`; only a failed start or a time-out is reported, in one
    line with its reason: it may fail for every batch."""
    try:
        run_bounded(command)
    except Exception as error:
        logging.error("%s: %s", failure, failure_reason(error))


@singleton
class ModVeltoLogControlDestination(Destination):
    """Appends each event to the journal as one line of nested JSON.

    The event's fields are those that the pipeline writes under the prefix
    (`event_fields`). After the lines written (`follow_up_steps`, which the
    outlet runs once for every line written before it starts) the
    protection program runs, then the log daemon is told to reopen its
    files; their exit statuses do not matter. Names and values show bytes
    that are no UTF-8 as \\xNN; a name that then reads like another field's
    is left out, in one log line. A journal that cannot be written is tried
    again by the outlet (or the daemon), its failures told as a
    `FailureSeries`; of lines written at once, a nearly full file system
    takes those that fit, the others waiting.
    """

    __default_log_file = "/torvik/log/velto/events"
    __default_prefix = "velto-audit"

    def __init__(self, options: Dict[str, str]):
        self.__log_file = options.get("log", self.__default_log_file)
        self.__prefix = options.get("prefix", self.__default_prefix)
        self.__family = f"MSG.{self.__prefix}."
        self.target = f'events journal "{self.__log_file}"'
        self.__failures = FailureSeries(self.target,
                                        "failed to send message on log control destination")
        self.__steps = (FollowUpStep("protection program", self.__protect_log),
                        FollowUpStep("reopen", self.__reopen_syslogng, asks_daemon=True))

    def send(self, msg: Any) -> Any:
        parcel = self.prepare(msg)
        if parcel is None:
            return SendResult.REFUSED
        answer = self.deliver(parcel.payload)
        if answer is True:
            self.follow_up()
        return answer

    def prepare(self, msg: Any) -> Optional[Parcel]:
        """The event's values, as the host gives them, with the names they
        go under; None (logged) when the event cannot be read. Only reads
        here, on the daemon's thread, which every program logging there
        waits for: the line is made where it is written (`deliver_many`)."""
        try:
            fields = _journal_fields(self.__family, msg[FIELDS_HOST_NAME])
            values = tuple(msg[key] for key in fields.keys)
            if fields.alike:
                # Said once here, not at each try of a journal that takes nothing.
                for shown in self.__shape(fields, _present(values)).left_out:
                    logging.error('journal field "%s" left out: another field of the event '
                                  'shows the same name', shown)
        except Exception as error:
            logging.error("failed to send message on log control destination", exc_info=error)
            return None
        return Parcel((fields, values), sum(map(sys.getsizeof, values)))

    def __line(self, payload: Tuple["_JournalFields", tuple]) -> bytes:
        """The journal line of what `prepare` read, as UTF-8 bytes; empty
        (logged) when it cannot be made."""
        fields, values = payload
        try:
            shape = self.__shape(fields, _present(values))
            # Bytes that are no UTF-8 as \xNN, as the daemon's own JSON has them.
            return (shape.template % tuple(
                _json_text(values[at].decode("utf-8", "backslashreplace"))
                for at in shape.shown)).encode()
        except Exception as error:
            logging.error("failed to send message on log control destination", exc_info=error)
            return b""

    @classmethod
    @functools.lru_cache(maxsize=1024)
    def __shape(cls, fields: "_JournalFields", present: Tuple[bool, ...]) -> "_LineShape":
        """The line's text around the values of an event with these fields,
        of which those `present` have a value: events of one kind bring the
        same names, worked out once."""
        record: Dict[str, int] = dict(zip(HEADER_NAMES, range(len(HEADER_NAMES))))
        left_out = []
        for at, (shown, has_value) in enumerate(zip(fields.shown, present), len(HEADER_NAMES)):
            if not has_value:
                continue
            if shown in record:
                # Another name whose bytes the journal shows alike.
                left_out.append(shown)
                continue
            record[shown] = at
        shown_at: List[int] = []
        # UTF-8 whatever the locale: the daemon runs without LANG, and an
        # ASCII journal would refuse every non-ASCII title.
        template = _json_template(cls.__dot_to_json(record), shown_at) + "\n"
        return _LineShape(template, tuple(shown_at), tuple(left_out))

    def deliver(self, payload: tuple) -> Any:
        """Appends the event's line."""
        return self.deliver_many([payload])

    def deliver_many(self, payloads: list) -> Any:
        """Appends the events' lines in order, each whole: True when all
        were written, else the answer for the rest (`Partly` when the file
        system took the first of them). An event whose line cannot be made
        (logged) is passed over as written: it would fail at every try."""
        try:
            written, error = _append_lines(self.__log_file, list(map(self.__line, payloads)))
        except OSError as error:
            self.__failures.failed(error)
            return failure_result(error)
        except Exception as error:
            logging.error("failed to send message on log control destination", exc_info=error)
            return failure_result(error)
        if error is None:
            self.__failures.succeeded()
            return True
        self.__failures.failed(error)
        return Partly(written, failure_result(error)) if written else failure_result(error)

    def follow_up(self) -> None:
        """After the lines written: the protection program, then the reopen."""
        self.__finalize_rotate()

    def follow_up_steps(self) -> Tuple[FollowUpStep, ...]:
        """The steps of `follow_up`, for the outlet to run one by one."""
        return self.__steps

    @staticmethod
    def __dot_to_json(input_dictionary: Dict[str, Any]) -> Dict[str, Any]:
        """Nests dotted names, in the order given. Nesting stops at a name
        that holds a text of its own: below it the rest of a name stays one
        key, dots and all (`a` and `a.type` give "a" and "a.type"; `b.c` and
        `b.c.d` give "b": {"c", "c.d"}), so every field keeps its value
        whatever names an event brings."""
        result: Dict[str, Any] = {}
        for (path, key), value in zip(_nesting(tuple(input_dictionary)),
                                      input_dictionary.values()):
            node = result
            for part in path:
                node = node.setdefault(part, {})
            node[key] = value
        return result

    def __finalize_rotate(self) -> None:
        self.__protect_log()
        self.__reopen_syslogng()

    @staticmethod
    def __protect_log() -> None:
        if _PROTECTION.installed():
            _run((PROTECT_PROGRAM,), "failed to protect event log")

    @staticmethod
    def __reopen_syslogng() -> None:
        _run(REOPEN_COMMAND, "failed to reopen syslog-ng file destinations")


@functools.lru_cache(maxsize=1024)
def _nesting(names: Tuple[str, ...]) -> Tuple[Tuple[Tuple[str, ...], str], ...]:
    """For each name, the objects it nests in and its key in the last:
    events of one kind bring the same names, worked out once."""
    given = set(names)
    found = []
    for name in names:
        parts = name.split(".")
        depth = 0
        while depth < len(parts) - 1 and ".".join(parts[:depth + 1]) not in given:
            depth += 1
        found.append((tuple(parts[:depth]), ".".join(parts[depth:])))
    return tuple(found)


class _ProtectionProgram:
    """Whether the protection program is installed. It belongs to the
    system the journal runs on; where it is not, every line would fail to
    start it: that is said once (and again when it comes or goes), not as
    an error of each event."""

    def __init__(self):
        self.__present: Optional[bool] = None

    def installed(self) -> bool:
        present = os.path.lexists(PROTECT_PROGRAM)
        if present != self.__present:
            if not present:
                logging.warning("%s is not installed: events journal lines are appended "
                                "without its protection", PROTECT_PROGRAM)
            elif self.__present is not None:
                logging.warning("%s is installed again: it runs after every journal line",
                                PROTECT_PROGRAM)
            self.__present = present
        return present


_PROTECTION = _ProtectionProgram()
