"""The basic event parser."""
import pytest
import syslogng

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser
from syslog_ng_mod_velto.tests.pipeline_helpers import WriteRecordingHost

OPTIONS = {"message_type": "audit", "message_group_key": ".auditd.type"}


def event(number, **extra):
    return {"message-type": "audit", "message-group-values": ["SYSCALL"],
            "message-params": {"message_id": f"event{number}"},
            "extend-message-params": {"comm": {"key": ".auditd.comm"}},
            "check-sudo": {"key": ".auditd.uid"}, **extra}


@pytest.fixture
def settings(monkeypatch):
    """Feeds the parser's event settings; returns the calls of get_event_groups."""
    calls = []
    original = ModVeltoEvents.get_event_groups

    def spy(self, message_type):
        calls.append(message_type)
        return original(self, message_type)

    monkeypatch.setattr(ModVeltoEvents, "get_event_groups", spy)

    def use(collection):
        monkeypatch.setattr(ModVeltoEvents, "load_settings", staticmethod(lambda: collection))
        return calls
    return use


def parser_with(options):
    parser = ModVeltoBasicParser(options)
    parser.enqueued = []
    parser.enqueue_message = parser.enqueued.append
    return parser


def syscall(**pairs):
    return ModVeltoLogMessage.from_dict({".auditd.type": "SYSCALL", ".auditd.comm": "bash",
                                         ".auditd.uid": "0", **pairs})


@pytest.mark.parametrize("options", [
    {}, {"message_type": "", "message_group_key": ".auditd.type"},
    {"message_type": "audit"}, {"message_type": "audit", "message_group_key": ""},
])
def test_missing_options_answer_false_without_asking_for_groups(settings, options):
    calls = settings({"a": event(1)})
    assert parser_with(options).parse(syscall()) is False
    assert calls == []


@pytest.mark.parametrize("collection, pairs", [
    ({"a": event(1, **{"message-type": "other"})}, {}),
    ({"a": event(1)}, {".auditd.type": "EXECVE"}),
    ({"a": event(1, **{"filter-values": {".auditd.comm": "sshd"}}),
      "b": event(2, **{"exclude-values": {".auditd.comm": "bash"}})}, {}),
    ({"a": event(1, **{"message-params": {}}),
      "b": event(2, **{"message-params": {"x": "y", "enabled": "0"}})}, {}),
])
def test_nothing_applicable_answers_false_and_leaves_the_message(settings, collection, pairs):
    settings(collection)
    msg = syscall(**pairs)
    before = {k: msg[k] for k in msg.keys()}
    parser = parser_with(OPTIONS)
    assert parser.parse(msg) is False
    assert {k: msg[k] for k in msg.keys()} == before and parser.enqueued == []


def test_one_event_processes_the_message_only(settings):
    settings({"a": event(1)})
    parser = parser_with(OPTIONS)
    msg = syscall()
    assert parser.parse(msg) is True
    assert msg["MSG.velto-audit.message_id"] == "event1"
    assert parser.enqueued == []


def test_further_events_go_to_new_messages_in_order(settings):
    settings({"a": event(1), "b": event(2, **{"filter-values": {".auditd.comm": "sshd"}}),
              "c": event(3), "d": event(4)})
    ModVeltoCommon._ModVeltoCommon__message_count = 0
    parser = parser_with(OPTIONS)
    msg = syscall(HOST="origin")
    assert parser.parse(msg) is True
    further = [ModVeltoLogMessage(m) for m in parser.enqueued]
    assert [m["MSG.velto-audit.message_id"] for m in [msg, *further]] == ["event1", "event3",
                                                                          "event4"]
    assert [m["MSG.velto-audit.unique_id"].split(":")[1] for m in [msg, *further]] == ["0", "1", "2"]
    for new in further:
        assert (new["MSG.velto-audit.comm"], new["MSG.velto-audit.onsudo"], new["HOST"]) == (
            "bash", "true", "origin")
        assert new[".auditd.comm"] == ""  # raw fields are not copied


def test_failure_in_a_later_event_keeps_what_was_done(settings):
    broken = event(3, **{"extend-message-params": {"comm": "not a mapping"}})
    settings({"a": event(1), "b": event(2), "c": broken})
    parser = parser_with(OPTIONS)
    msg = syscall()
    with pytest.raises(AttributeError):
        parser.parse(msg)
    assert msg["MSG.velto-audit.message_id"] == "event1"
    assert [ModVeltoLogMessage(m)["MSG.velto-audit.message_id"] for m in parser.enqueued] == [
        "event2"]


def test_non_mapping_filter_setting_leaves_parse(settings):
    settings({"a": event(1, **{"filter-values": [".auditd.comm"]})})
    with pytest.raises(AttributeError):
        parser_with(OPTIONS).parse(syscall())


def test_options_are_read_per_message_and_deinit(settings):
    settings({"a": event(1)})
    options = {}
    parser = parser_with(options)
    assert parser.parse(syscall()) is False
    options.update(OPTIONS)
    assert parser.parse(syscall()) is True
    assert parser.deinit() is True and ModVeltoBasicParser({}).deinit() is True


class CountingHost(WriteRecordingHost):
    def __init__(self):
        super().__init__()
        self.reads = []

    def __getitem__(self, name):
        self.reads.append(name)
        return super().__getitem__(name)


def test_matching_reads_each_key_once_and_builds_parameters_once_per_event(settings,
                                                                          monkeypatch):
    settings({f"e{n}": event(n, **{"filter-values": {".auditd.key": f"k{n % 2}"},
                                   "exclude-values": {".auditd.key": "never"}})
              for n in range(4)})
    built = []
    original = ModVeltoCommon.get_message_params
    monkeypatch.setattr(ModVeltoCommon, "get_message_params",
                        lambda event: built.append(event) or original(event))
    parser = parser_with(OPTIONS)
    for _ in range(3):
        host = CountingHost()
        for key, value in {".auditd.type": "SYSCALL", ".auditd.key": "k1"}.items():
            syslogng.LogMessage.__setitem__(host, key, value)
        msg = ModVeltoLogMessage(host)
        assert parser.parse(msg) is True
        assert host.reads.count(".auditd.key") == 1
        assert msg["MSG.velto-audit.message_id"] == "event1"
        assert [m["MSG.velto-audit.message_id"] for m in parser.enqueued[-1:]] == [b"event3"]
    assert [e["message-params"]["message_id"] for e in built] == ["event1", "event3"]
