"""The previous-login store: per user and mandatory label, the login history."""
import enum
import json
import logging
import os
import re
import secrets
import stat
import time
from typing import Any, Dict, NamedTuple, Optional

from syslog_ng_mod_velto.common.failure_reason import failure_reason
from syslog_ng_mod_velto.common.failure_series import FailureSeries
from syslog_ng_mod_velto.common.folders import made_folders
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader, load_json_at
from syslog_ng_mod_velto.destinations import (
    Destination,
    Parcel,
    SendResult,
    failure_result,
    text_bytes,
)

MAX_UID = 4294967294  # 4294967295 (-1) would make the owner change a no-op
# The longest file name, in bytes: a longer user name (a failed login may
# bring any text) names no record, on this try or any later one.
MAX_NAME_BYTES = 255
# The store's own temporary files (see __write_user_login_data); one that is
# older than this was left by a rewrite that never finished.
TEMPORARY_NAME = re.compile(r"\..+\.[0-9a-f]{12}\.tmp")
STALE_TEMPORARY_SECONDS = 60


class MSGTypeKey(enum.StrEnum):
    """Key family of an event's fields."""

    EVENT_CONTEXT_KEY = "MSG.velto-context"
    EVENT_AUDIT_KEY = "MSG.velto-audit"


class Login(NamedTuple):
    """What one event tells the store."""

    message_id: str
    label: str
    username: str
    uid: int
    timestamp: int
    start_time: Optional[int]


