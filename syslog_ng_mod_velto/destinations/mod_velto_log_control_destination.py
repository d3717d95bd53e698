"""The events journal: one JSON line per event, then protection and reopen."""
import contextlib
import json
import logging
import os
import subprocess
from typing import Any, Dict

from syslog_ng_mod_velto.common.event_fields import names_in
from syslog_ng_mod_velto.common.failure_reason import failure_reason
from syslog_ng_mod_velto.common.host_text import readable_text
from syslog_ng_mod_velto.common.mod_velto_decorators import singleton
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.destinations import Destination, failure_result


def _append_whole(path: str, data: bytes) -> None:
    """Appends `data` to the file at `path`, created when missing, whole or
    not at all: a line that a full file system cut off would run into the
    next event's line and spoil it too."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        done = 0
        try:
            while done < len(data):
                done += os.write(fd, data[done:])
        except OSError:
            if done:
                with contextlib.suppress(OSError):
                    os.ftruncate(fd, os.lseek(fd, 0, os.SEEK_CUR) - done)
            raise
    finally:
        os.close(fd)


def _run(command: tuple, failure: str) -> None:
    """Runs a program without a shell and waits; only a failed start is
    reported, in one line with its reason: it may fail for every event."""
    try:
        subprocess.run(command, check=False, close_fds=True)
    except Exception as error:
        logging.error("%s: %s", failure, failure_reason(error))


@singleton
class ModVeltoLogControlDestination(Destination):
    """Appends each event to the journal as one line of nested JSON.

    The event's fields are those that the pipeline writes under the prefix
    (`event_fields`). After every line the protection program runs, then the
    log daemon is told to reopen its files; their exit statuses do not
    matter. An event that can never become a line (a name below another's
    text value, a name that is no UTF-8) is dropped at once; a journal that
    cannot be written is tried again by the daemon.
    """

    __default_log_file = "/torvik/log/velto/events"
    __default_prefix = "velto-audit"
    __header_names = ("PRIORITY", "HOST", "FACILITY", "ISODATE")

    def __init__(self, options: Dict[str, str]):
        self.__log_file = options.get("log", self.__default_log_file)
        self.__prefix = options.get("prefix", self.__default_prefix)

    def send(self, msg: Any) -> bool:
        message = ModVeltoLogMessage(msg)
        try:
            # Bytes that are no UTF-8 as \xNN, as the daemon's own JSON has them.
            record = {name: readable_text(message[name]) for name in self.__header_names}
            # The fields the pipeline writes, by name: walking the message's
            # keys() on this thread is not safe.
            for name in names_in("MSG." + self.__prefix + "."):
                value = message[name]
                if value:
                    record[name] = readable_text(value)
            # UTF-8 whatever the locale: the daemon runs without LANG, and an
            # ASCII journal would refuse every non-ASCII title.
            line = json.dumps(self.__dot_to_json(record), ensure_ascii=False) + "\n"
            _append_whole(self.__log_file, line.encode("utf-8"))
        except Exception as error:
            logging.error("failed to send message on log control destination", exc_info=error)
            return failure_result(error)
        self.__finalize_rotate()
        return True

    @staticmethod
    def __dot_to_json(input_dictionary: Dict[str, Any]) -> Dict[str, Any]:
        """Nests dotted names; a name below a text value fails the conversion."""
        result: Dict[str, Any] = {}
        for name, value in input_dictionary.items():
            *path, last = name.split(".")
            node = result
            for component in path:
                if component not in node:
                    node[component] = {}
                node = node[component]
            node[last] = value
        return result

    def __finalize_rotate(self) -> None:
        self.__protect_log()
        self.__reopen_syslogng()

    @staticmethod
    def __protect_log() -> None:
        _run(("/usr/bin/velto-protect-event-log",), "failed to protect event log")

    @staticmethod
    def __reopen_syslogng() -> None:
        _run(("/usr/sbin/syslog-ng-ctl", "reopen"), "failed to reopen syslog-ng file destinations")
