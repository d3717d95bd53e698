"""The parser of audit records: time stamp, command line and account names
are added before the record is classified like any other message."""
import re
from typing import Optional

from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers import account_databases
from syslog_ng_mod_velto.parsers.audit_own_text import ENRICHMENT, OwnTextPairs
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser

TYPE_FIELD = "type="
# The record's own header: its type, then its time stamp and serial number,
# and a blank or the end of the line (a record such as EOE holds nothing more).
HEADER = re.compile(r"type=[^ \n]* msg=audit\(([0-9]+)\.[0-9]+:[0-9]+\):(?: |$)")
# An argument of an EXECVE record, whole ("a1") or a piece the kernel split
# it into ("a1[0]"), and the length of one split ("a1_len"). No count the
# kernel writes has more digits than these take (and int() reads them all).
COUNT = "[0-9]{1,18}"
IS_COUNT = re.compile(COUNT).fullmatch
# One such field of the record's text (its fields are apart by blanks): the
# argument's number, then the piece's number and the value, or the length.
ARGUMENT_FIELD = re.compile(
    rf"(?<![^ ])a({COUNT})(?:(?:\[({COUNT})\])?=([^ ]*)|_len=([^ ]*))")
# The same where the kernel split no argument: whole ones alone.
WHOLE_ARGUMENT_FIELD = re.compile(rf"(?<![^ ])a({COUNT})=([^ ]*)")
HEX = re.compile(r"[0-9A-Fa-f]+")
# A seconds value beyond what the local clock can show leaves both stamps out.
TIME_CONVERSION_FAILURES = (ValueError, KeyError, OSError, OverflowError)
# An account the databases lack, an id that is no number (TypeError) or that
# no uid_t can hold (OverflowError) sets no cache entry; the record still counts.
ACCOUNT_LOOKUP_FAILURES = (ValueError, KeyError, OSError, TypeError, OverflowError)


def _account_id(msg: ModVeltoLogMessage) -> Optional[int]:
    return _count(msg[".auditd.msg.id"])


def _user_by_id(msg: ModVeltoLogMessage):
    account_id = _account_id(msg)
    return (ModVeltoCommon.uid_to_username_mapping, account_id,
            account_databases.user_name(account_id))


def _group_by_id(msg: ModVeltoLogMessage):
    account_id = _account_id(msg)
    return (ModVeltoCommon.gid_to_group_name_mapping, account_id,
            account_databases.group_name(account_id))


def _group_by_name(msg: ModVeltoLogMessage):
    account_name = msg[".auditd.msg.acct"] or None
    return (ModVeltoCommon.gid_to_group_name_mapping, account_databases.group_id(account_name),
            account_name)


# Operation of the record -> lookup answering (cache, id, name) of the entry
# to set, of the id or the name that the record gives.
ACCOUNT_OPERATIONS = {
    "adding user": _user_by_id,
    "changing name": _user_by_id,
    "changing uid": _user_by_id,
    "adding group to /etc/group": _group_by_id,
    "modifying group": _group_by_name,
}
# The same by the operation's text as the daemon holds it: most records name none.
_OPERATIONS_HELD = {operation.encode(): lookup for operation, lookup in ACCOUNT_OPERATIONS.items()}


def record_text(text: str) -> str:
    """The record's own text: what comes before its enrichment."""
    return text.split(ENRICHMENT, 1)[0]


def record_header(record: str):
    """The header of the record's first line, "type=T msg=audit(S.F:N): ",
    as a match whose group 1 is the seconds and whose `endpos` is the end
    of that line; None without one. It is the first field named type= (a
    "node=" field may come first): text of the same form further on is a
    field's value, not the record's time. The record is its own text
    (`record_text`)."""
    line_end = record.find("\n")
    if line_end < 0:
        line_end = len(record)
    at = record.find(TYPE_FIELD, 0, line_end)
    while at > 0 and record[at - 1] != " ":
        at = record.find(TYPE_FIELD, at + 1, line_end)
    return HEADER.match(record, at, line_end) if at >= 0 else None


def record_seconds(record: str) -> Optional[str]:
    """The seconds of the record's own time stamp; None without a header."""
    header = record_header(record_text(record))
    return header.group(1) if header else None


def _count(text: str) -> Optional[int]:
    """The number of a count field, ASCII digits only (a superscript passes
    isdigit() but is none); None for anything else."""
    return int(text) if IS_COUNT(text) else None


def _argument_bytes(value: str) -> Optional[bytes]:
    """An argument, or a piece of one, as the bytes the record holds, read
    as `ausearch -i` reads it: quoted text up to its closing quote (the
    kernel quotes only text without a quote), hex (how the kernel writes
    one with a blank, a quote or a byte outside printable ASCII) decoded,
    other text as it stands. None for what the kernel never writes and no
    reading makes whole: a quote that is not closed, hex of odd length."""
    if value.startswith('"'):
        end = value.find('"', 1)
        return None if end < 0 else value[1:end].encode("utf-8", "surrogateescape")
    if HEX.fullmatch(value):
        return bytes.fromhex(value) if len(value) % 2 == 0 else None
    return value.encode("utf-8", "surrogateescape")


