"""The audit record parser: time stamp, command line and name caches."""
import random
import re

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_audit_parser import ModVeltoAuditParser, record_seconds
from syslog_ng_mod_velto.tests.parser_helpers import (
    event,
    velto_keys,
    with_enqueue_kept,
)

OPTIONS = {"message_type": "audit", "message_group_key": ".auditd.type"}
MARKER = "type=EXECVE msg=audit(1700000000.123:42): argc=3"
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


@pytest.mark.parametrize("message, unixtime", [
    ("type=EXECVE argc=3 a1=x", None),
    ("first line\ntype=EXECVE msg=audit(1700000000.123:42): argc=3", None),
    ("type=EXECVE msg=audit(1600000000.1:1): x msg=audit(1700000000.999:7): argc=3\n"
     "msg=audit(1800000000.1:1): tail", "1700000000"),
    (MARKER, "1700000000"),
])
def test_the_marker_before_the_first_newline_gives_the_time_stamp(audit_events, message,
                                                                  unixtime):
    answer, msg = parsed({"MESSAGE": message, ".auditd.argc": "3", ".auditd.a1": "x"})
    assert answer is True
    if unixtime is None:
        assert velto_keys(msg, ".auditd.") == {".auditd.type": "EXECVE", ".auditd.argc": "3",
                                              ".auditd.a1": "x"}
    else:
        assert (msg[".auditd.unixtime"], msg[".auditd.cmdargs"]) == (unixtime, "x")


RECORD_PATTERN = re.compile(r".* msg=audit\((?P<timestamp>\d+)\.\d+:\d+\): .*")
# Pieces of records: digits (Arabic-Indic too), marker parts, line feeds, fields.
DIGITS = ["1700000000", "5", "\u0663\u0664", "123"]
PIECES = DIGITS + [" msg=audit(", "msg=audit(", ".", ":", "): ", ")", ": ", "\n", "x", " ",
                   'a0="b"', "\t"]


def random_record(rng):
    """Fields and markers, some of them broken: a part left out or replaced."""
    parts = []
    for _ in range(rng.randint(0, 6)):
        if rng.random() < 0.5:
            parts.append(rng.choice(PIECES))
            continue
        marker = [" msg=audit(", rng.choice(DIGITS), ".", rng.choice(DIGITS), ":",
                  rng.choice(DIGITS), "): "]
        if rng.random() < 0.4:
            marker[rng.randrange(len(marker))] = rng.choice(PIECES + [""])
        parts += marker
    return "".join(parts)


def test_the_marker_scan_finds_what_the_record_pattern_finds():
    rng = random.Random(1405)
    texts = [MARKER, "type=SYSCALL msg=audit(1.2:3): a msg=audit(4.5:6): b",
             " msg=audit(1.2:3): ", "msg=audit(1.2:3): x", " msg=audit(1.2:3):",
             " msg=audit(1.2:3): \n msg=audit(4.5:6): ", "x\n msg=audit(1.2:3): "]
    texts += [random_record(rng) for _ in range(20000)]
    found = 0
    for text in texts:
        match = RECORD_PATTERN.match(text)
        assert record_seconds(text) == (match and match["timestamp"]), repr(text)
        found += match is not None
    assert found > 2000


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
def test_a_time_stamp_beyond_the_clock_keeps_unixtime_and_is_classified(audit_events, seconds):
    answer, msg = parsed({"MESSAGE": f"type=EXECVE msg=audit({seconds}.1:2): argc=1"})
    assert answer is True
    assert msg[".auditd.unixtime"] == seconds and msg[".auditd.time"] == ""
    assert msg["MSG.velto-audit.message_id"] == "exec"


@pytest.mark.parametrize("arguments, cmdargs", [
    ({".auditd.argc": "", ".auditd.a1": "-l"}, ""),
    ({".auditd.argc": "3", ".auditd.a0": "ls", ".auditd.a1": "-l", ".auditd.a2": "/srv"},
     "-l /srv"),
    ({".auditd.argc": "3", ".auditd.a1": "", ".auditd.a2": "/srv"}, ""),
    ({".auditd.argc": "1", ".auditd.a0": "ls"}, ""),
    ({".auditd.argc": "5", ".auditd.a1": "a", ".auditd.a2": "", ".auditd.a3": "c"}, "a"),
])
def test_the_arguments_after_the_program_name_make_cmdargs(audit_events, arguments, cmdargs):
    _, msg = parsed({"MESSAGE": MARKER, **arguments})
    assert msg[".auditd.cmdargs"] == cmdargs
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
    answer, msg = parsed({"MESSAGE": "type=ADD_USER msg=audit(1700000000.5:9): pid=1",
                          **inner}, "ADD_USER")
    assert answer is True and msg["MSG.velto-audit.message_id"] == "user_added"
    assert (USERS.get(0), GROUPS.get(0)) == names
    users_before[0], groups_before[0] = names
    assert ({k: v for k, v in USERS.items() if k}, GROUPS) == (
        {k: v for k, v in users_before.items() if k}, groups_before)
    assert caplog.records == []


def test_the_same_record_already_carries_the_refreshed_name(audit_events):
    USERS[0] = "stale"
    _, msg = parsed({"MESSAGE": "type=ADD_USER msg=audit(1700000000.5:9): pid=1",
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
            if key == ".auditd.a1":
                raise RuntimeError("host failure")
            return super().__getitem__(key)

    msg = BrokenArgument.from_dict({".auditd.type": "EXECVE", "MESSAGE": MARKER,
                                    ".auditd.argc": "3"})
    with pytest.raises(RuntimeError):
        ModVeltoAuditParser(OPTIONS).parse(msg)
    assert msg[".auditd.unixtime"] == "1700000000" and msg["MSG.velto-audit.message_id"] == ""
