"""The periodic resource-source base: finding the event, period, repetition
interval and trigger process, the survey loop and posting."""
import time

import pytest

from syslog_ng_mod_velto.sources import mod_velto_resources_source as base_module
from syslog_ng_mod_velto.sources.mod_velto_resources_source import ModVeltoResourcesSource
from syslog_ng_mod_velto.tests.source_helpers import (
    SOURCE_OPTIONS, host, patch_clock, posted_fields, resource_event)

DISABLED = {"enabled": "0"}


def build(event_settings, collection, options=SOURCE_OPTIONS, cls=ModVeltoResourcesSource):
    event_settings(collection)
    return cls(dict(options), host())


@pytest.mark.parametrize("options, collection, params, message_type", [
    ({}, {"e": resource_event({"enabled": "1"})}, DISABLED, ""),
    ({"source_type": "other", "source_subgroup": "disk"},
     {"e": resource_event({"enabled": "1"})}, DISABLED, ""),
    ({"source_type": "resources"}, {"e": resource_event({"enabled": "1"})}, DISABLED, ""),
    ({"source_type": "resources", "source_subgroup": "quota"},
     {"e": resource_event({"enabled": "1"})}, DISABLED, ""),
    # the last event of the subgroup decides, even without parameters
    (SOURCE_OPTIONS, {"a": resource_event({"enabled": "1"}), "b": resource_event()},
     DISABLED, "resources"),
    (SOURCE_OPTIONS, {"a": resource_event({"x": "1"})}, {"x": "1"}, "resources"),
], ids=["no-type", "type-without-groups", "no-subgroup", "unknown-subgroup",
        "last-without-params", "params"])
def test_the_event_is_found_by_type_and_subgroup(event_settings, options, collection, params,
                                                  message_type):
    source = build(event_settings, collection, options)
    assert source._event_params == params
    assert source._message_params.type == message_type
    assert source._survey_frequency_sec == 5.0
    assert source._notification_interval_sec == 0


@pytest.mark.parametrize("value, period", [
    (None, 5.0), ("60", 5.0), (60, 5.0), ("2", 2.0), ("0", 0.0), (-1, -1.0),
])
def test_survey_period_is_capped_at_five_seconds(event_settings, value, period):
    params = {} if value is None else {"survey_frequency_sec": value}
    source = build(event_settings, {"e": resource_event(params)})
    assert source._survey_frequency_sec == period


@pytest.mark.parametrize("repetition, interval", [
    (None, 0),
    ({"interval": "10"}, 0),
    ({"enabled": "0", "interval": "10"}, 0),
    ({"enabled": 1, "interval": "10"}, 0),
    ({"enabled": "1"}, 0),
    ({"enabled": "1", "interval": ""}, 0),
    ({"enabled": "1", "interval": 0}, 0),
    ({"enabled": "1", "interval": "0"}, 0.0),
    ({"enabled": "1", "interval": "10"}, 10.0),
    ({"enabled": "1", "interval": "3600"}, 30.0),
    ({"enabled": "1", "interval": -5}, -5.0),
])
def test_repetition_interval_is_capped_at_thirty_seconds(event_settings, repetition, interval):
    params = {} if repetition is None else {"notification_repetition": repetition}
    source = build(event_settings, {"e": resource_event(params)})
    assert source._notification_interval_sec == interval
    assert type(source._notification_interval_sec) is type(interval)


@pytest.mark.parametrize("params", [
    {"survey_frequency_sec": "abc"},
    {"notification_repetition": {"enabled": "1", "interval": "soon"}},
])
def test_unconvertible_numbers_fail_construction(event_settings, params):
    with pytest.raises(ValueError):
        build(event_settings, {"e": resource_event(params)})


@pytest.mark.parametrize("notify, trigger", [
    (None, None),
    ({"trigger_process": "X"}, "X"),
    ({"enabled": "1", "trigger_process": "X"}, "X"),
    ({"enabled": "0", "trigger_process": "X"}, None),
    ({"enabled": "1"}, None),
])
def test_trigger_process(event_settings, notify, trigger):
    params = {} if notify is None else {"notify_after_start": notify}
    source = build(event_settings, {"e": resource_event(params)})
    assert source._get_trigger_process() == trigger


class CountingSource(ModVeltoResourcesSource):
    def __init__(self, options, log_source):
        super().__init__(options, log_source)
        self.calls = []
        self.poll_error = None

    def poll(self):
        self.calls.append("poll")
        if self.poll_error:
            raise self.poll_error

    def repeat_message(self):
        self.calls.append("repeat")


