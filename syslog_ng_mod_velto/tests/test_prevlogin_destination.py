"""The previous-login destination over a private /var/log: record texts,
rotation, refusals, whole rewrites and settings.

All scenarios run in one child inside the namespace runner; each test checks
its own scenarios of the shared outcome.
"""
import json
import os
import stat

import pytest

from syslog_ng_mod_velto.destinations.mod_velto_prevlogin_destination import (
    MSGTypeKey,
    ModVeltoPrevloginDestination,
)
from syslog_ng_mod_velto.tests.child_process import run_child
from tests.harness import is_root
from tests.harness.event_settings_tree import EventSettingsTree

NOW = 1700000100  # the destination's wall clock
T = 1700000050  # event time
PERIOD = 2592000
LOAD = "failed to load json"  # then the record file's name and the reason
FAIL = "failed to update previous-login record"
REFUSED = "REFUSED"  # can never be written: dropped at once
NOT_CONNECTED = "NOT_CONNECTED"  # the file system failed: the daemon keeps it and tries again
RECORD_MODE = oct(0o100400)


def kinds(errors):
    """The error records, each "failed to load json" one without its file and reason."""
    return [LOAD if error.startswith(LOAD + ": ") else error for error in errors]


def entry(first=NOW, prev=NOW, last=NOW, duration=0, success=0, fail=0, rotated=False, **extra):
    values = {"is_rotated": True} if rotated else {}
    values.update(first_entry_timestamp=first, previous_entry_timestamp=prev,
                  last_entry_timestamp=last, last_session_duration_seconds=duration,
                  auth_attempts={"success": success, "fail": fail})
    values.update(extra)
    return values


def ev(message_id, **fields):
    return {"message_id": message_id, "subj": "s0", "user": "bob", "uid": "1000",
            "unixtime": str(T), **fields}


def planted(record, user="bob", mode="0o644"):
    text = record if isinstance(record, str) else json.dumps(record)
    return {f"velto/login/{user}": {"text": text, "mode": mode}}


