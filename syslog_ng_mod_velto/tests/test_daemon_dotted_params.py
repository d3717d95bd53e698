"""Parameters whose names nest into each other (`a` beside `a.type`,
`message_id.x`), sent as the events library writes them to the system log,
through the installed route into the events journal."""
import json
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.child_process import RECORD_CMD
from syslog_ng_mod_velto.tests.e2e_setup import settings_tree_block
from syslog_ng_mod_velto.tests.test_daemon_destinations import folder  # noqa: F401
from tests.harness import nsrun_argv
from tests.harness.event_settings_tree import EventSettingsTree

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

INSTALLED_ROUTE = Path(__file__).resolve().parents[1] / "data" / "mod-velto.conf"
JOURNAL_DIR = "/torvik/log/velto"
ECHO_DIR = "/run/velto-event-diagnostics"
# The events library's record: the event id, then one pair per parameter.
CASES = {
    "nested": {"a": "x", "a.type": "y", "b.c.d": "z", "b.c": "w"},
    "below-a-constant": {"message_id.x": "1", "user": "bob"},
    "empty-parts": {"a..b": "1", ".lead": "2", "trail.": "3", "a": "4"},
}


def library_record(event_id, params):
    pairs = "".join(f' {name}="{value}"' for name, value in params.items())
    return f'<13>Dec 13 08:00:00 veltoevents: type="{event_id}"{pairs}'


def settings(base):
    """One custom event per case, its extended parameters as the events
    library writes them when the event is defined."""
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("custom-events", "Custom")
    for event_id, params in CASES.items():
        tree.add_event("custom-events", event_id, {
            "message-type": "custom", "message-group-values": [event_id],
            "message-syslog-facility": 1, "message-syslog-priority": 5,
            "message-params": {"message_id": event_id},
            "extend-message-params": {name: {"key": f".veltoevents.{name}", "enabled": "1"}
                                      for name in params}})
    tree.write_override({event_id: {"enabled": "1"} for event_id in CASES})
    return tree


def test_every_parameter_of_an_event_with_nesting_names_reaches_the_journal(
        syslog_ng_daemon, folder):
    for name in ("journal", "echo"):
        (folder / name).mkdir()
    calls = folder / "calls.log"
    calls.touch()
    prefix = nsrun_argv([], bind=[(folder / "journal", JOURNAL_DIR), (folder / "echo", ECHO_DIR),
                                  (RECORD_CMD, "/usr/bin/velto-protect-event-log"),
                                  (RECORD_CMD, "/usr/sbin/syslog-ng-ctl")])
    config = f"""@version: 3.38
{settings_tree_block(settings(folder))}
source s_src {{ unix-stream("{{dir}}/log.sock"); }};
{INSTALLED_ROUTE.read_text()}"""
    daemon = syslog_ng_daemon(config, sockets=["{dir}/log.sock"], command_prefix=prefix,
                              env={"RECORD_LOG": str(calls)})
    daemon.send([library_record(event_id, params) for event_id, params in CASES.items()])
    lines = daemon.wait_for_lines(folder / "journal" / "events", len(CASES), settle=0.3)
    events = [json.loads(line)["MSG"]["velto-custom"] for line in lines]
    written = {event["message_id"]: flat(event) for event in events}
    assert sorted(written) == sorted(CASES)
    for event_id, params in CASES.items():
        assert {name: written[event_id].get(name) for name in params} == params, event_id
    nested = next(event for event in events if event["message_id"] == "nested")
    assert (nested["a"], nested["a.type"], nested["b"]) == ("x", "y", {"c.d": "z", "c": "w"})
    assert "log control destination" not in daemon.internal_log()


def flat(node, prefix=""):
    """The journal's nested object as the dotted names it was made of."""
    names = {}
    for key, value in node.items():
        if isinstance(value, dict):
            names.update(flat(value, f"{prefix}{key}."))
        else:
            names[prefix + key] = value
    return names
