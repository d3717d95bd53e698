"""First stage of the file-integrity report parser: one report line per
message, split into "afick." keys."""
import re

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.afick.enums import *  # noqa: F401,F403
from syslog_ng_mod_velto.parsers.afick.summary_line import match_summary


class Patterns:
    """The report's line forms, compiled once per process. The summary line
    is read by `match_summary`, in linear time."""

    __afick_actions = "|".join(AfickAction)  # noqa: F405
    __integrity_object_events = "|".join(AfickIntegrityObjectEvent)  # noqa: F405
    __integrity_object_types = "|".join(AfickIntegrityObjectType)  # noqa: F405
    __hash_methods = "|".join(AfickHashMethod)  # noqa: F405

    INTEGRITY_OBJECT_CONTROL = re.compile(r"^# (?P<path>/.*) (?P<control>\S+)$")
    AFICK_STARTED = re.compile(
        r"^# Afick \((?P<version>.*)\) (?P<action>" + __afick_actions + ") at")
    INTEGRITY_OBJECT_EVENT = re.compile(
        "^(?P<event>" + __integrity_object_events + ") (?P<type>" + __integrity_object_types
        + ") : (?P<path>.*)$")
    INTEGRITY_OBJECT_HASH_MODIFIED = re.compile(
        "^(?P<method>" + __hash_methods + r")\s+: (?P<reference_hash>\S+)\s+(?P<actual_hash>\S+)$")
    HASH_CALCULATED = re.compile(r"^# (?P<method>\S+) hash of .* => (?P<hash>.*)$")
    AFICK_FINISHED = re.compile(r"^# user time : .*; system time : .*; real time : .*$")


class AfickPrefilter:
    """Stamps every report line and writes the fields of the kind it is.

    The controls that the report declares per path are kept for the life of
    the instance, so that later object-event lines carry them.
    """

    def __init__(self):
        self.__integrity_object_controls = {}

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        msg["afick.unixtime"] = msg["UNIXTIME"]
        msg["afick.time"] = msg["ISODATE"]
        msg["afick.reaction_type"] = AfickEventReactionType.Registration  # noqa: F405
        record = msg["MESSAGE"].strip()
        msg["afick.__parsing_status"] = "progress"
        control = Patterns.INTEGRITY_OBJECT_CONTROL.match(record)
        if control:
            self.__integrity_object_controls[control["path"]] = control["control"]
        handlers = (
            self.__parse_afick_started,
            self.__parse_detailed_changes_begin,
            self.__parse_integrity_object_event,
            self.__parse_integrity_object_hash_modified,
            self.__parse_hash_calculated,
            self.__parse_summary,
            self.__parse_afick_finished,
        )
        return any(handler(record, msg) for handler in handlers)

    def deinit(self) -> None:
        return None

    @staticmethod
    def __parse_afick_started(record: str, msg: ModVeltoLogMessage) -> bool:
        match = Patterns.AFICK_STARTED.match(record)
        if not match:
            return False
        msg["afick.version"] = match["version"]
        msg["afick.action"] = match["action"]
        return True

    @staticmethod
    def __parse_detailed_changes_begin(record: str, msg: ModVeltoLogMessage) -> bool:
        if not record.startswith("# detailed changes"):
            return False
        msg["afick.__detailed_changes_begin"] = "true"
        return True

    def __parse_integrity_object_event(self, record: str, msg: ModVeltoLogMessage) -> bool:
        match = Patterns.INTEGRITY_OBJECT_EVENT.match(record)
        if not match:
            return False
        msg["afick.integrity_object.event"] = match["event"]
        msg["afick.integrity_object.type"] = match["type"]
        msg["afick.integrity_object.path"] = match["path"]
        msg["afick.integrity_object.control"] = self.__integrity_object_controls.get(
            match["path"], "?")
        return True

    @staticmethod
    def __parse_integrity_object_hash_modified(record: str, msg: ModVeltoLogMessage) -> bool:
        match = Patterns.INTEGRITY_OBJECT_HASH_MODIFIED.match(record)
        if not match:
            return False
        msg["afick.integrity_object.hash.method"] = match["method"].upper()
        msg["afick.integrity_object.hash.reference"] = match["reference_hash"]
        msg["afick.integrity_object.hash.actual"] = match["actual_hash"]
        return True

    @staticmethod
    def __parse_summary(record: str, msg: ModVeltoLogMessage) -> bool:
        match = match_summary(record)
        if match is None:
            return False
        msg["afick.summary"] = match.text
        if match.state:
            msg["afick.hash_database.state"] = match.state
        if match.changed is not None:
            msg["afick.changed"] = match.changed
        return True

    @staticmethod
    def __parse_hash_calculated(record: str, msg: ModVeltoLogMessage) -> bool:
        match = Patterns.HASH_CALCULATED.match(record)
        if not match:
            return False
        msg["afick.hash.method"] = match["method"]
        return True

    @staticmethod
    def __parse_afick_finished(record: str, msg: ModVeltoLogMessage) -> bool:
        if not Patterns.AFICK_FINISHED.match(record):
            return False
        msg["afick.__parsing_status"] = "done"
        return True