SUCCESS = ev("successed_authorization")
# id -> (scenario keys, send results, final record or None for no file, errors);
# a user's first login finds no record, which is no error.
RECORDS = {
    "first success": ({"steps": [SUCCESS]}, [True], {"s0": entry(last=T, success=1)}, []),
    "failure": ({"steps": [ev("failed_authorization")]}, [True], {"s0": entry(fail=1)}, []),
    "other ids": ({"steps": [ev("succeed_session_unlock"), ev("something_else")]}, [True, True],
                  {"s0": entry()}, []),
    "end_time first": ({"steps": [ev("successed_authorization", end_time=str(T + 5))]}, [True],
                       {"s0": entry(last=T + 5, success=1)}, []),
    "unixtime fraction cut": ({"steps": [ev("successed_authorization", unixtime="1700000000.75")]},
                              [True], {"s0": entry(last=1700000000, success=1)}, []),
    "no time: the clock": ({"steps": [ev("successed_authorization", unixtime="")]}, [True],
                           {"s0": entry(success=1)}, []),
    "end_time fraction": ({"steps": [ev("successed_authorization", end_time="1700000000.5")]},
                          [REFUSED], None, [FAIL]),
    "empty uid": ({"steps": [ev("successed_authorization", uid="")]}, [REFUSED], None, [FAIL]),
    "empty subj": ({"steps": [ev("successed_authorization", subj="")]}, [True],
                   {"no-mandatory-label": entry(last=T, success=1)}, []),
    "realm cut": ({"user": "user1", "steps": [ev("successed_authorization", user="user1@realm1")]},
                  [True], {"s0": entry(last=T, success=1)}, []),
    "longest name": ({"user": "y" * 255, "steps": [ev("successed_authorization", user="y" * 255)]},
                     [True], {"s0": entry(last=T, success=1)}, []),
    "context family": ({"steps": [{"family": "context", **ev("successed_authorization", subj="c0"),
                                   "MSG.velto-audit.subj": "a0", "MSG.velto-audit.uid": "x"}]},
                       [True], {"c0": entry(last=T, success=1)}, []),
    "audit family wins": ({"steps": [{**SUCCESS, "MSG.velto-context.subj": "c0",
                                      "MSG.velto-context.message_id": "failed_authorization"}]},
                          [True], {"s0": entry(last=T, success=1)}, []),
    "unparsable replaced": ({"plant": planted("not json{"), "steps": [SUCCESS]}, [True],
                            {"s0": entry(last=T, success=1)}, [LOAD]),
    "JSON list refused": ({"plant": planted("[1, 2]"), "steps": [SUCCESS]}, [REFUSED], "[1, 2]",
                          [FAIL]),
    "labels and unknown keys kept": (
        {"plant": planted({"other": {"k": "v"}, "s0": {
            "zz": 1, "first_entry_timestamp": T - 10, "previous_entry_timestamp": 5,
            "last_entry_timestamp": 6, "last_session_duration_seconds": 7,
            "auth_attempts": {"fail": 2, "success": 3}, "aa": ["/", "Ж"]}}),
         "steps": [SUCCESS]}, [True],
        {"other": {"k": "v"}, "s0": {
            "zz": 1, "first_entry_timestamp": T - 10, "previous_entry_timestamp": 6,
            "last_entry_timestamp": T, "last_session_duration_seconds": 7,
            "auth_attempts": {"fail": 2, "success": 4}, "aa": ["/", "Ж"]}}, []),
    "no rotation at exactly the period": (
        {"plant": planted({"s0": entry(first=T - PERIOD, last=T - 9, extra="kept")}),
         "steps": [SUCCESS]}, [True],
        {"s0": entry(first=T - PERIOD, prev=T - 9, last=T, success=1, extra="kept")}, []),
    "rotation one second later": (
        {"plant": planted({"s0": entry(first=T - PERIOD - 1, last=T - 9, extra="dropped")}),
         "steps": [SUCCESS]}, [True], {"s0": entry(rotated=True, last=T, success=1)}, []),
}
# A successful login at T, then the session's end at T + 500 with these starts.
SESSION_STARTS = {"": 500, "12a": 500, "0": 500, "²": 500, str(T + 100): 400, str(T + 600): -100}
for start, duration in SESSION_STARTS.items():
    RECORDS[f"session start {start!r}"] = (
        {"steps": [SUCCESS, ev("user_session", end_time=str(T + 500), start_time=start)]},
        [True, True], {"s0": entry(last=T, success=1, duration=duration)}, [])

D1_USERS = ["", "@realm", ".", "..", "../x", "a/b", "x" * 256, "Ж" * 128]
# Out of range, and texts that int() takes but that are no decimal number.
D6_UIDS = ["4294967296", "-1", "4294967295", "1_000", " 1000 ", "1000\n", "+1000",
           "\u0661\u0660\u0660\u0660", "\uff11\uff10\uff10\uff10"]
