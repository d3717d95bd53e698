"""Event groups of each message type, from the merged event settings."""
import logging
import re
import threading
from typing import Dict, List, Optional

from syslog_ng_mod_velto.common.mod_velto_types import VeltoEvent, VeltoEventId, VeltoEventSettings

FACILITIES = (
    "kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news", "uucp",
    "cron", "authpriv", "ftp", "ntp", "security", "console", "solaris-cron",
    "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7",
)
SEVERITIES = ("emerg", "alert", "crit", "err", "warning", "notice", "info", "debug")
FACILITY_CODES = {name: code for code, name in enumerate(FACILITIES)}
SEVERITY_CODES = {name: code for code, name in enumerate(SEVERITIES)}

DEFAULT_MESSAGE_TYPE = "custom"
PATTERN_SETTINGS = ("filter-regular-expressions", "exclude-regular-expressions")

EventGroups = Dict[str, List[VeltoEvent]]

_load_lock = threading.Lock()


def _code(codes: Dict[str, int], kind: str, name: str) -> int:
    try:
        return codes[name]
    except (KeyError, TypeError):
        raise ValueError(f"unknown syslog {kind}: {name!r}") from None


def _compile_patterns(event_id: VeltoEventId, settings: VeltoEventSettings) -> Optional[VeltoEvent]:
    """The settings with their filter patterns compiled, or None when one fails."""
    event = dict(settings)
    for setting in PATTERN_SETTINGS:
        patterns = event.get(setting)
        if not isinstance(patterns, dict):
            continue
        try:
            event[setting] = {key: re.compile(text) for key, text in patterns.items()}
        except (re.error, TypeError) as error:
            logging.error('event "%s" left out: bad pattern in "%s"', event_id, setting,
                          exc_info=error)
            return None
    return event


def group_events(collection: Dict[VeltoEventId, VeltoEventSettings]) -> Dict[str, EventGroups]:
    """Message type -> subgroup value -> enabled events, in event-id order."""
    groups: Dict[str, EventGroups] = {}
    for event_id in sorted(collection):
        try:
            _add_event(groups, event_id, collection[event_id])
        except Exception as error:
            logging.error('event "%s" left out: it cannot be grouped', event_id, exc_info=error)
    return groups


def _add_event(groups: Dict[str, EventGroups], event_id: VeltoEventId,
               settings: VeltoEventSettings) -> None:
    if not isinstance(settings, dict) or settings.get("enabled") == "0":
        return
    event = _compile_patterns(event_id, settings)
    if event is None:
        return
    message_type = event.get("message-type") or DEFAULT_MESSAGE_TYPE
    subgroups = groups.setdefault(message_type, {})
    values = event.get("message-group-values")
    for value in values if isinstance(values, list) else ():
        if isinstance(value, str):
            subgroups.setdefault(value, []).append(event)


class ModVeltoEvents(object):
    """The event settings grouped for the parsers, read once per instance."""

    def __init__(self):
        self.__groups: Optional[Dict[str, EventGroups]] = None

    @staticmethod
    def load_settings() -> Dict[VeltoEventId, VeltoEventSettings]:
        """The merged settings collection that the groups are built from."""
        from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
        return ModVeltoEventsLoader.load_event_settings()

    def __load_groups(self) -> Dict[str, EventGroups]:
        with _load_lock:
            if self.__groups is None:
                try:
                    self.__groups = group_events(self.load_settings())
                except Exception as error:
                    logging.error("failed to load event settings", exc_info=error)
                    self.__groups = {}
            return self.__groups

    def get_event_groups(self, message_type: str) -> Optional[EventGroups]:
        groups = self.__groups if self.__groups is not None else self.__load_groups()
        return groups.get(message_type) or None

    @staticmethod
    def syslog_facility(name: str) -> int:
        return _code(FACILITY_CODES, "facility", name)

    @staticmethod
    def syslog_severity(name: str) -> int:
        return _code(SEVERITY_CODES, "severity", name)
