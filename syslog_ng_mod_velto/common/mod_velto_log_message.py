"""The log message wrapper and its event pipeline."""
import codecs
import json
import pwd
import time
from datetime import datetime
from typing import Any, AnyStr, Dict, List, Optional, Self

from syslogng import LogMessage

from syslog_ng_mod_velto.common.enums import AccountType
from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents


def _lone_surrogates_as_bytes(error: UnicodeEncodeError):
    """Encoding error handler: a surrogate that stands for an undecodable
    byte (U+DC80..U+DCFF, as surrogateescape decodes) is that byte again;
    any other lone surrogate is written in its UTF-8 form."""
    out = bytearray()
    for char in error.object[error.start:error.end]:
        code = ord(char)
        out += bytes((code - 0xDC00,)) if 0xDC80 <= code <= 0xDCFF else char.encode(
            "utf-8", "surrogatepass")
    return bytes(out), error.end


HOST_ENCODING_ERRORS = "velto-lone-surrogates"
codecs.register_error(HOST_ENCODING_ERRORS, _lone_surrogates_as_bytes)


def host_text(text: Any) -> Any:
    """A name or value as the host may take it: a text that is not ASCII as
    its UTF-8 bytes, lone surrogates included (the daemon dies on a text it
    cannot encode); bytes, ASCII texts and anything else unchanged."""
    if isinstance(text, str) and not text.isascii():
        return text.encode("utf-8", HOST_ENCODING_ERRORS)
    return text


