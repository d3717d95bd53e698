"""Identity and process enrichment steps of the event pipeline."""
import grp
import pwd
from types import SimpleNamespace

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.tests.pipeline_helpers import processed
from syslog_ng_mod_velto.tests.process_helpers import started

P = "MSG.velto-syslog."


def test_proctitle_tabs_become_blanks_without_any_switch():
    msg = processed({}, {".auditd.proctitle": "ls\t-l\t/tmp"})
    assert msg[".auditd.proctitle"] == "ls -l /tmp"
    empty = processed({}, {".auditd.proctitle": ""})
    assert ".auditd.proctitle" not in empty.msg.written


@pytest.mark.parametrize("value, expected", [("0", "true"), ("00", "false"),
                                             ("root", "false"), (None, "false")])
def test_sudo_status(value, expected):
    pairs = {} if value is None else {"UID": value}
    assert processed({"check-sudo": {"key": "UID"}}, pairs)[P + "onsudo"] == expected


def test_sudo_switch_off_writes_nothing():
    msg = processed({"check-sudo": {"key": "UID", "enabled": "0"}}, {"UID": "0"})
    assert P + "onsudo" not in msg.msg.written


@pytest.fixture
def caches():
    ModVeltoCommon.uid_to_username_mapping.clear()
    ModVeltoCommon.uid_to_username_mapping.update({0: "cached-root", 7: "seven"})
    ModVeltoCommon.gid_to_group_name_mapping.clear()
    ModVeltoCommon.gid_to_group_name_mapping.update({0: "cached-wheel", 9: "nine"})


USER = {"get-username-from-id": {"key": "ID"}}
GROUP = {"get-groupname-from-id": {"key": "ID"}}


@pytest.mark.parametrize("event, field", [(USER, "user"), (GROUP, "group")])
@pytest.mark.parametrize("id_text, named", [("0", True), ("-1", False), ("abc", False),
                                            ("99999", False), ("\u00b2", False), ("", False)])
def test_names_from_the_caches(caches, event, field, id_text, named):
    msg = processed(event, {"ID": id_text})
    expected = {"user": "cached-root", "group": "cached-wheel"}[field] if named else None
    assert (msg[P + field] if P + field in msg.msg.written else None) == expected


@pytest.mark.parametrize("event, field, cache, op_key, op_text, removes", [
    (USER, "user", "uid_to_username_mapping", ".auditd.msg.op", "deleting user entries", True),
    (USER, "user", "uid_to_username_mapping", ".auditd.msg.op", "adding user", False),
    (GROUP, "group", "gid_to_group_name_mapping", ".auditd.self.msg.op",
     "removing group from /etc/group", True),
    (GROUP, "group", "gid_to_group_name_mapping", ".auditd.msg.op",
     "removing group from /etc/group", False),
])
def test_removal_reports_drop_the_cache_entry_after_use(caches, event, field, cache, op_key,
                                                        op_text, removes):
    first = processed(event, {"ID": "7" if field == "user" else "9", op_key: op_text})
    assert first[P + field] in ("seven", "nine")
    assert (int(first["ID"]) not in getattr(ModVeltoCommon, cache)) == removes
    later = processed(event, {"ID": first["ID"]})
    assert (P + field in later.msg.written) == (not removes)


def test_removing_an_entry_that_vanished_raises_nothing(monkeypatch):
    class Vanishing(dict):
        def get(self, key, default=None):
            return "ghost"

    monkeypatch.setattr(ModVeltoCommon, "uid_to_username_mapping", Vanishing())
    msg = processed(USER, {"ID": "5", ".auditd.msg.op": "deleting user entries"})
    assert msg[P + "user"] == "ghost"


