"""Event groups of ModVeltoEvents and the singleton decorator."""
import logging
import re

import pytest

from syslog_ng_mod_velto.common.mod_velto_decorators import singleton
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents


@pytest.fixture
def feed(monkeypatch):
    """Feeds a settings collection; counts the loads."""
    loads = []

    def use(collection):
        def load():
            loads.append(1)
            if isinstance(collection, Exception):
                raise collection
            return collection
        monkeypatch.setattr(ModVeltoEvents, "load_settings", staticmethod(load))
        return loads
    return use


COLLECTION = {
    "z-exec": {"enabled": "1", "message-type": "audit", "message-group-values": ["SYSCALL"]},
    "a-exec": {"enabled": "1", "message-type": "audit",
               "message-group-values": ["SYSCALL", "EXECVE", 5],
               "filter-regular-expressions": {"comm": "^ba"},
               "exclude-regular-expressions": {"exe": "sh$"}},
    "off": {"enabled": "0", "message-type": "audit", "message-group-values": ["SYSCALL"]},
    "mine": {"enabled": "1", "message-group-values": ["mine"]},
    "broken": {"enabled": "1", "message-type": "audit", "message-group-values": ["SYSCALL"],
               "filter-regular-expressions": {"comm": "(unclosed"}},
}


def test_grouping_order_defaults_and_compiled_patterns(feed, caplog):
    loads = feed(COLLECTION)
    events = ModVeltoEvents()
    assert loads == []  # no I/O in the constructor
    audit = events.get_event_groups("audit")
    assert [e["message-group-values"][0] for e in audit.get("SYSCALL")] == ["SYSCALL", "SYSCALL"]
    assert [e is COLLECTION["a-exec"] for e in audit.get("SYSCALL")] == [False, False]
    first = audit.get("SYSCALL")[0]
    assert isinstance(first["filter-regular-expressions"]["comm"], re.Pattern)
    assert first["exclude-regular-expressions"]["exe"].match("bash") is None
    assert audit.get("EXECVE") == [first]
    assert audit.get("5") is None
    assert events.get_event_groups("custom").get("mine")[0]["enabled"] == "1"
    assert not events.get_event_groups("nothing")
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert len(errors) == 1 and "broken" in errors[0].getMessage()
    events.get_event_groups("audit")
    assert loads == [1]  # kept for the instance's life
    ModVeltoEvents().get_event_groups("audit")
    assert loads == [1, 1]  # a new instance reads afresh


def test_a_failed_load_gives_one_record_and_no_groups(feed, caplog):
    feed(OSError("tree unreadable"))
    events = ModVeltoEvents()
    assert not events.get_event_groups("audit") and not events.get_event_groups("custom")
    assert [r.getMessage() for r in caplog.records] == ["failed to load event settings"]


@pytest.mark.parametrize("lookup, name, code", [
    ("syslog_facility", "kern", 0), ("syslog_facility", "user", 1),
    ("syslog_facility", "local0", 16), ("syslog_facility", "local7", 23),
    ("syslog_facility", "solaris-cron", 15),
    ("syslog_severity", "emerg", 0), ("syslog_severity", "err", 3),
    ("syslog_severity", "notice", 5), ("syslog_severity", "debug", 7),
])
def test_facility_and_severity_codes(lookup, name, code):
    assert getattr(ModVeltoEvents(), lookup)(name) == code


@pytest.mark.parametrize("lookup, name", [("syslog_facility", "error"),
                                          ("syslog_severity", "local0"),
                                          ("syslog_severity", "")])
def test_unknown_names_raise_value_error(lookup, name):
    with pytest.raises(ValueError):
        getattr(ModVeltoEvents(), lookup)(name)


def test_singleton_one_instance_per_class_and_options():
    @singleton
    class Journal:
        def __init__(self, options=None):
            self.options = options

    try:
        assert Journal() is Journal()
        a = Journal({"log": "/a", "nested": {"x": [1, 2]}})
        assert a is Journal({"nested": {"x": [1, 2]}, "log": "/a"})
        assert a is not Journal({"log": "/b"})
        assert Journal.__wrapped__.__name__ == "Journal"
        first = Journal()
        Journal.reset()
        assert Journal() is not first
    finally:
        Journal.reset()
