"""An event's plan, made once and run message after message, writes what the
former pipeline wrote from the parameters at every message: the same pairs
with the same values in the same order, the same priority, the same failure
after the same writes, the same counter and name caches."""
import grp
import json
import pwd
import random
import time
from types import SimpleNamespace

import pytest
import syslogng

from syslog_ng_mod_velto.common.event_fields import FIELDS_PAIR
from syslog_ng_mod_velto.common.event_plan import EventPlan
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.tests.former_pipeline import FormerPipeline

SEED = 20260105
NOW = 1700000000.4567
TYPES = ["", None, "audit", "тип", 5]
PREFIXES = ["MSG.velto-syslog.", "MSG.velto-audit.", "MSG.velto-тип.", "MSG.velto-5."]
KEYS = ["SRC", "ID", "PID", "NAME", "T", ".auditd.proctitle", ".auditd.msg.op",
        ".auditd.self.msg.op", "HOST"]
VALUES = ["0", "7", "9", "1000", "42", "abc", "610062", "6869", "61F", "", "12.5", "soon",
          "1700000000", "ls\t-l", "deleting user entries", "removing group from /etc/group",
          "\u00b2", "/dev/я", b"/dev/\xfe\xff", b"a\x00b", " 1001 ", "-1"]
FIELDS = ["comm", "time", "unixtime", "поле", "onsudo", "user"]
SWITCHES = ["check-sudo", "get-username-from-id", "get-groupname-from-id",
            "get-account-type-from-id", "get-account-type-from-name",
            "get-process-name-from-id", "get-parent-process-name-from-id"]
PROCESS_NAMES = {1: "init", 42: "bash", 7: "сервис"}
ADMINS = {"alice"}
USERS = {1000: "alice", 1001: "bob", 0: "root"}


class RecordingHost(syslogng.LogMessage):
    """Remembers every write and priority, as given."""

    def __init__(self):
        super().__init__()
        self.record = []

    def __setitem__(self, name, value):
        self.record.append((name, value, type(value)))
        super().__setitem__(name, value)

    def set_pri(self, pri):
        self.record.append(("pri", pri))
        super().set_pri(pri)


def random_value(rng):
    return rng.choice([rng.choice(VALUES), rng.randint(0, 9), None, True, ["a", 1], "\udcff"])


def random_switch(rng):
    roll = rng.random()
    if roll < 0.8:
        switch = {"key": rng.choice(KEYS + [""])}
        if rng.random() < 0.3:
            switch["enabled"] = rng.choice(["1", "0", 1])
        return switch
    if roll < 0.85:
        return "1"  # no mapping: fails where its key is read
    return rng.choice([{}, {"enabled": "1"}, [], 0])


def random_entry(rng):
    if rng.random() < 0.03:
        return rng.choice(["not a mapping", 5])
    entry = {}
    for key, choices in (("key", KEYS + ["", 5]), ("enabled", ["1", "0", 1]),
                         ("need-decode", ["1", "0"])):
        if rng.random() < 0.6:
            entry[key] = rng.choice(choices)
    return entry


def random_event(rng):
    event = {}
    if rng.random() < 0.8:
        event["message-type"] = rng.choice(TYPES)
    for key, choices in (("message-syslog-facility", [0, 4, 16, 16, 16, "16", None]),
                         ("message-syslog-priority", [3, 6, None])):
        if rng.random() < 0.6:
            event[key] = rng.choice(choices)
    roll = rng.random()
    if roll < 0.85:
        event["message-params"] = {rng.choice(["message_id", "name_en", "n", "заголовок",
                                               "enabled"]): random_value(rng)
                                   for _ in range(rng.randint(0, 4))}
        if rng.random() < 0.05:
            event["message-params"][5] = "number key"
    elif roll < 0.9:
        event["message-params"] = ["no", "mapping"]
    if rng.random() < 0.9:
        event["extend-message-params"] = {rng.choice(FIELDS): random_entry(rng)
                                          for _ in range(rng.randint(0, 4))}
    for switch in SWITCHES:
        if rng.random() < 0.35:
            event[switch] = random_switch(rng)
    return event


# Values of the keys whose values steer a step; any value for the others.
STEERING = {
    "ID": ["0", "7", "9", "1000", "-1", "\u00b2", "abc"],
    "PID": ["1", "42", "7", "99999", "12a"],
    ".auditd.msg.op": ["deleting user entries", "removing group from /etc/group", "adding user"],
    ".auditd.self.msg.op": ["removing group from /etc/group", "deleting user entries"],
}


def random_pairs(rng):
    keys = KEYS + [f"{prefix}{field}" for prefix in PREFIXES[:2] for field in ("time", "unixtime")]
    return {key: rng.choice(STEERING.get(key, VALUES)) for key in keys if rng.random() < 0.5}