def fake_group_database(monkeypatch, admins):
    groups = [SimpleNamespace(gr_name="other", gr_mem=["alice"])]
    if admins is not None:
        groups.append(SimpleNamespace(gr_name="velto-admin", gr_mem=admins))
    users = {1000: "alice", 1001: "bob"}

    def getpwuid(uid):
        if uid not in users:
            raise KeyError(uid)
        return SimpleNamespace(pw_name=users[uid])

    def getgrnam(name):
        for group in groups:
            if group.gr_name == name:
                return group
        raise KeyError(name)

    monkeypatch.setattr(grp, "getgrall", lambda: groups)
    monkeypatch.setattr(grp, "getgrnam", getgrnam)
    monkeypatch.setattr(pwd, "getpwuid", getpwuid)


BY_ID = {"get-account-type-from-id": {"key": "UID"}}
BY_NAME = {"get-account-type-from-name": {"key": "NAME"}}


@pytest.mark.parametrize("admins, event, pairs, expected", [
    (None, BY_NAME, {"NAME": "alice"}, "user"),
    ([], BY_ID, {"UID": "1000"}, "user"),
    (["alice"], BY_NAME, {"NAME": "alice"}, "admin"),
    (["alice"], BY_NAME, {"NAME": "Alice"}, "user"),
    (["alice"], BY_ID, {"UID": "1000"}, "admin"),
    (["alice"], BY_ID, {"UID": " 1001 "}, "user"),
    (["alice"], BY_ID, {"UID": "4242"}, None),
    (["alice"], BY_ID, {"UID": "x"}, None),
    (["alice"], {**BY_ID, **BY_NAME}, {"UID": "4242", "NAME": "alice"}, "admin"),
    (["alice"], {**BY_ID, **BY_NAME}, {"UID": "1000", "NAME": "bob"}, "user"),
])
def test_account_type(monkeypatch, admins, event, pairs, expected):
    fake_group_database(monkeypatch, admins)
    msg = processed(event, pairs)
    written = P + "account_type" in msg.msg.written
    assert (msg[P + "account_type"] if written else None) == expected


def test_account_type_ignores_the_parent(monkeypatch):
    fake_group_database(monkeypatch, ["alice"])
    parent = processed(BY_NAME, {"NAME": "alice"})
    assert parent[P + "account_type"] == "admin"
    assert processed(BY_NAME, {}, parent=parent)[P + "account_type"] == "user"


def test_parent_copies_per_switch_and_host_always(caches, monkeypatch):
    fake_group_database(monkeypatch, ["alice"])
    switches = {"check-sudo": {"key": "UID"}, **USER, **GROUP,
                "get-process-name-from-id": {"key": "PID"},
                "get-parent-process-name-from-id": {"key": "PPID"}}
    parent = processed(switches, {"UID": "0", "ID": "0", "PID": "1", "PPID": "1",
                                  "HOST": "parent-host"})
    child = processed(switches, {"UID": "5", "ID": "7"}, parent=parent)
    for field in ("onsudo", "user", "group", "procname", "parent_procname"):
        assert child[P + field] == parent[P + field]
    assert child["HOST"] == "parent-host"
    bare = processed({}, {"HOST": "own"}, parent=parent)
    assert bare["HOST"] == "parent-host"
    assert not any(k.startswith(P + f) for k in bare.msg.written
                   for f in ("onsudo", "user", "group", "procname"))


def test_process_names(monkeypatch):
    child = started(["sleep", "30"])
    try:
        msg = processed({"get-process-name-from-id": {"key": "PID"},
                         "get-parent-process-name-from-id": {"key": "PPID"}},
                        {"PID": str(child.pid), "PPID": "1"})
        assert msg[P + "procname"] == "sleep"
        assert msg[P + "parent_procname"] == SystemGetter.get_process_name(1)
    finally:
        child.kill()
        child.wait()
    ended = processed({"get-process-name-from-id": {"key": "PID"}}, {"PID": str(child.pid)})
    assert P + "procname" in ended.msg.written and ended[P + "procname"] == ""
    looked_up = []
    monkeypatch.setattr(SystemGetter, "get_process_name",
                        staticmethod(lambda pid: looked_up.append(pid)))
    no_id = processed({"get-process-name-from-id": {"key": "PID"}}, {"PID": "12a"})
    assert no_id[P + "procname"] == "" and P + "procname" in no_id.msg.written
    assert looked_up == []