class ModVeltoPrevloginDestination(Destination):
    """Keeps one record file per user name, readable by that user alone.

    Every event rewrites the whole record: a temporary file in the store is
    written, protected and renamed over it, so a failure keeps the old one.
    The daemon needs the rights to change owners and to rewrite files it gave
    away (it must not drop its capabilities).
    """

    __event_id = "previous-login"
    __login_info_dir = "/var/log/velto/login"
    __default_rotation_period_sec = 2592000
    __no_label = "no-mandatory-label"

    def __init__(self, options: Dict[str, str]):
        self.target = f'previous-login store "{self.__login_info_dir}"'
        self.__failures = FailureSeries(self.target, "failed to update previous-login record")
        made_folders(self.__login_info_dir)
        self.__event_settings: Dict[str, Any] = {}
        self.__rotation_period_sec = self.__default_rotation_period_sec
        try:
            self.__setup()
        except Exception as error:
            logging.error("error loading settings", exc_info=error)

    def send(self, msg: Any) -> Any:
        parcel = self.prepare(msg)
        return SendResult.REFUSED if parcel is None else self.deliver(parcel.payload)

    def prepare(self, msg: Any) -> Optional[Parcel]:
        """What the event tells the store; None (logged) for an event that
        names no record."""
        try:
            login = self.__extract_msg_data(ModVeltoLogMessage(msg))
        except Exception as error:
            logging.error("failed to update previous-login record", exc_info=error)
            return None
        return Parcel(login, text_bytes(login.message_id, login.label, login.username))

    def deliver(self, login: Login) -> Any:
        try:
            store = os.open(self.__login_info_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                user_data = self.__load_user_login_data(login.username, store)
                self.__initialize_user_data(user_data, login.label)
                self.__handle_rotation(user_data, login.label, login.timestamp)
                self.__process_message(login, user_data)
                self.__remove_stale_temporaries(store)
                protection_error = self.__write_user_login_data(login.username, user_data,
                                                                login.uid, store)
            finally:
                os.close(store)
        except OSError as error:
            # The store's file system (read-only, full): tried again every second.
            self.__failures.failed(error)
            return failure_result(error)
        except Exception as error:
            logging.error("failed to update previous-login record", exc_info=error)
            return failure_result(error)
        self.__failures.succeeded()
        if protection_error is not None:
            # The record holds the event already: another try would count it
            # again, on every try for as long as the failure lasts.
            logging.error('previous-login record "%s" not given to uid %d: %s', login.username,
                          login.uid, failure_reason(protection_error))
        return True

    @staticmethod
    def __get_message_key(msg: ModVeltoLogMessage) -> MSGTypeKey:
        if msg[f"{MSGTypeKey.EVENT_AUDIT_KEY}.message_id"]:
            return MSGTypeKey.EVENT_AUDIT_KEY
        return MSGTypeKey.EVENT_CONTEXT_KEY

    @staticmethod
    def __extract_msg_data(msg: ModVeltoLogMessage) -> Login:
        key = ModVeltoPrevloginDestination.__get_message_key(msg)
        message_id = msg[f"{key}.message_id"]
        mandatory_label = msg[f"{key}.subj"] or ModVeltoPrevloginDestination.__no_label
        username = msg[f"{key}.user"].split("@", 1)[0]
        if (username in ("", ".", "..") or "/" in username
                or len(os.fsencode(username)) > MAX_NAME_BYTES):
            raise ValueError(f"user name {username!r} names no file in the store")
        uid_text = msg[f"{key}.uid"]
        # ASCII digits only: int() would also take "1_000", " 1000 " and other scripts' digits.
        if not (uid_text.isascii() and uid_text.isdigit()):
            raise ValueError(f"uid {uid_text!r} is no decimal number")
        uid = int(uid_text)
        if uid > MAX_UID:
            raise ValueError(f"uid {uid} is out of range")
        end_time = msg[f"{key}.end_time"]
        unixtime = msg[f"{key}.unixtime"].split(".", 1)[0]
        timestamp = int(end_time or unixtime or time.time())
        start_time = msg.get_as_int(f"{key}.start_time") if message_id == "user_session" else None
        return Login(message_id, mandatory_label, username, uid, timestamp, start_time)

    @staticmethod
    def __load_user_login_data(username: str, store: int) -> Any:
        # A user's first login finds no record: no error.
        return load_json_at(store, username, missing_ok=True)

    @staticmethod
    def __initialize_user_data(user_data: Any, mandatory_label: str) -> None:
        if mandatory_label not in user_data:
            user_data[mandatory_label] = {}
        entry = user_data[mandatory_label]
        now = int(time.time())
        fresh = (("first_entry_timestamp", now), ("previous_entry_timestamp", now),
                 ("last_entry_timestamp", now), ("last_session_duration_seconds", 0))
        for name, value in fresh:
            if name not in entry:
                entry[name] = value
        if "auth_attempts" not in entry:
            entry["auth_attempts"] = {"success": 0, "fail": 0}

    def __handle_rotation(self, user_data: Any, mandatory_label: str, timestamp: int) -> None:
        first = user_data.get(mandatory_label, {}).get("first_entry_timestamp", 0)
        if timestamp - first > self.__rotation_period_sec:
            user_data[mandatory_label] = {"is_rotated": True}
            self.__initialize_user_data(user_data, mandatory_label)

    def __process_message(self, login: Login, user_data: Any) -> None:
        if login.message_id == "user_session":
            self.__handle_session_end(login, user_data)
        elif login.message_id == "successed_authorization":
            self.__handle_session_start_success(user_data, login.label, login.timestamp)
        elif login.message_id == "failed_authorization":
            self.__handle_session_start_fail(user_data, login.label)

    @staticmethod
    def __handle_session_end(login: Login, user_data: Any) -> None:
        entry = user_data[login.label]
        began = login.start_time if login.start_time else entry["last_entry_timestamp"]
        entry["last_session_duration_seconds"] = login.timestamp - began

    @staticmethod
    def __handle_session_start_success(user_data: Any, mandatory_label: str,
                                       timestamp: int) -> None:
        entry = user_data[mandatory_label]
        entry["auth_attempts"]["success"] += 1
        entry["previous_entry_timestamp"] = entry["last_entry_timestamp"]
        entry["last_entry_timestamp"] = timestamp

    @staticmethod
    def __handle_session_start_fail(user_data: Any, mandatory_label: str) -> None:
        user_data[mandatory_label]["auth_attempts"]["fail"] += 1

    @staticmethod
    def __remove_stale_temporaries(store: int) -> None:
        """Removes the temporary files that rewrites killed half-way left."""
        now = time.time()
        with os.scandir(store) as entries:
            for entry in entries:
                if not TEMPORARY_NAME.fullmatch(entry.name):
                    continue
                info = entry.stat(follow_symlinks=False)
                if stat.S_ISREG(info.st_mode) and now - info.st_mtime > STALE_TEMPORARY_SECONDS:
                    try:
                        os.unlink(entry.name, dir_fd=store)
                    except FileNotFoundError:
                        pass  # removed meanwhile

    @staticmethod
    def __write_user_login_data(username: str, user_data: Any, uid: int,
                                store: int) -> Optional[OSError]:
        """Replaces the record whole; a protection failure still replaces it
        and is answered."""
        data = json.dumps(user_data).encode("ascii")
        temporary = f".{username}.{secrets.token_hex(6)}.tmp"
        if len(temporary.encode()) > 255:
            temporary = f".long-name.{secrets.token_hex(6)}.tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                     0o600, dir_fd=store)
        protection_error: Optional[OSError] = None
        try:
            try:
                view = memoryview(data)
                while view:
                    view = view[os.write(fd, view):]
                try:
                    ModVeltoPrevloginDestination.__protect_login_file(uid, fd)
                except OSError as error:
                    protection_error = error
                os.fsync(fd)
            finally:
                os.close(fd)
            os.rename(temporary, username, src_dir_fd=store, dst_dir_fd=store)
        except BaseException:
            os.unlink(temporary, dir_fd=store)
            raise
        return protection_error

    @staticmethod
    def __protect_login_file(uid: int, fd: int) -> None:
        ModVeltoPrevloginDestination.__set_user_read_perm(fd)
        ModVeltoPrevloginDestination.__set_user_ownership(fd, uid)

    @staticmethod
    def __set_user_read_perm(fd: int) -> None:
        os.fchmod(fd, stat.S_IRUSR)

    @staticmethod
    def __set_user_ownership(fd: int, uid: int) -> None:
        os.fchown(fd, uid, 0)

    @staticmethod
    def __extract_period(settings: Dict[str, Any]) -> Optional[int]:
        value = settings.get("rotation_period")
        if not value:
            return None
        try:
            return int(value)
        except Exception as error:
            logging.error("error extracting rotation period", exc_info=error)
            return None

    def __setup(self) -> None:
        settings = ModVeltoEventsLoader.load_single_event_settings(self.__event_id)
        params = settings.get("event-params", {})
        if not isinstance(params, dict):
            raise TypeError(f"event parameters are {type(params).__name__}, not a mapping")
        self.__event_settings = params
        period = self.__extract_period(params)
        if period:
            self.__rotation_period_sec = period
