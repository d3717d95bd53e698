"""The event pipeline: prefix, parameters, priority and stamps."""
import json
import sys
import threading
import time

import pytest

from syslog_ng_mod_velto.common.event_fields import FIELDS_PAIR
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.tests.pipeline_helpers import WriteRecordingHost, message, processed


@pytest.mark.parametrize("message_type, prefix", [
    ("", "MSG.velto-syslog."), (None, "MSG.velto-syslog."), ("audit", "MSG.velto-audit."),
])
def test_prefix_follows_the_message_type(message_type, prefix):
    msg = processed({"message-type": message_type, "message-params": {"a": "1"}})
    written = [k for k in msg.msg.written if k.startswith("MSG.")]
    assert written and all(k.startswith(prefix) for k in written)
    assert msg[prefix + "a"] == "1"


def test_every_message_param_is_written_even_enabled():
    msg = processed({"message-params": {"enabled": "1", "name_en": "Title"}})
    assert (msg["MSG.velto-syslog.enabled"], msg["MSG.velto-syslog.name_en"]) == ("1", "Title")


def test_non_text_message_params_are_written_as_json_text():
    msg = processed({"message-params": {"n": 5, "f": 1.5, "yes": True, "no": False,
                                        "none": None, "list": ["a", 1], "text": "5"}})
    writes = dict(msg.msg.writes)
    # The message names its fields for the destinations: those it may write.
    names = json.loads(writes.pop(FIELDS_PAIR))
    assert writes == {
        "MSG.velto-syslog.n": "5", "MSG.velto-syslog.f": "1.5", "MSG.velto-syslog.yes": "true",
        "MSG.velto-syslog.no": "false", "MSG.velto-syslog.list": '["a", 1]',
        "MSG.velto-syslog.text": "5", "MSG.velto-syslog.unique_id": msg["MSG.velto-syslog.unique_id"]}
    assert names == ["MSG.velto-syslog." + name for name in (
        "n", "f", "yes", "no", "list", "text", "unixtime", "unique_id", "time")]


def test_extended_fields_enabled_rules_and_missing_key():
    msg = processed({"extend-message-params": {
        "off": {"key": "SRC", "enabled": "0"},
        "on_by_default": {"key": "SRC"},
        "number_one": {"key": "SRC", "enabled": 1},
        "no_key": {},
    }}, {"SRC": "value"})
    written = set(msg.msg.written)
    assert "MSG.velto-syslog.off" not in written and "MSG.velto-syslog.number_one" not in written
    assert msg["MSG.velto-syslog.on_by_default"] == "value"
    assert "MSG.velto-syslog.no_key" in written and msg["MSG.velto-syslog.no_key"] == ""


@pytest.mark.parametrize("hex_text, expected, stored_type", [
    ("610062", "a b", bytes), ("700031", "p 1", bytes), ("61 62", "ab", bytes),
    ("", "", bytes), ("61F", "61F", str), ("zz", "zz", str),
])
def test_hex_decoding_of_extended_fields(hex_text, expected, stored_type):
    msg = processed({"extend-message-params": {"f": {"key": "SRC", "need-decode": "1"}}},
                    {"SRC": hex_text})
    assert msg["MSG.velto-syslog.f"] == expected
    assert type(dict(msg.msg.writes)["MSG.velto-syslog.f"]) is stored_type


def test_parent_values_replace_derived_ones():
    event = {"message-type": "t", "extend-message-params": {
        "f": {"key": "SRC", "need-decode": "1"}, "absent": {"key": "SRC"}}}
    parent = processed(event, {"SRC": "6869"})
    assert parent["MSG.velto-t.f"] == "hi"
    parent["MSG.velto-t.absent"] = "parent-only"
    child = processed({**event, "extend-message-params": {**event["extend-message-params"],
                                                          "missing": {"key": "SRC"}}},
                      {"SRC": "zz"}, parent=parent)
    assert child["MSG.velto-t.f"] == "hi"  # copied, not decoded again
    assert child["MSG.velto-t.absent"] == "parent-only"
    assert child["MSG.velto-t.missing"] == ""


AUTH_NOTICE = 4 * 8 + 5


@pytest.mark.parametrize("event, pri, expected", [
    ({"message-syslog-facility": 0, "message-syslog-priority": 3}, None, ("kern", "err")),
    ({"message-syslog-facility": 16, "message-syslog-priority": 6}, None, ("local0", "info")),
    ({}, None, ("user", "notice")),
    ({}, AUTH_NOTICE, ("auth", "notice")),
    ({"message-syslog-priority": 4}, AUTH_NOTICE, ("auth", "warning")),
    ({"message-syslog-facility": 3}, AUTH_NOTICE, ("daemon", "notice")),
])
def test_priority_from_event_or_message(event, pri, expected):
    msg = message()
    if pri is not None:
        msg.set_pri(pri)
    msg.process(ModVeltoCommon.get_message_params(event))
    assert (msg["FACILITY"], msg["PRIORITY"]) == expected


