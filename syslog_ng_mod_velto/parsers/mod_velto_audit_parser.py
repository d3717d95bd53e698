"""The parser of audit records: time stamp, command line and account names
are added before the record is classified like any other message."""
import grp
import pwd
import re
from typing import Optional

from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser

MARKER = " msg=audit("
# What follows the marker: the seconds, their fraction, the serial number.
MARKER_TAIL = re.compile(r"(\d+)\.\d+:\d+\): ")
# A seconds value beyond what the local clock can show leaves ".auditd.time" out.
TIME_CONVERSION_FAILURES = (ValueError, KeyError, OSError, OverflowError)
# An account the databases lack, an id that is no number (TypeError) or that
# no uid_t can hold (OverflowError) sets no cache entry; the record still counts.
ACCOUNT_LOOKUP_FAILURES = (ValueError, KeyError, OSError, TypeError, OverflowError)


def _user_by_id(account_id, account_name):
    return ModVeltoCommon.uid_to_username_mapping, account_id, pwd.getpwuid(account_id).pw_name


def _group_by_id(account_id, account_name):
    return ModVeltoCommon.gid_to_group_name_mapping, account_id, grp.getgrgid(account_id).gr_name


def _group_by_name(account_id, account_name):
    return ModVeltoCommon.gid_to_group_name_mapping, grp.getgrnam(account_name).gr_gid, account_name


# Operation of the record -> lookup answering (cache, id, name) of the entry to set.
ACCOUNT_OPERATIONS = {
    "adding user": _user_by_id,
    "changing name": _user_by_id,
    "changing uid": _user_by_id,
    "adding group to /etc/group": _group_by_id,
    "modifying group": _group_by_name,
}


def record_seconds(record: str) -> Optional[str]:
    r"""The seconds of the record's time stamp: of the last marker
    "msg=audit(SECONDS.FRACTION:SERIAL): " (a blank before it) that ends
    before the first line feed; None without one.

    What the pattern ".* msg=audit\((?P<timestamp>\d+)\.\d+:\d+\): .*"
    finds with `re.match`, without its greedy start trying every position
    of the line from its end.
    """
    line_end = record.find("\n")
    if line_end < 0:
        line_end = len(record)
    # The marker holds one blank, at its start: two markers never overlap,
    # so the one before a marker ends before it starts.
    start = record.rfind(MARKER, 0, line_end)
    while start >= 0:
        tail = MARKER_TAIL.match(record, start + len(MARKER))
        if tail is not None:  # the tail holds no line feed: it ends before line_end
            return tail.group(1)
        start = record.rfind(MARKER, 0, start)
    return None


class ModVeltoAuditParser(ModVeltoBasicParser):
    """Audit records, with the daemon's own audit parsing done beforehand."""

    def __init__(self, options):
        super().__init__(options)

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        # Read from MESSAGE: the daemon replaces .auditd.msg with the inner text.
        seconds = record_seconds(msg["MESSAGE"])
        if seconds is None:
            return super().parse(msg)
        self.__parse_timestamp(msg, seconds)
        self.__parse_args(msg)
        self.__handle_account_ops(msg)
        return super().parse(msg)

    @classmethod
    def __parse_timestamp(cls, msg: ModVeltoLogMessage, seconds: str) -> None:
        try:
            msg[".auditd.unixtime"] = seconds
            msg[".auditd.time"] = local_isoformat(int(seconds))
        except TIME_CONVERSION_FAILURES:
            pass

    @classmethod
    def __parse_args(cls, msg: ModVeltoLogMessage) -> None:
        if not msg[".auditd.argc"]:
            return
        arguments = []
        while True:
            argument = msg[f".auditd.a{len(arguments) + 1}"]
            if not argument:
                break
            arguments.append(argument)
        if arguments:
            msg[".auditd.cmdargs"] = " ".join(arguments)

    @classmethod
    def __handle_account_ops(cls, msg: ModVeltoLogMessage) -> None:
        operation = msg[".auditd.msg.op"]
        if not operation:
            return
        account_id = msg.get_as_int(".auditd.msg.id")
        account_name = msg.get_as_str(".auditd.msg.acct")
        lookup = ACCOUNT_OPERATIONS.get(operation)
        if lookup is None:
            return
        try:
            cache, key, name = lookup(account_id, account_name)
            cache[key] = name
        except ACCOUNT_LOOKUP_FAILURES:
            pass
