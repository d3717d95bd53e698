"""The D-Bus notification destination: parameters, text, priority, the signal."""
import json
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest
from pydbus.generic import signal
from syslogng import LogMessage

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.destinations import Partly, SendResult
from syslog_ng_mod_velto.destinations import mod_velto_dbus_destination as module
from syslog_ng_mod_velto.destinations.mod_velto_dbus_destination import (
    EventSender,
    ModVeltoDbusDestination,
)
from syslog_ng_mod_velto.tests.child_process import run_child
from syslog_ng_mod_velto.tests.logging_helpers import error_records
from syslog_ng_mod_velto.tests.pipeline_helpers import UnwalkableMessage
from syslog_ng_mod_velto.tests.private_bus import private_bus  # noqa: F401

D = ModVeltoDbusDestination
format_params = D._ModVeltoDbusDestination__format_params
PREFIX, FALLBACK = "MSG.velto-t.", "velto-t"


def prepare_params(names, msg, prefix, fallback_prefix):
    return D._ModVeltoDbusDestination__prepare_event_params(names, msg, prefix, fallback_prefix,
                                                            module._Fallback(msg))


def prepare_priority(option, msg):
    return D._ModVeltoDbusDestination__prepare_event_priority(option, msg, module._Fallback(msg))


def json_message(params=None, **members):
    body = dict(members)
    if params is not None:
        body["MSG"] = {FALLBACK: params}
    return json.dumps(body)


def message(pairs=(), text=None):
    msg = LogMessage()
    for name, value in pairs:
        msg[name] = value
    if text is not None:
        msg["MESSAGE"] = text
    return ModVeltoLogMessage(msg)


PARAM_CASES = {
    "pair, then padding": ("a,b", [(PREFIX + "a", "x")], "{}", ["x", ""], []),
    "blank after comma": ("a, b", [(PREFIX + "a", "1"), (PREFIX + "b", "2")], "{}", ["1", ""], []),
    "empty entries kept": ("a,,b,", [(PREFIX + "a", "1")], json_message({}), ["1", "", "", ""], []),
    # The pairs are read by name, not looked up in keys(): empty counts as absent.
    "empty pair: JSON": ("a", [(PREFIX + "a", "")], json_message({"a": "y"}), ["y"], []),
    "JSON text": ("a", [], json_message({"a": "y"}), ["y"], []),
    "JSON 0 and 5": ("z,f", [], json_message({"z": 0, "f": 5}), ["", 5], []),
    "no MSG member": ("a", [], json_message(), [""], []),
    # A record of the events library is key=value text: no fallback, no error.
    "key=value MESSAGE": ("a,b", [(PREFIX + "a", "x")], 'type="t" a="x"', ["x", ""], []),
    "JSON that is no object": ("a", [], "[1]", [""], []),
    "broken JSON object": ("a,b", [(PREFIX + "a", "x")], '{"MSG": ', ["x", ""],
                           ["failed to load message"]),
    "no list: message unread": ("", [], "plain", [], []),
    "no MESSAGE": ("a", [(PREFIX + "a", "x")], None, ["x"], []),
    "every pair there: message unread": ("a", [(PREFIX + "a", "x")], '{"MSG": ', ["x"], []),
    "name_ outside ru_RU": ("name_", [(PREFIX + "name_en", "en"), (PREFIX + "name_ru", "ru")],
                            "{}", ["en"], []),
}


@pytest.mark.parametrize("names, pairs, text, values, errors", PARAM_CASES.values(),
                         ids=PARAM_CASES.keys())
def test_parameters(caplog, names, pairs, text, values, errors):
    assert prepare_params(names, message(pairs, text), PREFIX, FALLBACK) == values
    assert error_records(caplog) == errors


def test_parameters_are_read_by_name_without_walking_keys():
    msg = UnwalkableMessage()
    msg[PREFIX + "a"] = "x"
    msg["MESSAGE"] = json_message({"b": "y"})
    assert prepare_params("a,b", ModVeltoLogMessage(msg), PREFIX, FALLBACK) == ["x", "y"]


@pytest.mark.parametrize("text", [json.dumps({"MSG": [1]}), json.dumps({"MSG": {FALLBACK: 3}})])
def test_parameter_from_json_that_is_no_object_raises(text):
    with pytest.raises(AttributeError):
        prepare_params("a", message([], text), PREFIX, FALLBACK)


FORMAT_CASES = [
    (["x", ""], "{} / {}", "x /"),
    (["x"], "{} / {}", "x /"),
    (["a", "b", "c"], "{0}", "a"),
    (["a", "b"], "{1} {0}", "b a"),
    ([5, "t"], " n={} {} ", "n=5 t"),
    (["a"], "{{literal}} {}", "{literal} a"),
    (["a", "b"], "no placeholders", "no placeholders"),
    ([], "", ""),
]


@pytest.mark.parametrize("params, fmt, text", FORMAT_CASES)
def test_format(params, fmt, text):
    assert format_params(list(params), fmt) == text


