"""The audit record parser: time stamp, command line and name caches."""

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_audit_parser import ModVeltoAuditParser, record_seconds
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser
from syslog_ng_mod_velto.tests.parser_helpers import (
    event,
    velto_keys,
    with_enqueue_kept,
)

OPTIONS = {"message_type": "audit", "message_group_key": ".auditd.type"}
MARKER = "type=EXECVE msg=audit(1700000000.123:42):"
ADDED = ".auditd.unixtime", ".auditd.time", ".auditd.cmdargs"
USERS = ModVeltoCommon.uid_to_username_mapping
GROUPS = ModVeltoCommon.gid_to_group_name_mapping


@pytest.fixture
def audit_events(event_settings):
    """EXECVE and ADD_USER classify; the ADD_USER event names the user by id."""
    event_settings({
        "exec": event("audit", ["EXECVE"], "exec"),
        "user-added": event("audit", ["ADD_USER"], "user_added",
                            **{"get-username-from-id": {"key": ".auditd.msg.id"}}),
    })


def parsed(pairs, record_type="EXECVE"):
    msg = ModVeltoLogMessage.from_dict({".auditd.type": record_type, **pairs})
    answer = with_enqueue_kept(ModVeltoAuditParser(OPTIONS)).parse(msg)
    return answer, msg


HOSTILE_USER = ("type=USER msg=audit(1700000001.100:509): pid=77 uid=0 auid=1000 ses=3 "
                "msg='hello msg=audit(1000000000.000:1): x exe=\"/usr/sbin/auditctl\" "
                "hostname=? addr=? terminal=pts/0 res=success'")


@pytest.mark.parametrize("message, unixtime", [
    ("type=EXECVE argc=3 a1=x", None),
    ("first line\ntype=EXECVE msg=audit(1700000000.123:42): argc=3", None),
    (MARKER + " argc=3", "1700000000"),
    ("node=host1 type=EXECVE msg=audit(1700000000.5:1): argc=3", "1700000000"),
    # Markers after the header are text of its fields.
    ("type=EXECVE msg=audit(1600000000.1:1): x msg=audit(1700000000.999:7): argc=3\n"
     "msg=audit(1800000000.1:1): tail", "1600000000"),
    (HOSTILE_USER, "1700000001"),
    # A header that is no header does not hand the time to a later one.
    ("type=EXECVE msg=audit(1.x:1): a type=X msg=audit(1700000000.1:1): ", None),
    ("xtype=EXECVE msg=audit(1600000000.1:1): argc=3", None),
    ("node=type=X msg=audit(1.1:1): type=EXECVE msg=audit(1700000000.1:1): ", "1700000000"),
    ("type=EXECVE msg=audit(\u0663\u0664.1:1): argc=3", None),
    # A header with nothing after it, as an EOE record is stored.
    ("type=EOE msg=audit(1700000004.400:512):", "1700000004"),
    ("type=EOE msg=audit(1700000004.400:512):\nnext", "1700000004"),
    ("type=EOE msg=audit(1700000004.400:512):x", None),
    # The audit daemon's ENRICHED format: the record's own text ends at 0x1d.
    ("type=EOE msg=audit(1700000004.400:512):\x1d", "1700000004"),
    ("type=EXECVE msg=audit(1700000000.123:42): argc=3\x1dARCH=x86_64 AUID=\"root\"",
     "1700000000"),
    ("type=EXECVE msg=audit(1.x:1): a\x1dtype=X msg=audit(1700000000.1:1): ", None),
])
def test_the_header_of_the_first_line_gives_the_time_stamp(audit_events, message, unixtime):
    answer, msg = parsed({"MESSAGE": message, ".auditd.argc": "3", ".auditd.a1": "x"})
    assert answer is True
    assert record_seconds(message) == unixtime
    if unixtime is None:
        assert velto_keys(msg, ".auditd.") == {".auditd.type": "EXECVE", ".auditd.argc": "3",
                                              ".auditd.a1": "x"}
    else:
        assert msg[".auditd.unixtime"] == unixtime