TEMPORARIES = {
    ".bob.0123456789ab.tmp": (61, False),  # a rewrite killed a minute ago
    ".long-name.00112233aabb.tmp": (3600, False),
    ".alice.a1b2c3d4e5f6.tmp": (30, True),  # a rewrite may still be under way
    ".bob.0123456789AB.tmp": (3600, True),  # not a name the store makes
    "notes.0123456789ab.tmp": (3600, True),
    ".bob.0123456789ab.tmp.keep": (3600, True),
}
SAFETY = {
    "names outside the store": {
        "plant": {"velto/x": {"text": "keep"}, "velto/login/a": {"text": "not a folder"}},
        "steps": [ev("successed_authorization", user=u) for u in D1_USERS]},
    "uids out of range": {"steps": [ev("successed_authorization", uid=u) for u in D6_UIDS]},
    "symlinked record": {
        "plant": {"outside": {"text": "secret", "mode": "0o640"},
                  "velto/login/bob": {"link": "/var/log/outside"}},
        "steps": [SUCCESS]},
    "stale temporaries": {
        "plant": {f"velto/login/{name}": {"text": "half", "age": age}
                  for name, (age, _) in TEMPORARIES.items()},
        "steps": [SUCCESS]},
    "full store": {"steps": ["small store", SUCCESS, "fill", ev("failed_authorization"), "free",
                             ev("failed_authorization")]},
}
# id -> ("rotation_period" or absence, period, construction errors)
SETTINGS = {
    "text": ("86400", 86400, []),
    "number": (86400, 86400, []),
    "fraction": (86400.9, 86400, []),
    "zero": (0, PERIOD, []),
    "empty": ("", PERIOD, []),
    "not a number": ("x", PERIOD, ["error extracting rotation period"]),
    "absent": (None, PERIOD, []),
    "no event": ("no event", PERIOD, ["error loading settings"]),
    "negative": (-1, -1, []),
}
LATER = NOW + 10  # after the clock: a negative period rotates even a new entry


def _tree(base, name, period):
    tree = EventSettingsTree(base / name / "event-settings")
    tree.add_group("session", "Sessions")
    if period == "no event":
        tree.add_event("session", "other-event", {"event-params": {}})
    else:
        params = {} if period is None else {"rotation_period": period}
        tree.add_event("session", "previous-login", {"event-params": params})
    return str(tree.root)


@pytest.fixture(scope="module")
def outcome(tmp_path_factory):
    if not is_root():
        pytest.skip("needs root (mount namespace)")
    base = tmp_path_factory.mktemp("prevlogin")
    default = _tree(base, "default", None)
    scenarios = [{"id": i, "tree": default, **keys} for i, (keys, *_) in RECORDS.items()]
    scenarios += [{"id": i, "tree": default, **keys} for i, keys in SAFETY.items()]
    steps = [ev("successed_authorization", unixtime=str(LATER))] * 2
    scenarios += [{"id": "settings " + i, "tree": _tree(base, i, period), "steps": steps}
                  for i, (period, *_) in SETTINGS.items()]
    plan = {"now": NOW, "scenarios": scenarios}
    plan_file = base / "plan.json"
    plan_file.write_text(json.dumps(plan))
    code = ("from syslog_ng_mod_velto.tests.prevlogin_child import run\n"
            f"report(run(json.loads(open({str(plan_file)!r}).read()), ERRORS))\n")
    return run_child(code, ns={"tmpfs": ["/var/log"]}, timeout=120)["value"]


def _stat(result, user="bob"):
    return result["after"].get(f"velto/login/{user}")


@pytest.mark.ns
@pytest.mark.parametrize("scenario", RECORDS.keys())
def test_record_after_events(outcome, scenario):
    keys, results, record, errors = RECORDS[scenario]
    result = outcome[scenario]
    assert result["results"] == results
    assert kinds(result["errors"]) == errors
    user = keys.get("user", "bob")
    if record is None:
        assert _stat(result, user) is None
    elif isinstance(record, str):
        assert result["after"] == result["before"]
    else:
        text = json.dumps(record)
        assert text.isascii() and "\\/" not in text
        assert _stat(result, user) == [RECORD_MODE, 1000, 0, text]
        assert list(result["after"]) == ["velto", "velto/login", f"velto/login/{user}"]


@pytest.mark.ns
def test_names_outside_the_store_are_refused_and_nothing_is_touched(outcome):
    result = outcome["names outside the store"]
    assert result["results"] == [REFUSED] * len(D1_USERS)
    assert result["errors"] == [FAIL] * len(D1_USERS)
    assert result["after"] == result["before"]


@pytest.mark.ns
def test_uids_that_are_no_decimal_number_in_range_write_nothing(outcome):
    result = outcome["uids out of range"]
    assert result["results"] == [REFUSED] * len(D6_UIDS)
    assert result["errors"] == [FAIL] * len(D6_UIDS)
    assert result["after"] == result["before"]


