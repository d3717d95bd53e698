"""The log message wrapper and its event pipeline (whose steps are in
`event_plan`)."""
from datetime import datetime
from typing import Any, AnyStr, Dict, List, Optional, Self

from syslogng import LogMessage

from syslog_ng_mod_velto.common.event_plan import EventPlan
from syslog_ng_mod_velto.common.host_text import host_key, host_text
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon


class ModVeltoLogMessage(object):
    """Wraps `LogMessage` to enhance usability with type hints and additional methods."""

    __slots__ = ("__msg",)

    def __init__(self, msg: LogMessage = None):
        self.__msg = msg if msg else LogMessage()

    @property
    def msg(self) -> LogMessage:
        return self.__msg

    def __getitem__(self, key: AnyStr) -> str:
        # ASCII text first: nearly every name is one.
        if type(key) is not str or not key.isascii():
            key = host_key(key)
        if not key:
            return ""
        # Bytes that are no UTF-8 stay, as lone surrogates that item set
        # writes back as those bytes: a path must not name another file.
        return self.__msg[key].decode("utf-8", "surrogateescape")

    def __setitem__(self, key: AnyStr, value: AnyStr) -> None:
        if type(key) is not str or not key.isascii():
            key = host_key(key)
        if not key:
            return
        if type(value) is not str or not value.isascii():
            value = host_text(value)
        self.__msg[key] = value

    @classmethod
    def parse(cls, message: str, **kwargs: Any) -> Self:
        return cls(LogMessage.parse(host_text(message), **kwargs))

    def keys(self) -> List[bytes]:
        # The daemon walks its table of all names for this, unguarded while
        # parsers on other threads add names: the package's destinations read
        # fields by name instead (event_fields).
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
        """The event pipeline: the event's fields written under its prefix,
        the priority set, the message stamped and its ids named (with a
        parent, the parent's values taken instead)."""
        self.process_plan(EventPlan(message_params), parent_msg)

    def process_plan(self, plan: EventPlan,
                     parent_msg: Optional["ModVeltoLogMessage"] = None) -> None:
        """`process` with the event's plan made beforehand: a parser that
        applies the same events message after message makes each plan once."""
        plan.run(self, self.__msg, parent_msg)