@pytest.mark.parametrize("fmt, error", [("{user}", KeyError), ("{0} {2}", IndexError),
                                        ("{} {1}", ValueError), ("{", ValueError),
                                        ("{0:>5}", IndexError)])
def test_format_failures_reach_the_caller(fmt, error):
    with pytest.raises(error):
        format_params(["a", "b"], fmt)


def test_priority(caplog):
    own = LogMessage()
    own["MESSAGE"] = "{}"
    assert prepare_priority("err", message([], json_message(PRIORITY="info"))) == "err"
    assert prepare_priority("", message([], json_message(PRIORITY="info"))) == "info"
    assert prepare_priority("", message([], json_message(PRIORITY=5))) == 5
    assert prepare_priority("", ModVeltoLogMessage(own)) == own["PRIORITY"].decode()
    # Text that is no JSON object (a record of the events library) gives
    # the message's own priority, without an error.
    for text in ('type="t" a="x"', "[1]", None):
        msg = message([], text)
        assert prepare_priority("", msg) == msg["PRIORITY"]
    assert error_records(caplog) == []
    assert prepare_priority("", message([], '{"PRIORITY": ')) == message()["PRIORITY"]
    assert error_records(caplog) == ["failed to load message"]


class RecordingInterface:
    def __init__(self):
        self.sent = []

    def send_events(self, events):
        self.sent.extend(events)
        return len(events)


class UnreadableMessage:
    def __getitem__(self, name):
        raise AssertionError("the message was read")

    def keys(self):
        raise AssertionError("the message was read")


@pytest.fixture
def recording(monkeypatch):
    interface = RecordingInterface()
    monkeypatch.setattr(module, "DbusInterface", lambda: interface)
    return interface


def test_send_with_a_recording_interface(recording, caplog):
    for options in ({}, {"message_type": ""}):
        assert D(options).send(UnreadableMessage()) is True
    assert recording.sent == []
    info = LogMessage()
    info["MESSAGE"] = json_message(PRIORITY="info")
    assert D({"message_type": "t"}).send(info) is True
    assert D({"message_type": "t", "event_title": ""}).send(info) is True
    full = {"message_type": "t", "event_id": "id", "event_title": "Title", "event_icon": "icon",
            "event_params": "user,host", "event_format": "{} at {}", "event_priority": "err"}
    login = LogMessage()
    login[PREFIX + "user"] = "bob"
    login["MESSAGE"] = json_message({"host": "h1"})
    assert D(full).send(login) is True
    assert recording.sent == [("", "", "", " ", "", "", "info"), ("", "", "", "", "", "", "info"),
                              ("", "", "id", "Title", "bob at h1", "icon", "err")]
    assert error_records(caplog) == []


class TakingInterface:
    """Takes the first `takes` signals of each batch."""

    def __init__(self, takes):
        self.takes = takes

    def send_events(self, events):
        return min(self.takes, len(events))


@pytest.mark.parametrize("takes, answer", [
    (3, True),
    (2, Partly(2, SendResult.NOT_CONNECTED)),
    (0, SendResult.NOT_CONNECTED),
])
def test_a_batch_sent_in_part_leaves_the_rest_waiting(monkeypatch, takes, answer):
    monkeypatch.setattr(module, "DbusInterface", lambda: TakingInterface(takes))
    assert D({"message_type": "t"}).deliver_many([("a",), ("b",), ("c",)]) == answer


def test_event_sender_describes_one_interface_with_one_signal():
    node = ET.fromstring(EventSender.dbus)
    assert node.tag == "node" and len(node) == 1
    interface = node[0]
    assert (interface.tag, interface.get("name")) == ("interface", "org.velto.Notifier.EventSender")
    assert [(e.tag, e.get("name")) for e in interface] == [("signal", "sendEvent")]
    assert [(a.get("type"), a.get("name")) for a in interface[0]] == [
        ("s", n) for n in ("user", "group", "event", "title", "text", "iconName", "priority")]
    assert isinstance(EventSender.__dict__["sendEvent"], signal)
    assert module.NOTIFIER_BUS_NAME == "org.velto.Notifier"