@pytest.mark.parametrize("zone, seconds, iso", [
    ("UTC", "1700000000", "2023-11-14T22:13:20+00:00"),
    ("Europe/Moscow", "1700000000", "2023-11-15T01:13:20+03:00"),
    # The hour that the end of summer time shows twice: each instant its own offset.
    ("Europe/Berlin", "1698539400", "2023-10-29T02:30:00+02:00"),
    ("Europe/Berlin", "1698543000", "2023-10-29T02:30:00+01:00"),
])
def test_the_time_is_local_iso_text_of_whole_seconds(audit_events, local_zone, zone, seconds,
                                                    iso):
    local_zone(zone)
    _, msg = parsed({"MESSAGE": f"type=EXECVE msg=audit({seconds}.123:42): argc=3"})
    assert (msg[".auditd.unixtime"], msg[".auditd.time"]) == (seconds, iso)


@pytest.mark.parametrize("seconds", ["253402300800", str(10 ** 17), str(10 ** 20)])
def test_a_time_stamp_beyond_the_clock_sets_neither_stamp_and_is_classified(audit_events, seconds):
    answer, msg = parsed({"MESSAGE": f"type=EXECVE msg=audit({seconds}.1:2): argc=1"})
    assert answer is True
    assert msg[".auditd.unixtime"] == msg[".auditd.time"] == ""
    assert msg["MSG.velto-audit.message_id"] == "exec"


@pytest.mark.parametrize("argc, arguments, cmdargs, cut", [
    ("", 'a1="-l"', "", ""),
    ("3", 'a0="ls" a1="-l" a2="/srv"', "-l /srv", ""),
    ("3", 'a0="ls" a1="" a2="/srv"', "", ""),
    ("1", 'a0="ls"', "", ""),
    ("5", 'a1="a" a2="" a3="c"', "a", ""),
    # Hex, as the kernel writes an argument with a blank or a byte past ASCII.
    ("3", 'a0="x" a1=68656C6C6F20776F726C64 a2="cafe"', "hello world cafe", ""),
    ("2", 'a0="x" a1=636166E9206C6174696E31', "caf\udce9 latin1", ""),
    # Split by the kernel: the pieces in order, hex joined before decoding.
    ("3", 'a0="x" a1_len=8 a1[0]="AAAA" a1[1]="BBBB" a2="z"', "AAAABBBB z", ""),
    ("2", 'a0="x" a1_len=8 a1[0]=C3 a1[1]=A9C3A9', "\u00e9\u00e9", ""),
    ("3", 'a0="x" a1_len=8 a1[1]="BBBB" a1[0]="AAAA" a2="z"', "AAAABBBB z", ""),
    # Read as `ausearch -i` reads them: a quoted argument up to its closing
    # quote, each piece by its own form.
    ("3", 'a0="docker" a1="inspect" a2="721df12151a7"\'', "inspect 721df12151a7", ""),
    ("2", 'a0="x" a1_len=4 a1[0]="ab" a1[1]=6364', "abcd", ""),
    # What the kernel never writes is marked as not whole: a piece given
    # twice, hex of odd length, a quote not closed.
    ("2", 'a0="x" a1_len=2 a1[0]="ab" a1[0]="cd"', "", "1"),
    ("3", 'a0="x" a1="y" a2=616', "y", "2"),
    ("2", 'a0="x" a1="ab', "", "1"),
    # Cut: a piece or an argument argc counts is in another record.
    ("18", 'a0="x" a1="y" a2_len=7067 a2[0]="zzzz"', "y", "2"),
    ("3", 'a0="x" a1_len=8 a1[1]="BBBB"', "", "1"),
    ("18", 'a0="x" a1="y"', "y", "2"),
    # A field's text that looks like an argument is no argument.
    ("2", "a0=\"x\" msg='a1=\"evil\"'", "", "1"),
    # The audit daemon's ENRICHED format: arguments end where the record's
    # own text does, at 0x1d (nothing after it, or the names it resolved).
    ("3", 'a0="echo" a1="x" a2=68656C6C6F20776F726C64\x1d', "x hello world", ""),
    ("2", 'a0="sh" a1_len=8 a1[0]="AAAA" a1[1]=42424242\x1d', "AAAABBBB", ""),
    ("3", 'a0="x" a1="y"\x1da2="z" AUID="root"', "y", "2"),
    # A count the enrichment names over the record's own.
    ("18", 'argc=3 a0="x" a1="y" a2="z"\x1dARCH=x86_64 argc=18', "y z", ""),
    # Counts in other digits, or in more than int() reads, are no counts.
    ("\u00b2", 'a0="x" a1="y"', "y", ""),
    ("2", 'a0="x" a1_len=\u00b2 a1[0]="AA"', "AA", ""),
    pytest.param("9" * 5000, f'a0="x" a1="y" a{"1" * 5000}="z" a2[{"1" * 5000}]="z"', "y", "",
                 id="5000 digits"),
    # Every byte, the NUL (which no value holds) shown as \x00.
    pytest.param("3", f'a0="x" a1={bytes(range(256)).hex().upper()} a2="z"',
                 "\\x00" + bytes(range(1, 256)).decode("utf-8", "surrogateescape") + " z", "",
                 id="every byte"),
])
def test_the_arguments_after_the_program_name_make_cmdargs(audit_events, argc, arguments,
                                                           cmdargs, cut):
    _, msg = parsed({"MESSAGE": f"{MARKER} argc={argc} {arguments}", ".auditd.argc": argc})
    assert (msg[".auditd.cmdargs"], msg[".auditd.cmdargs_cut"]) == (cmdargs, cut)
    assert (".auditd.cmdargs".encode() in msg.keys()) == bool(cmdargs)