def _shown(data: bytes) -> str:
    """An argument's bytes as text, bytes that are no UTF-8 kept as such. A
    NUL, which no argument can hold and the daemon's values end at, is
    shown as \\x00."""
    return data.decode("utf-8", "surrogateescape").replace("\0", "\\x00")


def _whole_argument(value: str) -> Optional[str]:
    """`_shown(_argument_bytes(value))`, text that is no hex kept as text:
    its bytes are the text's own."""
    if value.startswith('"'):
        end = value.find('"', 1)
        return None if end < 0 else value[1:end].replace("\0", "\\x00")
    if HEX.fullmatch(value):
        return _shown(bytes.fromhex(value)) if len(value) % 2 == 0 else None
    return value.replace("\0", "\\x00")


class ExecArguments:
    """The arguments of an EXECVE record's text after its header: whole ones
    and the pieces of those the kernel split, each read and joined."""

    def __init__(self, body: str):
        self.whole = {}
        self.pieces = {}
        self.lengths = {}
        # Arguments with a piece given twice: the kernel writes each once.
        self.repeated = set()
        if "[" not in body and "_len=" not in body:
            self.whole = {int(index): value for index, value in WHOLE_ARGUMENT_FIELD.findall(body)}
            return
        for found in ARGUMENT_FIELD.finditer(body):
            index, piece, value, length = found.groups()
            index = int(index)
            if length is None:
                if piece is None:
                    self.whole[index] = value
                    continue
                pieces = self.pieces.setdefault(index, {})
                piece = int(piece)
                if piece in pieces:
                    self.repeated.add(index)
                pieces[piece] = value
                continue
            counted = _count(length)
            if counted is not None:
                self.lengths[index] = counted

    def joined(self, index: int) -> Optional[str]:
        """Argument `index`, joined from its pieces; None when the record
        lacks it, holds it only in part, or in a form the kernel does not
        write."""
        whole = self.whole.get(index)
        if whole is not None:
            return _whole_argument(whole)
        pieces = self.pieces.get(index)
        if not pieces or index in self.repeated or sorted(pieces) != list(range(len(pieces))):
            return None
        read = [_argument_bytes(pieces[k]) for k in range(len(pieces))]
        if None in read:
            return None
        data = b"".join(read)
        declared = self.lengths.get(index)
        # The length of the argument, or of its hex text.
        if declared is not None and declared not in (len(data), 2 * len(data)):
            return None
        return _shown(data)


class ModVeltoAuditParser(ModVeltoBasicParser):
    """Audit records, with the daemon's own audit parsing done beforehand."""

    def __init__(self, options):
        super().__init__(options)

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        # Read from MESSAGE: the daemon replaces .auditd.msg with the inner
        # text, and its own parser keeps no piece of a split argument.
        record = msg.msg["MESSAGE"].decode("utf-8", "surrogateescape")
        own_end = record.find(ENRICHMENT)
        if own_end >= 0:
            # Parsed whole by the daemon: every pair read as the own text gives it.
            msg = ModVeltoLogMessage(OwnTextPairs(msg.msg, record))
            record = record[:own_end]
        header = record_header(record)
        if header is not None:
            self.__parse_timestamp(msg, header.group(1))
            # The pairs read next are those the route's parsers made of
            # this text (or of the own text, above): without their names
            # in it, they are empty.
            if "argc=" in record:
                self.__parse_args(msg, record[header.end():header.endpos])
            if "op=" in record:
                self.__handle_account_ops(msg)
        return self._classify(msg)

    @classmethod
    def __parse_timestamp(cls, msg: ModVeltoLogMessage, seconds: str) -> None:
        """Both stamps or neither: a time that the local clock cannot show
        leaves the event the time the daemon received the record, for
        both."""
        try:
            shown = local_isoformat(int(seconds))
        except TIME_CONVERSION_FAILURES:
            return
        # ASCII both: written as they stand.
        host = msg.msg
        host[".auditd.unixtime"] = seconds
        host[".auditd.time"] = shown

    @classmethod
    def __parse_args(cls, msg: ModVeltoLogMessage, body: str) -> None:
        """".auditd.cmdargs": the arguments after the program name, joined by
        blanks, as far as the record holds them whole; ".auditd.cmdargs_cut":
        the first argument that argc counts and the record lacks or holds in
        part (the kernel goes on in another record)."""
        if not msg.msg[".auditd.argc"]:
            return
        found = ExecArguments(body)
        arguments = []
        while True:
            argument = found.joined(len(arguments) + 1)
            if not argument:
                break
            arguments.append(argument)
        if arguments:
            msg[".auditd.cmdargs"] = " ".join(arguments)
        if argument is not None:
            return  # an empty argument ends them, as the kernel wrote it
        missing = len(arguments) + 1
        counted = _count(msg[".auditd.argc"])
        if counted is not None and missing < counted:
            msg[".auditd.cmdargs_cut"] = str(missing)

    @classmethod
    def __handle_account_ops(cls, msg: ModVeltoLogMessage) -> None:
        lookup = _OPERATIONS_HELD.get(msg.msg[".auditd.msg.op"])
        if lookup is None:
            return
        try:
            cache, key, name = lookup(msg)
            cache[key] = name
        except ACCOUNT_LOOKUP_FAILURES:
            pass