@pytest.mark.ns
def test_a_symlinked_record_is_replaced_and_its_target_untouched(outcome):
    result = outcome["symlinked record"]
    assert result["results"] == [True]
    assert kinds(result["errors"]) == [LOAD]
    assert result["after"]["outside"] == result["before"]["outside"] == [
        oct(0o100640), 0, 0, "secret"]
    assert _stat(result) == [RECORD_MODE, 1000, 0,
                             json.dumps({"s0": entry(last=T, success=1)})]


@pytest.mark.ns
def test_a_rewrite_removes_the_stale_temporaries_of_the_store(outcome):
    result = outcome["stale temporaries"]
    assert result["results"] == [True]
    kept = sorted(name for name, (_, keep) in TEMPORARIES.items() if keep)
    assert result["stores"] == [sorted(kept + ["bob"])]
    for name in kept:
        assert result["after"][f"velto/login/{name}"] == result["before"][f"velto/login/{name}"]


@pytest.mark.ns
def test_a_full_store_keeps_the_old_record_and_the_history_goes_on(outcome):
    result = outcome["full store"]
    assert result["results"] == [True, NOT_CONNECTED, True]
    first, failed, last = result["texts"]
    assert failed == first == json.dumps({"s0": entry(last=T, success=1)})
    assert result["stores"][1] == [".filler", "bob"]
    assert last == json.dumps({"s0": entry(last=T, success=1, fail=1)})
    # One line with its reason: it may fail at every try.
    assert result["errors"] == [f"{FAIL}: OSError: [Errno 28] No space left on device"]


@pytest.mark.ns
@pytest.mark.parametrize("name", SETTINGS.keys())
def test_rotation_period_from_the_settings(outcome, name):
    _, period, errors = SETTINGS[name]
    result = outcome["settings " + name]
    assert result["period"] == period
    assert result["construction errors"] == errors
    assert result["results"] == [True, True]
    rotated = period < 0
    expected = entry(rotated=rotated, last=LATER, prev=NOW if rotated else LATER,
                     success=1 if rotated else 2)
    assert json.loads(result["texts"][-1]) == {"s0": expected}


def test_key_family_members_and_constants():
    assert list(MSGTypeKey) == [MSGTypeKey.EVENT_CONTEXT_KEY, MSGTypeKey.EVENT_AUDIT_KEY]
    assert f"{MSGTypeKey.EVENT_AUDIT_KEY}.uid" == "MSG.velto-audit.uid"
    cls = ModVeltoPrevloginDestination
    assert cls._ModVeltoPrevloginDestination__login_info_dir == "/var/log/velto/login"
    assert cls._ModVeltoPrevloginDestination__event_id == "previous-login"
    assert cls._ModVeltoPrevloginDestination__default_rotation_period_sec == PERIOD


def test_a_file_in_place_of_the_store_fails_construction(tmp_path, monkeypatch):
    blocker = tmp_path / "login"
    blocker.write_text("")
    monkeypatch.setattr(ModVeltoPrevloginDestination,
                        "_ModVeltoPrevloginDestination__login_info_dir", str(blocker))
    with pytest.raises(FileExistsError):
        ModVeltoPrevloginDestination({})


@pytest.mark.parametrize("umask", [0o000, 0o077])
def test_the_folders_made_for_the_store_are_0755_whatever_the_umask(tmp_path, monkeypatch, umask):
    store = tmp_path / "log" / "velto" / "login"
    monkeypatch.setattr(ModVeltoPrevloginDestination,
                        "_ModVeltoPrevloginDestination__login_info_dir", str(store))
    saved = os.umask(umask)
    try:
        ModVeltoPrevloginDestination({})
    finally:
        os.umask(saved)
    assert [stat.S_IMODE(folder.stat().st_mode) for folder in (store.parent.parent, store.parent, store)] \
        == [0o755] * 3