# (operation, id, acct) -> the user and group names of id 0 afterwards
ACCOUNT_ROWS = [
    ("adding user", "0", None, ("root", "stale")),
    ("changing name", "0", None, ("root", "stale")),
    ("changing uid", "0", None, ("root", "stale")),
    ("adding group to /etc/group", "0", None, ("stale", "root")),
    ("modifying group", None, "root", ("stale", "root")),
    ("adding user", "3999999999", None, ("stale", "stale")),
    ("modifying group", None, "no-such-group-here", ("stale", "stale")),
    # The parser sets nothing; the event pipeline drops the deleted user after use.
    ("deleting user entries", "0", "root", (None, "stale")),
    # An id that is no number, or too large for a group id, sets nothing.
    ("adding user", None, None, ("stale", "stale")),
    ("adding user", "abc", None, ("stale", "stale")),
    ("changing uid", "²", None, ("stale", "stale")),
    ("modifying group", "0", None, ("stale", "stale")),
    ("adding group to /etc/group", "4294967296", None, ("stale", "stale")),
]


@pytest.mark.parametrize("operation, account_id, acct, names", ACCOUNT_ROWS)
def test_account_operations_refresh_the_name_caches(audit_events, caplog, operation,
                                                    account_id, acct, names):
    USERS[0], GROUPS[0] = "stale", "stale"
    users_before, groups_before = dict(USERS), dict(GROUPS)
    inner = {".auditd.msg.op": operation}
    if account_id is not None:
        inner[".auditd.msg.id"] = account_id
    if acct is not None:
        inner[".auditd.msg.acct"] = acct
    answer, msg = parsed({"MESSAGE": "type=ADD_USER msg=audit(1700000000.5:9): pid=1 "
                                     f"msg='op={operation}'",
                          **inner}, "ADD_USER")
    assert answer is True and msg["MSG.velto-audit.message_id"] == "user_added"
    assert (USERS.get(0), GROUPS.get(0)) == names
    users_before[0], groups_before[0] = names
    assert ({k: v for k, v in USERS.items() if k}, GROUPS) == (
        {k: v for k, v in users_before.items() if k}, groups_before)
    assert caplog.records == []


