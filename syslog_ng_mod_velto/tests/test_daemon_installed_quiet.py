"""What the system sends, through the installed routes in the real daemon,
with the real journal and a system bus, on a machine without the journal's
protection program: every event is written, and the daemon's log holds no
error and no traceback."""
import shutil
from pathlib import Path

import pytest

from syslog_ng_mod_velto.destinations.mod_velto_log_control_destination import REOPEN_COMMAND
from syslog_ng_mod_velto.tests.installed_burst import CONNECTIONS, fan_out_tree, send_over_connections
from syslog_ng_mod_velto.tests.installed_route import (JOURNAL_DIR, STATE_DIR, InstalledRoute, error_records,
                                                       short_folder)
from syslog_ng_mod_velto.tests.private_bus import private_bus  # noqa: F401
from tests.harness.event_settings_tree import EventSettingsTree

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

# Records of the events library that select 5 events each, 400 in all.
EVENTS = 5
RECORDS = 20

# The events of device access control with their parameters, as the events
# library defines and sends them.
ZOLK_EVENTS = {
    "zolk-device-added": ("state", "obj", "zolk_name", "zolk_access", "zolk_audit",
                          "zolk_expressions", "zolk_access_rules"),
    "zolk-device-changed": ("state", "obj", "zolk_name", "zolk_access", "zolk_audit",
                            "zolk_expressions", "zolk_access_rules"),
    "zolk-device-deleted": ("zolk_name",),
    "zolk-rule-added": ("state", "zolk_name", "zolk_expressions"),
    "zolk-rule-changed": ("state", "zolk_name", "zolk_expressions"),
    "zolk-rule-deleted": ("zolk_name",),
    "zolk-state-changed": ("state", "version"),
}
# Other programs' records that the same sources carry: audit records, the
# container engine's and the file-integrity checker's lines, an event type
# that no settings define.
OTHERS = [
    '<85>Dec 13 08:00:00 audispd: type=USER_LOGIN msg=audit(1700000000.123:77): pid=4242 uid=0 '
    "auid=0 ses=3 msg='op=login id=0 exe=\"/usr/sbin/sshd\" hostname=192.0.2.7 addr=192.0.2.7 "
    "terminal=ssh res=success'",
    "<85>Dec 13 08:00:00 audispd: type=EOE msg=audit(1700000004.400:512):",
    "<30>Dec 13 08:00:00 dockerd: docker.audit|1000|bob|m1|container_create|success|x",
    "<13>Dec 13 08:00:00 afick: new file : /etc/passwd-",
    '<13>Dec 13 08:00:00 veltoevents: type="no-such-event" zolk_name="x"',
]


@pytest.fixture
def folder():
    yield from short_folder("qt-")


def library_tree(folder) -> EventSettingsTree:
    tree = EventSettingsTree(folder / "event-settings", folder / "velto-syslog.conf")
    tree.add_group("custom-events", "Custom events", "Пользовательские события")
    for event_id, parameters in ZOLK_EVENTS.items():
        tree.add_event("custom-events", event_id, {
            "message-type": "custom", "is-custom": "1", "message-group-values": [event_id],
            "message-params": {"message_id": event_id.replace("-", "_"), "name_en": event_id,
                               "name_ru": event_id},
            "extend-message-params": {name: {"key": f".veltoevents.{name}", "enabled": "1"}
                                      for name in parameters}})
    return tree


def library_record(event_id, parameters) -> str:
    pairs = "".join(f' {name}="{name} of {event_id}"' for name in parameters)
    return f'<13>Dec 13 08:00:00 veltoevents: type="{event_id}"{pairs}'


def counted_reopen(folder: Path) -> Path:
    """The real reopen request, which then notes how many journal lines it
    followed: the record of the follow-up that covers every line."""
    real = folder / "lib" / "real-syslog-ng-ctl"
    shutil.copy2(REOPEN_COMMAND[0], real)
    script = folder / "reopen"
    script.write_text(f"""#!/bin/sh
covered=$(wc -l < {JOURNAL_DIR}/events)
{STATE_DIR}/{real.name} "$@"
status=$?
echo "$covered" >> {STATE_DIR}/reopened
exit $status
""")
    script.chmod(0o755)
    return script


def test_each_event_kind_the_system_sends_logs_no_error(syslog_ng_daemon, private_bus, folder):
    route = InstalledRoute(library_tree(folder), folder)
    monitor = private_bus.monitor()
    daemon = route.start(syslog_ng_daemon, env={"DBUS_SYSTEM_BUS_ADDRESS": private_bus.address},
                         binds=[(counted_reopen(folder), REOPEN_COMMAND[0])])
    daemon.send([library_record(e, p) for e, p in ZOLK_EVENTS.items()] + OTHERS)
    daemon.wait_for(lambda: len(route.journal_lines()) == len(ZOLK_EVENTS), "every event")
    # Stopped once the follow-up of the last line has run: one that a stop
    # meets finds the daemon's control socket closing.
    reopened = folder / "lib" / "reopened"
    daemon.wait_for(lambda: reopened.exists() and str(len(ZOLK_EVENTS)) in reopened.read_text().split(),
                    "the follow-up of every line")
    [notice] = monitor.wait_for_signals(1)
    assert notice[3][4] == "Rule zolk_name of zolk-device-added added by"
    assert sorted(line["MSG"]["velto-custom"]["message_id"] for line in route.journal_lines()) == \
        sorted(e.replace("-", "_") for e in ZOLK_EVENTS)
    daemon.stop()
    logs = daemon.internal_log() + daemon.stderr()
    assert "Traceback" not in logs, logs
    assert error_records(daemon) == []
    # Said before internal() runs, on its standard error: no failure either.
    assert [line for line in daemon.stderr().splitlines()
            if "failed" in line or "error" in line.lower()] == []


def test_a_burst_with_the_protection_program_installed_logs_no_error(syslog_ng_daemon, folder):
    # The daemon reaps every child of its own process as soon as it ends:
    # programs that end at once (the protection program and the reopen
    # request, both standing in here) are gone before the journal looks.
    route = InstalledRoute(fan_out_tree(folder, EVENTS), folder)
    daemon = route.start(syslog_ng_daemon, protect=Path("/bin/true"),
                         binds=[("/bin/true", REOPEN_COMMAND[0])])
    send_over_connections(daemon, RECORDS)
    sent = CONNECTIONS * RECORDS * EVENTS
    daemon.wait_for(lambda: len(route.journal_lines()) == sent, "every event", timeout=60)
    assert error_records(daemon) == []