def host_with(pairs):
    host = RecordingHost()
    for key, value in pairs.items():
        syslogng.LogMessage.__setitem__(host, key, value)
    return host


def parent_message():
    """A parent holding every field that a child may copy."""
    parent = ModVeltoLogMessage()
    for prefix in PREFIXES:
        for field in FIELDS + ["parent_procname", "procname", "group"]:
            parent[prefix + field] = f"parent {field}"
    parent["HOST"] = "parent-host"
    return parent


def outcome(run, host):
    """What a run left: its host writes, failure, counter and caches."""
    ModVeltoCommon._ModVeltoCommon__message_count = 100
    ModVeltoCommon.uid_to_username_mapping.clear()
    ModVeltoCommon.uid_to_username_mapping.update({0: "root", 7: "seven", 1000: "alice"})
    ModVeltoCommon.gid_to_group_name_mapping.clear()
    ModVeltoCommon.gid_to_group_name_mapping.update({0: "wheel", 9: "nine"})
    try:
        run()
        failure = None
    except Exception as error:
        failure = (type(error), str(error))
    def name(entry):
        return entry[0].decode() if isinstance(entry[0], bytes) else entry[0]

    fields = [entry for entry in host.record if name(entry) == FIELDS_PAIR]
    record = [entry for entry in host.record if name(entry) != FIELDS_PAIR]
    if fields:
        # The names the message carries cover every field the run wrote.
        [(_, names, _)] = fields
        assert {name(e) for e in record if name(e).startswith("MSG.")} <= set(json.loads(names))
    return (record, failure, ModVeltoCommon.get_message_count(),
            dict(ModVeltoCommon.uid_to_username_mapping),
            dict(ModVeltoCommon.gid_to_group_name_mapping))


@pytest.fixture
def system(monkeypatch):
    """A fixed clock, process table and account databases; the lookups made."""
    lookups = []

    def process_name(pid):
        lookups.append(pid)
        return PROCESS_NAMES.get(pid)

    def getpwuid(uid):
        if uid not in USERS:
            raise KeyError(uid)
        return SimpleNamespace(pw_name=USERS[uid])

    def getgrnam(name):
        if name != "velto-admin" or not ADMINS:
            raise KeyError(name)
        return SimpleNamespace(gr_name=name, gr_mem=sorted(ADMINS))

    monkeypatch.setattr(time, "time", lambda: NOW)
    monkeypatch.setattr(SystemGetter, "get_process_name", staticmethod(process_name))
    monkeypatch.setattr(pwd, "getpwuid", getpwuid)
    monkeypatch.setattr(grp, "getgrnam", getgrnam)
    return lookups


def test_a_plan_writes_what_the_former_pipeline_wrote(system):
    rng = random.Random(SEED)
    parent = parent_message()
    compared = failed = written = 0
    for _ in range(400):
        params = ModVeltoCommon.get_message_params(random_event(rng))
        plan = EventPlan(params)  # made once, run for every message below
        for _ in range(12):
            with_parent = parent if rng.random() < 0.25 else None
            pairs = random_pairs(rng)
            host, former_host = host_with(pairs), host_with(pairs)
            del system[:]
            former = outcome(lambda: FormerPipeline(ModVeltoLogMessage(former_host)).process(
                params, with_parent), former_host)
            former_lookups = list(system)
            del system[:]
            now = outcome(lambda: ModVeltoLogMessage(host).process_plan(plan, with_parent), host)
            assert now == former, (vars(params), with_parent is not None)
            assert system == former_lookups
            compared += 1
            failed += former[1] is not None
            written += len(former[0])
    # The events fail often enough, and write enough, to show both.
    assert compared == 4800 and 400 < failed < 2400 and written > 15000


@pytest.mark.parametrize("event, pairs, written, failure", [
    # The pairs before a failing extended field are written, then it fails.
    ({"message-params": {"a": "1"},
      "extend-message-params": {"f": {"key": "SRC"}, "g": "not a mapping", "h": {"key": "SRC"}}},
     {"SRC": "v"}, ["MSG.velto-syslog.a", "MSG.velto-syslog.f"], AttributeError),
    # A switch that is no mapping fails where its key is read...
    ({"check-sudo": "1"}, {}, ["pri", "MSG.velto-syslog.unique_id"], AttributeError),
    # ...and priorities that do not add up fail after the fields.
    ({"message-syslog-facility": "16", "message-syslog-priority": 6, "message-params": {"a": "1"}},
     {}, ["MSG.velto-syslog.a"], TypeError),
])
def test_a_setting_that_fails_fails_where_its_step_runs(system, event, pairs, written, failure):
    host = host_with(pairs)
    plan = EventPlan(ModVeltoCommon.get_message_params(event))
    with pytest.raises(failure):
        ModVeltoLogMessage(host).process_plan(plan)
    assert [entry[0] for entry in host.record] == written