def test_written_priority_names_are_ignored_and_unknown_facilities_propagate():
    # The host derives FACILITY and PRIORITY from the priority alone.
    msg = message({"FACILITY": "nonsense", "PRIORITY": "auth"})
    msg.process(ModVeltoCommon.get_message_params({"message-syslog-priority": 4}))
    assert (msg["FACILITY"], msg["PRIORITY"]) == ("user", "warning")
    beyond_the_names = message()
    beyond_the_names.set_pri(25 * 8)
    assert beyond_the_names["FACILITY"] == "19"
    with pytest.raises(ValueError):
        beyond_the_names.process(ModVeltoCommon.get_message_params({}))


UNIXTIME_FROM_T = {"extend-message-params": {"unixtime": {"key": "T"}}}


def test_unique_id_uses_event_time_and_counter():
    ModVeltoCommon._ModVeltoCommon__message_count = 7
    msg = processed(UNIXTIME_FROM_T, {"T": "12.5"})
    assert msg["MSG.velto-syslog.unique_id"] == "12.500:7"
    assert ModVeltoCommon.get_message_count() == 8


def test_unparsable_unixtime_keeps_id_and_counter():
    ModVeltoCommon._ModVeltoCommon__message_count = 3
    with pytest.raises(ValueError):
        processed(UNIXTIME_FROM_T, {"T": "soon"})
    assert ModVeltoCommon.get_message_count() == 3


def test_unique_id_without_unixtime_is_now():
    before = time.time()
    msg = processed({})
    stamp, count = msg["MSG.velto-syslog.unique_id"].split(":")
    assert before - 0.01 <= float(stamp) <= time.time() + 0.01 and count.isdecimal()


@pytest.mark.parametrize("entry, filled", [({"enabled": "1"}, True), ({}, False)])
def test_time_fills_take_the_host_stamps_and_need_enabled(entry, filled):
    event = {"extend-message-params": {"unixtime": {"key": "NONE", **entry},
                                       "time": {"key": "NONE", **entry}}}
    # Writes to the host's stamps are ignored, as the daemon does.
    msg = processed(event, {"R_UNIXTIME": "111", "R_ISODATE": ""})
    expected = (msg["R_UNIXTIME"], msg["R_ISODATE"]) if filled else ("", "")
    assert msg["R_UNIXTIME"] != "111" and msg["R_ISODATE"]
    assert (msg["MSG.velto-syslog.unixtime"], msg["MSG.velto-syslog.time"]) == expected


def test_time_fill_never_overwrites():
    event = {"extend-message-params": {"time": {"key": "GIVEN", "enabled": "1"}}}
    msg = processed(event, {"GIVEN": "kept"})
    assert msg["MSG.velto-syslog.time"] == "kept"


class NoStampsHost(WriteRecordingHost):
    """A host message without receive stamps, for the computed fills."""

    def __getitem__(self, name):
        return b"" if name in ("R_UNIXTIME", "R_ISODATE") else super().__getitem__(name)


@pytest.mark.parametrize("zone, unixtime, text", [
    ("Europe/Moscow", "1700000000", "2023-11-15T01:13:20+03:00"),
    # The offset of the event's instant, not the zone's present one.
    ("Europe/Moscow", "1400000000", "2014-05-13T20:53:20+04:00"),
    ("America/Caracas", "1400000000.5", "2014-05-13T12:23:20.500000-04:30"),
])
def test_computed_time_carries_the_local_offset_of_its_instant(local_zone, zone, unixtime,
                                                                text):
    local_zone(zone)
    event = {"extend-message-params": {"unixtime": {"key": "T"},
                                       "time": {"key": "NONE", "enabled": "1"}}}
    msg = ModVeltoLogMessage(NoStampsHost())
    msg["T"] = unixtime
    msg.process(ModVeltoCommon.get_message_params(event))
    assert msg["MSG.velto-syslog.time"] == text


def test_counter_is_consistent_across_threads():
    start = ModVeltoCommon.get_message_count()
    params = ModVeltoCommon.get_message_params({"message-params": {"a": "b"}})
    ids = [[] for _ in range(8)]

    def work(out):
        for _ in range(2000):
            msg = message()
            msg.process(params)
            out.append(msg["MSG.velto-syslog.unique_id"].split(":")[1])

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work, args=(out,)) for out in ids]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(old)
    numbers = [n for out in ids for n in out]
    assert len(set(numbers)) == 16000
    assert ModVeltoCommon.get_message_count() == start + 16000


def test_fields_with_any_text_reach_the_host_as_bytes_it_can_keep():
    event = {"message-type": "тип",
             "message-params": {"заголовок": "значение", "path": "/dev/\udcff", "plain": "v"},
             "extend-message-params": {"copied": {"key": "SOURCE"},
                                       "поле": {"key": "SOURCE"}}}
    msg = processed(event, {"SOURCE": b"/dev/\xfe" + "я".encode()})
    writes = dict(msg.msg.writes)
    prefix = "MSG.velto-тип.".encode()
    assert writes[prefix + "заголовок".encode()] == "значение".encode()
    assert writes[prefix + b"path"] == b"/dev/\xff"
    assert writes[prefix + b"plain"] == "v"
    # The source's value is read as text and written back with all its bytes.
    assert writes[prefix + b"copied"] == writes[prefix + "поле".encode()] == (
        b"/dev/\xfe" + "я".encode())
    assert all(isinstance(name, bytes) or name.isascii() for name in writes)