# An ENRICHED record with the pairs the daemon makes of it whole: its last
# field runs into the enrichment, which may name any field over the own text's.
@pytest.mark.parametrize("own, enrichment, pairs, names", [
    ("msg='op=adding user id=0 res=success'", 'UID="root" ID="root"',
     {".auditd.msg.op": "adding user", ".auditd.msg.id": "0",
      ".auditd.msg": "'op=adding user id=0 res=success'\x1dUID=\"root\" "}, ("root", "stale")),
    ("msg='op=modifying group acct=\"root\"'", 'AUID="root"',
     {".auditd.msg.op": "modifying group", ".auditd.msg.acct": 'root"\x1dAUID="root"'},
     ("stale", "root")),
    ("msg='op=deleting user entries id=0'", "path=/x msg='op=adding user id=0'",
     {".auditd.msg.op": "adding user", ".auditd.msg.id": "0"}, (None, "stale")),
])
def test_enriched_account_records_read_their_own_text(audit_events, own, enrichment, pairs,
                                                      names):
    USERS[0], GROUPS[0] = "stale", "stale"
    answer, _ = parsed({"MESSAGE": f"type=ADD_USER msg=audit(1700000000.5:9): pid=1 {own}"
                                   f"\x1d{enrichment}", **pairs}, "ADD_USER")
    assert answer is True and (USERS.get(0), GROUPS.get(0)) == names


def test_the_same_record_already_carries_the_refreshed_name(audit_events):
    USERS[0] = "stale"
    _, msg = parsed({"MESSAGE": "type=ADD_USER msg=audit(1700000000.5:9): pid=1 "
                                "msg='op=adding user id=0'",
                     ".auditd.msg.op": "adding user", ".auditd.msg.id": "0"}, "ADD_USER")
    assert msg["MSG.velto-audit.user"] == "root"


def test_a_record_without_marker_touches_no_cache(audit_events):
    USERS[0] = "stale"
    answer, msg = parsed({"MESSAGE": "type=ADD_USER pid=1", ".auditd.msg.op": "adding user",
                          ".auditd.msg.id": "0"}, "ADD_USER")
    assert answer is True and USERS[0] == "stale" and msg["MSG.velto-audit.user"] == "stale"


def test_other_failures_leave_parse_before_classification(audit_events):
    class BrokenArgument(ModVeltoLogMessage):
        def __getitem__(self, key):
            if key == ".auditd.argc":
                raise RuntimeError("host failure")
            return super().__getitem__(key)

    msg = BrokenArgument.from_dict({".auditd.type": "EXECVE", "MESSAGE": MARKER + " argc=3",
                                    ".auditd.argc": "3"})
    with pytest.raises(RuntimeError):
        ModVeltoAuditParser(OPTIONS).parse(msg)
    assert msg[".auditd.unixtime"] == "1700000000" and msg["MSG.velto-audit.message_id"] == ""


@pytest.mark.parametrize("parser_class", [ModVeltoAuditParser, ModVeltoBasicParser])
def test_an_enrichment_names_no_record_type(audit_events, parser_class):
    """Either parser of audit records: the type that an enrichment names
    over the record's own (a local socket's path, unquoted) is not read."""
    msg = ModVeltoLogMessage.from_dict({
        "MESSAGE": f'{MARKER} argc=2 a0="x" a1="y"\x1dSADDR={{ path=/tmp/a type=ADD_USER }}',
        ".auditd.type": "ADD_USER }", ".auditd.argc": "2"})
    assert with_enqueue_kept(parser_class(OPTIONS)).parse(msg) is True
    assert msg["MSG.velto-audit.message_id"] == "exec"
