"""Process-wide user, group, administrator and process lookups, the message
counter, per-event message parameters and the event filter."""
import grp
import logging
import pwd
import threading
from pathlib import Path
from typing import Dict, List, Optional, Pattern, Union

import psutil

from syslog_ng_mod_velto.common import event_match
from syslog_ng_mod_velto.common.process_handles import ProcessHandles
from syslog_ng_mod_velto.common.mod_velto_types import (
    VeltoEvent,
    VeltoEventExtendMessageParams,
    VeltoEventMessageParams,
)

GROUP_FILE = Path("/etc/group")
ADMIN_GROUP = "velto-admin"
# Kept per process: the parsers name the same parent processes over and over.
PROCESS_HANDLES = ProcessHandles()


class SystemGetter(object):
    @staticmethod
    def get_uid_to_username_mapping() -> Dict[int, str]:
        mapping: Dict[int, str] = {}
        try:
            for entry in pwd.getpwall():
                mapping[entry.pw_uid] = entry.pw_name
        except Exception as error:
            logging.error("failed to get uid-to-username mapping", exc_info=error)
        return mapping

    @staticmethod
    def get_gid_to_group_name_mapping() -> Dict[int, str]:
        # The local file only, read whole; a bad line (empty, a NIS "+" entry,
        # no numeric id) is skipped so that later groups keep their names.
        mapping: Dict[int, str] = {}
        first_error: Optional[BaseException] = None
        try:
            with open(GROUP_FILE, encoding="utf-8", errors="replace") as group_file:
                for line in group_file:
                    try:
                        fields = line.split(":")
                        mapping[int(fields[2])] = fields[0]
                    except Exception as error:
                        first_error = first_error or error
        except Exception as error:
            first_error = first_error or error
        if first_error is not None:
            logging.error("failed to get gid-to-group mapping", exc_info=first_error)
        return mapping

    @staticmethod
    def get_administrator_list() -> List[str]:
        try:
            return grp.getgrnam(ADMIN_GROUP).gr_mem
        except KeyError:
            return []

    @staticmethod
    def get_process_name(process_id: int) -> Optional[str]:
        return PROCESS_HANDLES.name(process_id)

    @staticmethod
    def is_process_running(process_name: str) -> bool:
        for process in psutil.process_iter():
            try:
                name = process.name()
            except (psutil.NoSuchProcess, psutil.ZombieProcess):
                continue  # ended while the list was walked
            if name == process_name:
                return True
        return False


class ModVeltoCommon(object):
    """Contains utility methods and cached data for the ModVelto module."""

    uid_to_username_mapping: Dict[int, str] = SystemGetter.get_uid_to_username_mapping()
    gid_to_group_name_mapping: Dict[int, str] = SystemGetter.get_gid_to_group_name_mapping()
    admin_list: List[str] = SystemGetter.get_administrator_list()
    __message_count: int = 0
    # Parsers run on the daemon's worker threads: the counter's read and
    # increment form one step under this lock.
    _message_count_lock = threading.Lock()

    @classmethod
    def increment_message_count(cls) -> None:
        with cls._message_count_lock:
            cls.__message_count = cls.__message_count + 1

    @classmethod
    def get_message_count(cls) -> int:
        return cls.__message_count

    @classmethod
    def take_message_count(cls) -> int:
        """The counter's value before one increment, read and advanced as one step."""
        with cls._message_count_lock:
            value = cls.__message_count
            cls.__message_count = value + 1
            return value

    @classmethod
    def is_admin_name(cls, username: str) -> bool:
        return username in SystemGetter.get_administrator_list()

    @classmethod
    def is_admin_id(cls, user_id: str) -> bool:
        try:
            name = pwd.getpwuid(int(user_id)).pw_name
        except (KeyError, TypeError):
            return False
        return cls.is_admin_name(name)

    class MessageParams(object):
        def __init__(self):
            self.type = ""
            self.syslog_facility: Optional[int] = None
            self.syslog_priority: Optional[int] = None
            self.message_params: VeltoEventMessageParams = {}
            self.extend_message_params: VeltoEventExtendMessageParams = {}
            self.check_sudo = ""
            self.need_username = ""
            self.need_groupname = ""
            self.need_account_type_from_id = ""
            self.need_account_type_from_name = ""
            self.need_process_name_from_id = ""
            self.need_parent_process_name_from_id = ""

        @classmethod
        def from_event(cls, event: VeltoEvent):
            params = cls()
            if not event:
                return params
            rows = (
                ("type", "message-type", ""),
                ("syslog_facility", "message-syslog-facility", None),
                ("syslog_priority", "message-syslog-priority", None),
                ("message_params", "message-params", {}),
                ("extend_message_params", "extend-message-params", {}),
                ("check_sudo", "check-sudo", {}),
                ("need_username", "get-username-from-id", {}),
                ("need_groupname", "get-groupname-from-id", {}),
                ("need_account_type_from_id", "get-account-type-from-id", {}),
                ("need_account_type_from_name", "get-account-type-from-name", {}),
                ("need_process_name_from_id", "get-process-name-from-id", {}),
                ("need_parent_process_name_from_id", "get-parent-process-name-from-id", {}),
            )
            for attribute, key, default in rows:
                value = event.get(key, default)
                if isinstance(value, dict) and value.get("enabled", "1") != "1":
                    value = default
                setattr(params, attribute, value)
            return params

    @classmethod
    def get_message_params(cls, event: VeltoEvent) -> "ModVeltoCommon.MessageParams":
        return cls.MessageParams.from_event(event)

    @classmethod
    def filter_event(cls, event: VeltoEvent, msg) -> bool:
        return (cls.__match_values(event, msg)
                and cls.__match_regular_expressions(event, msg)
                and cls.__not_match_excluded_values(event, msg)
                and cls.__not_match_excluded_regular_expressions(event, msg))

    @staticmethod
    def __match_values(event: VeltoEvent, msg) -> bool:
        return event_match.run_check(event, msg, "filter-values",
                                     event_match.value_matches, True, KeyError)

    @staticmethod
    def __match_regular_expressions(event: VeltoEvent, msg) -> bool:
        return event_match.run_check(event, msg, "filter-regular-expressions",
                                     event_match.pattern_matches, True, KeyError)

    @staticmethod
    def __not_match_excluded_values(event: VeltoEvent, msg) -> bool:
        return event_match.run_check(event, msg, "exclude-values",
                                     event_match.value_matches, False, KeyError)

    @staticmethod
    def __not_match_excluded_regular_expressions(event: VeltoEvent, msg) -> bool:
        return event_match.run_check(event, msg, "exclude-regular-expressions",
                                     event_match.pattern_matches, False, KeyError)
