"""Per-event message parameters built from an event's settings."""
import pytest

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon

SWITCHES = ("check_sudo", "need_username", "need_groupname", "need_account_type_from_id",
            "need_account_type_from_name", "need_process_name_from_id",
            "need_parent_process_name_from_id")


def constructor_values(params):
    return (params.type, params.syslog_facility, params.syslog_priority, params.message_params,
            params.extend_message_params, *[getattr(params, s) for s in SWITCHES])


@pytest.mark.parametrize("event", [None, {}])
def test_empty_event_gives_constructor_values(event):
    params = ModVeltoCommon.get_message_params(event)
    assert constructor_values(params) == ("", None, None, {}, {}, *[""] * 7)


def test_type_only_gives_empty_mappings_for_switches():
    params = ModVeltoCommon.get_message_params({"message-type": "audit"})
    assert constructor_values(params) == ("audit", None, None, {}, {}, *[{}] * 7)


SUDO = {"key": ".auditd.uid"}


@pytest.mark.parametrize("value, expected", [
    ({**SUDO, "enabled": "1"}, "same"),
    ({**SUDO}, "same"),
    ({**SUDO, "enabled": "0"}, {}),
    ({**SUDO, "enabled": 1}, {}),
    ({**SUDO, "enabled": None}, {}),
    ("1", "1"),
])
def test_switch_enabled_rules(value, expected):
    params = ModVeltoCommon.get_message_params({"check-sudo": value})
    if expected == "same":
        assert params.check_sudo is value
    else:
        assert params.check_sudo == expected


@pytest.mark.parametrize("event, attribute, expected", [
    ({"message-params": {"a": "b", "enabled": "0"}}, "message_params", {}),
    ({"message-syslog-facility": 4}, "syslog_facility", 4),
    ({"message-syslog-facility": {"enabled": "0"}}, "syslog_facility", None),
    ({"message-syslog-priority": 0}, "syslog_priority", 0),
])
def test_disabled_sections_fall_back_to_defaults(event, attribute, expected):
    assert getattr(ModVeltoCommon.get_message_params(event), attribute) == expected


def test_defaults_are_not_shared_and_settings_mappings_are():
    first = ModVeltoCommon.get_message_params({"message-type": "a"})
    second = ModVeltoCommon.get_message_params({"message-type": "b"})
    first.message_params["x"] = "1"
    first.need_username["key"] = "k"
    assert second.message_params == {} and second.need_username == {}
    settings = {"message-params": {"a": "1"}}
    params = ModVeltoCommon.get_message_params(settings)
    settings["message-params"]["b"] = "2"
    assert params.message_params == {"a": "1", "b": "2"}


def test_from_event_on_a_subclass_and_bad_events():
    class Sub(ModVeltoCommon.MessageParams):
        pass

    assert type(Sub.from_event({"message-type": "x"})) is Sub
    with pytest.raises(AttributeError):
        ModVeltoCommon.get_message_params(["not", "a", "mapping"])
