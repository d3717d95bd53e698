"""The parser of audit records: time stamp, command line and account names
are added before the record is classified like any other message."""
import grp
import pwd
import re

from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser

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


class ModVeltoAuditParser(ModVeltoBasicParser):
    """Audit records, with the daemon's own audit parsing done beforehand."""

    __regex = re.compile(r".* msg=audit\((?P<timestamp>\d+)\.\d+:\d+\): .*")

    def __init__(self, options):
        super().__init__(options)

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        # Read from MESSAGE: the daemon replaces .auditd.msg with the inner text.
        match = self.__regex.match(msg["MESSAGE"])
        if match is None:
            return super().parse(msg)
        self.__parse_timestamp(msg, match.groupdict())
        self.__parse_args(msg)
        self.__handle_account_ops(msg)
        return super().parse(msg)

    @classmethod
    def __parse_timestamp(cls, msg: ModVeltoLogMessage, data: dict) -> None:
        try:
            msg[".auditd.unixtime"] = data["timestamp"]
            msg[".auditd.time"] = local_isoformat(int(data["timestamp"]))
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