@pytest.fixture
def clock(monkeypatch):
    return patch_clock(monkeypatch, base_module)


def loop_source(event_settings, clock, params, cycles):
    """A counting source whose loop stops itself during its `cycles`-th sleep."""
    source = build(event_settings, {"e": resource_event(params)}, cls=CountingSource)

    def stop_after(_):
        if len(clock.sleeps) == cycles:
            source.request_exit()
    clock.on_sleep = stop_after
    return source


@pytest.mark.parametrize("params, calls", [
    ({"enabled": "0"}, []),
    ({}, []),
    ({"enabled": 1}, []),
    ({"survey_frequency_sec": 5}, ["poll"] * 3),
    ({"notification_repetition": {"enabled": "1", "interval": "10"}}, ["poll", "repeat"] * 3),
    ({"notification_repetition": {"enabled": "1", "interval": -5}}, ["poll"] * 3),
], ids=["disabled", "empty-params", "enabled-as-number", "enabled-by-default", "repetition", "negative-interval"])
def test_loop_polls_once_per_cycle_until_a_stop_during_the_sleep(event_settings, clock, params,
                                                                 calls):
    source = loop_source(event_settings, clock, params, cycles=3)
    source.run()
    assert source.calls == calls
    assert clock.sleeps == [5.0] * (len(calls) and 3)


@pytest.mark.parametrize("value, sleep", [
    ("nan", 0), (float("nan"), 0), ("-inf", 0), ("inf", 5.0), ("-0.5", 0),
])
def test_a_period_that_is_no_finite_number_keeps_the_loop_running(event_settings, clock, value,
                                                                  sleep):
    source = loop_source(event_settings, clock, {"survey_frequency_sec": value}, cycles=3)
    source.run()
    assert source.calls == ["poll"] * 3
    assert clock.sleeps == [sleep] * 3


def test_sleep_is_what_remains_of_the_period(event_settings, clock, monkeypatch):
    source = loop_source(event_settings, clock, {"survey_frequency_sec": "4"}, cycles=2)
    durations = iter([1.5, 7.0])
    monkeypatch.setattr(CountingSource, "poll", lambda self: clock.advance(next(durations)))
    source.run()
    assert clock.sleeps == [2.5, 0]


def test_a_failing_poll_ends_the_loop(event_settings, clock):
    source = loop_source(event_settings, clock, {"survey_frequency_sec": 5}, cycles=3)
    source.poll_error = OSError("gone")
    with pytest.raises(OSError, match="gone"):
        source.run()
    assert source.calls == ["poll"] and clock.sleeps == []


def test_post_message_stamps_processes_and_posts(event_settings, monkeypatch):
    monkeypatch.setenv("TZ", "Europe/Moscow")
    time.tzset()
    try:
        source = build(event_settings, {"e": resource_event({})})
        monkeypatch.setattr(base_module.time, "time", lambda: 1700000000.9)
        source._post_message()
    finally:
        monkeypatch.undo()
        time.tzset()
    [fields] = posted_fields(source._log_source)
    assert fields["unixtime"] == "1700000000"
    assert fields["time"] == "2023-11-15T01:13:20+03:00"
    assert fields["message_id"] == "resource_event"
    [msg] = source._log_source.posted
    plain = {key for key in msg.keys() if not key.startswith(b"MSG.")}
    assert {b"unixtime", b"time"} <= plain


def test_a_failed_hand_over_is_logged_once_per_message(event_settings, caplog):
    class RefusingHost:
        def post_message(self, msg):
            raise RuntimeError("queue closed")

    event_settings({"e": resource_event({})})
    source = ModVeltoResourcesSource(dict(SOURCE_OPTIONS), RefusingHost())
    source._post_message()
    source._post_message()
    records = [r for r in caplog.records if r.getMessage() == "failed to post message"]
    assert len(records) == 2 and all(r.exc_info for r in records)


def test_a_failing_process_reaches_the_caller(event_settings, monkeypatch):
    source = build(event_settings, {"e": resource_event({})})
    from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage

    def broken(self, params, parent=None):
        raise KeyError("broken pipeline")
    monkeypatch.setattr(ModVeltoLogMessage, "process", broken)
    with pytest.raises(KeyError):
        source._post_message()
    assert source._log_source.posted == []