BUS_CHILD = """
import time
from syslogng import LogMessage
from syslog_ng_mod_velto.destinations import mod_velto_dbus_destination as M
calls = {"connect": 0, "request_name": 0, "register_object": 0}
real_bus = M.SystemBus
def counting_bus():
    calls["connect"] += 1
    bus = real_bus()
    for name in ("request_name", "register_object"):
        def counted(*args, real=getattr(bus, name), name=name):
            calls[name] += 1
            return real(*args)
        setattr(bus, name, counted)
    return bus
M.SystemBus = counting_bus
def msg(**pairs):
    m = LogMessage()
    for k, v in pairs.items():
        m[k] = v
    return m
a = M.ModVeltoDbusDestination({"message_type": "t", "event_id": "A", "event_title": "T",
                               "event_params": "x", "event_format": "x={}", "event_icon": "i",
                               "event_priority": "err"})
b = M.ModVeltoDbusDestination({"message_type": "t", "event_id": "B"})
results = [a.send(msg(**{"MSG.velto-t.x": "1", "MESSAGE": "{}"})),
           b.send(msg(MESSAGE='{"PRIORITY": "info"}')),
           a.send(msg(**{"MSG.velto-t.x": "2", "MESSAGE": "{}"}))]
results.append(b.send(msg(MESSAGE='{"PRIORITY": 5}')))
try:
    M.ModVeltoDbusDestination({"message_type": "t", "event_format": "{user}"}).send(msg(MESSAGE="{}"))
    results.append("no error")
except KeyError:
    results.append("KeyError")
# Bytes that are no UTF-8, which the bus refuses in a text.
results.append(a.send(msg(**{"MSG.velto-t.x": b"3\\xff", "MESSAGE": "{}"})))
# Several at once, as the outlet hands them over: in order, written together.
results.append(b.deliver_many([("", "", "C", "T", "one", "", "info"),
                               ("", "", "C", "T", "two", "", "info")]))
owner = ""
if MODE == "bus":
    from pydbus import SystemBus
    bus = SystemBus()
    deadline = time.monotonic() + 120  # only ends a wait for a name never owned
    while owner != bus.con.get_unique_name() and time.monotonic() < deadline:
        try:
            owner = bus.dbus.GetNameOwner("org.velto.Notifier")
        except Exception:
            time.sleep(0.05)
    owner = "self" if owner == bus.con.get_unique_name() else owner
report({"results": results, "calls": calls, "owner": owner})
"""


@pytest.mark.daemon
def test_signals_on_a_private_system_bus(private_bus):
    monitor = private_bus.monitor()
    result = run_child("MODE = 'bus'\n" + BUS_CHILD,
                       env={"DBUS_SYSTEM_BUS_ADDRESS": private_bus.address})
    value = result["value"]
    assert value["results"] == [True, True, True, True, "KeyError", True, True]
    assert value["calls"] == {"connect": 1, "request_name": 1, "register_object": 1}
    assert value["owner"] == "self"
    assert result["errors"] == ["failed to send event on system bus"]
    where = ("/org/velto/Notifier", "org.velto.Notifier.EventSender", "sendEvent")
    assert monitor.wait_for_signals(6) == [
        (*where, ("", "", "A", "T", "x=1", "i", "err")),
        (*where, ("", "", "B", " ", "", "", "info")),
        (*where, ("", "", "A", "T", "x=2", "i", "err")),
        (*where, ("", "", "A", "T", "x=3\\xff", "i", "err")),
        (*where, ("", "", "C", "T", "one", "", "info")),
        (*where, ("", "", "C", "T", "two", "", "info")),
    ]


def test_without_a_bus_one_report_per_process_and_every_send_answers_true():
    result = run_child("MODE = 'none'\n" + BUS_CHILD,
                       env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent"})
    assert result["value"]["results"] == [True, True, True, True, "KeyError", True, True]
    assert result["value"]["calls"] == {"connect": 1, "request_name": 0, "register_object": 0}
    [error] = result["errors"]
    assert error.startswith("failed to get interface on system bus: ") and "\n" not in error


def _request_name(address, *user):
    return subprocess.run(
        [*user, "dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName",
         "string:org.velto.Notifier", "uint32:4"],
        capture_output=True, text=True, timeout=30)


@pytest.mark.daemon
def test_only_root_may_own_the_notifier_name(private_bus):
    nobody = _request_name(private_bus.address, "setpriv", "--reuid=65534", "--regid=65534",
                           "--clear-groups")
    assert nobody.returncode != 0
    assert "org.freedesktop.DBus.Error.AccessDenied" in nobody.stderr
    root = _request_name(private_bus.address)
    assert root.returncode == 0, root.stderr
    assert "uint32 1" in root.stdout


@pytest.fixture(scope="module")
def ru_locale_dir():
    folder = Path(tempfile.mkdtemp(prefix="locale-"))
    subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", str(folder / "ru_RU.UTF-8")],
                   check=True, capture_output=True, timeout=120)
    yield folder
    subprocess.run(["rm", "-rf", str(folder)], check=True)


LOCALE_CHILD = """
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.destinations import mod_velto_dbus_destination as M
msg = ModVeltoLogMessage.from_dict({"MSG.velto-t.name_ru": "ru", "MSG.velto-t.name_en": "en"})
report(M.ModVeltoDbusDestination._ModVeltoDbusDestination__prepare_event_params(
    "name_", msg, "MSG.velto-t.", "velto-t", M._Fallback(msg)))
"""


@pytest.mark.parametrize("lc_all, value", [("ru_RU.UTF-8", "ru"), ("C", "en")])
def test_name_parameter_follows_the_character_type_locale(ru_locale_dir, lc_all, value):
    env = {"LOCPATH": str(ru_locale_dir), "LC_ALL": lc_all}
    assert run_child(LOCALE_CHILD, env=env)["value"] == [value]