class ModVeltoLogMessage(object):
    """Wraps `LogMessage` to enhance usability with type hints and additional methods."""

    __slots__ = ("__msg", "__prefix")

    def __init__(self, msg: LogMessage = None):
        self.__msg = msg if msg else LogMessage()
        self.__prefix = ""

    @property
    def msg(self) -> LogMessage:
        return self.__msg

    def __getitem__(self, key: AnyStr) -> str:
        # ASCII text first: nearly every name is one.
        if type(key) is not str or not key.isascii():
            if not isinstance(key, (str, bytes)):
                return ""
            key = host_text(key)
        if not key:
            return ""
        return self.__msg[key].decode(errors="ignore")

    def __setitem__(self, key: AnyStr, value: AnyStr) -> None:
        if type(key) is not str or not key.isascii():
            if not isinstance(key, (str, bytes)):
                return
            key = host_text(key)
        if not key:
            return
        if type(value) is not str or not value.isascii():
            value = host_text(value)
        self.__msg[key] = value

    def __put(self, name: str, value: Any) -> None:
        """Item set of a field name that the pipeline made (a prefix and a
        field: a text that is never empty)."""
        if not name.isascii():
            name = host_text(name)
        if type(value) is not str or not value.isascii():
            value = host_text(value)
        self.__msg[name] = value

    @classmethod
    def parse(cls, message: str, **kwargs: Any) -> Self:
        return cls(LogMessage.parse(host_text(message), **kwargs))

    def keys(self) -> List[bytes]:
        return self.__msg.keys()

    def set_pri(self, priority: int) -> None:
        self.__msg.set_pri(priority)

    def set_timestamp(self, timestamp: datetime) -> None:
        self.__msg.set_timestamp(timestamp)

    def set_bookmark(self, bookmark: Any, **kwargs: Any) -> None:
        self.__msg.set_bookmark(bookmark, **kwargs)

    def get_as_str(self, key: AnyStr) -> Optional[str]:
        value = self[key]
        return value if value else None

    def get_as_int(self, key: AnyStr) -> Optional[int]:
        # Decimal digits only: superscripts pass isdigit() but are no number.
        # int() also refuses texts longer than the interpreter's digit limit.
        value = self[key]
        if not value.isdecimal():
            return None
        try:
            return int(value)
        except ValueError:
            return None

    @classmethod
    def from_dict(cls, mapping: Dict[AnyStr, AnyStr]) -> Self:
        msg = LogMessage()
        for key, value in mapping.items():
            msg[host_text(key)] = host_text(value)
        return cls(msg)

    def process(self, message_params: ModVeltoCommon.MessageParams,
                parent_msg: Optional["ModVeltoLogMessage"] = None) -> None:
        if message_params.type:
            self.__prefix = "MSG.velto-" + format(message_params.type, "") + "."
        else:
            self.__prefix = "MSG.velto-syslog."
        self.__process_proctitle()
        self.__process_message_params(message_params)
        self.__process_extend_message_params(message_params, parent_msg)
        self.__process_priority(message_params)
        self.__process_stamps(message_params)
        # The steps below do nothing without their setting (or a parent):
        # they are called only when they have one.
        if message_params.check_sudo:
            self.__process_sudo_status(message_params, parent_msg)
        if message_params.need_username:
            self.__process_username(message_params, parent_msg)
        if message_params.need_groupname:
            self.__process_group_name(message_params, parent_msg)
        if message_params.need_account_type_from_id or message_params.need_account_type_from_name:
            self.__process_account_type(message_params)
        if (message_params.need_process_name_from_id
                or message_params.need_parent_process_name_from_id):
            self.__process_ps(message_params, parent_msg)
        if parent_msg is not None:
            self.__copy_host_from_parent_msg(parent_msg)

    def __process_message_params(self, message_params: ModVeltoCommon.MessageParams) -> None:
        # The host stores text only: other JSON values are written as their
        # JSON text, a null not at all.
        prefix = self.__prefix
        for key, value in message_params.message_params.items():
            if value is None:
                continue
            if not isinstance(value, (str, bytes)):
                value = json.dumps(value, ensure_ascii=False)
            self.__put(prefix + key, value)

    def __process_extend_message_params(self, message_params: ModVeltoCommon.MessageParams,
                                        parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        prefix = self.__prefix
        for field, entry in message_params.extend_message_params.items():
            if entry.get("enabled", "1") != "1":
                continue
            target = prefix + field
            if parent_msg is not None:
                self.__put(target, parent_msg[target])
                continue
            source = entry.get("key", "")
            if entry.get("need-decode", "0") == "1":
                try:
                    self.__put(target, bytes.fromhex(self[source]).replace(b"\x00", b" "))
                    continue
                except Exception:
                    pass  # not hexadecimal after all: keep the raw text
            self.__put(target, self[source])

    def __process_proctitle(self) -> None:
        title = self[".auditd.proctitle"]
        if title:
            self[".auditd.proctitle"] = title.replace("\t", " ")

    def __process_priority(self, message_params: ModVeltoCommon.MessageParams) -> None:
        facility = message_params.syslog_facility
        if facility is None:
            facility = ModVeltoEvents().syslog_facility(self.__msg["FACILITY"].decode())
        severity = message_params.syslog_priority
        if severity is None:
            severity = ModVeltoEvents().syslog_severity(self.__msg["PRIORITY"].decode())
        self.__msg.set_pri(facility * 8 + severity)

    def __process_stamps(self, message_params: ModVeltoCommon.MessageParams) -> None:
        prefix = self.__prefix
        unixtime = self[prefix + "unixtime"]
        event_time = float(unixtime) if unixtime else time.time()
        count = ModVeltoCommon.take_message_count()
        self.__put(prefix + "unique_id", format(event_time, ".3f") + ":" + str(count))
        extend = message_params.extend_message_params
        # The unixtime field is the one read above: nothing wrote it since.
        if not unixtime and self.__fill_enabled(extend, "unixtime"):
            self.__put(prefix + "unixtime", self["R_UNIXTIME"] or str(int(event_time)))
        if self.__fill_enabled(extend, "time") and not self[prefix + "time"]:
            self.__put(prefix + "time", self["R_ISODATE"] or local_isoformat(event_time))

    @staticmethod
    def __fill_enabled(extend: Dict[str, Any], field: str) -> bool:
        entry = extend.get(field)
        return entry is not None and entry.get("enabled") == "1"

    def __process_sudo_status(self, message_params: ModVeltoCommon.MessageParams,
                              parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        if not message_params.check_sudo:
            return
        target = self.__prefix + "onsudo"
        if self.__copied_from_parent(target, parent_msg):
            return
        self.__put(target, "true" if self[message_params.check_sudo.get("key", "")] == "0"
                   else "false")

    def __copied_from_parent(self, target: str,
                             parent_msg: Optional["ModVeltoLogMessage"]) -> bool:
        """With a parent, the field takes the parent's value of it."""
        if parent_msg is None:
            return False
        self.__put(target, parent_msg[target])
        return True

    def __process_username(self, message_params: ModVeltoCommon.MessageParams,
                           parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        self.__process_cached_name(message_params.need_username, "user",
                                   ModVeltoCommon.uid_to_username_mapping,
                                   ".auditd.msg.op", "deleting user entries", parent_msg)

    def __process_group_name(self, message_params: ModVeltoCommon.MessageParams,
                             parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        self.__process_cached_name(message_params.need_groupname, "group",
                                   ModVeltoCommon.gid_to_group_name_mapping,
                                   ".auditd.self.msg.op", "removing group from /etc/group",
                                   parent_msg)

    def __process_cached_name(self, switch: Any, field: str, cache: Dict[int, str],
                              operation_key: str, removing_operation: str,
                              parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        """Names the id under the switch's key from a name cache; drops the
        entry once the message reports the account's removal."""
        if not switch:
            return
        target = self.__prefix + field
        if self.__copied_from_parent(target, parent_msg):
            return
        number = self.get_as_int(switch.get("key", ""))
        if number is None:
            return
        name = cache.get(number)
        if not name:
            return
        self.__put(target, name)
        if self[operation_key] == removing_operation:
            cache.pop(number, None)

    def __process_account_type(self, message_params: ModVeltoCommon.MessageParams) -> None:
        by_id = message_params.need_account_type_from_id
        by_name = message_params.need_account_type_from_name
        if not by_id and not by_name:
            return
        target = self.__prefix + "account_type"
        admins = SystemGetter.get_administrator_list()  # one lookup, not the whole database
        if not admins:
            self[target] = AccountType.USER
            return
        if by_id:
            try:
                name = pwd.getpwuid(int(self[by_id.get("key", "")])).pw_name
                self[target] = AccountType.ADMIN if name in admins else AccountType.USER
            except Exception:
                pass  # no such user: the id says nothing about the account
        if by_name:
            name = self[by_name.get("key", "")]
            self[target] = AccountType.ADMIN if name in admins else AccountType.USER

    def __process_ps(self, message_params: ModVeltoCommon.MessageParams,
                     parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        self.__resolve_process_name(message_params.need_process_name_from_id, "procname",
                                    parent_msg)
        self.__resolve_process_name(message_params.need_parent_process_name_from_id,
                                    "parent_procname", parent_msg)

    def __resolve_process_name(self, param: Any, field: str,
                               parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        if not param:
            return
        target = self.__prefix + field
        if self.__copied_from_parent(target, parent_msg):
            return
        process_id = self.get_as_int(param.get("key"))
        name = SystemGetter.get_process_name(process_id) if process_id is not None else None
        self.__put(target, name if name else "")

    def __copy_host_from_parent_msg(self, parent_msg: Optional["ModVeltoLogMessage"]) -> None:
        if parent_msg is not None:
            self["HOST"] = parent_msg["HOST"]
