"""The three destinations in a real syslog-ng, inside the namespace runner."""
import json
import threading
import time
import shutil
import tempfile
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.child_process import RECORD_CMD
from syslog_ng_mod_velto.tests.private_bus import private_bus, refusing_bus  # noqa: F401
from tests.harness import nsrun_argv
from tests.harness.event_settings_tree import EventSettingsTree

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

GLUE = "syslog_ng_mod_velto.glue."
FIELDS = "syslog_ng_mod_velto.tests.daemon_plugins.EventFieldsParserGlue"
TABLE = "syslog_ng_mod_velto.tests.daemon_plugins.SyscallTableParserGlue"
PROTECT = "/usr/bin/velto-protect-event-log"
SETTINGS = """
python {
from pathlib import Path
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
ModVeltoEventsLoader.default_settings_dir = Path("TREE")
ModVeltoEventsLoader.user_settings_file = Path("OVERRIDE")
};
"""
CONFIG = """@version: 3.38
SETTINGS
source s_audit { unix-stream("{dir}/audit.sock" flags(no-parse)); };
source s_context { unix-stream("{dir}/context.sock" flags(no-parse)); };
parser p_audit { python(class("FIELDS") options("family" "MSG.velto-audit.")); };
parser p_context { python(class("FIELDS") options("family" "MSG.velto-context.")); };
destination d_journal_a { python(class("GLUELogControlDestination") persist-name("journal-a")); };
destination d_journal_b { python(class("GLUELogControlDestination") persist-name("journal-b")
  options("log" "{dir}/context-events" "prefix" "velto-context")); };
destination d_dbus { python(class("GLUEDbusDestination") options("message_type" "audit"
  "event_id" "login" "event_title" "Login" "event_params" "user,uid"
  "event_format" "{} ({}) logged in" "event_icon" "user" "event_priority" "info")); };
destination d_prevlogin { python(class("GLUEPrevloginDestination")); };
log { source(s_audit); parser(p_audit); destination(d_journal_a); destination(d_dbus);
      destination(d_prevlogin); };
log { source(s_context); parser(p_context); destination(d_journal_b); };
"""
TITLE = "Вход в систему"
AUDIT_LINE = ("message_id=successed_authorization subj=s0 user=bob@realm uid=1000 "
              f'unixtime=1700000000 title="{TITLE}"')
CONTEXT_LINE = "message_id=context_event user=alice"


@pytest.fixture
def folder():
    """A short test folder (unix socket paths are short)."""
    path = Path(tempfile.mkdtemp(prefix="dst-", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


def _settings(folder):
    tree = EventSettingsTree(folder / "event-settings", folder / "velto-syslog.conf")
    tree.add_group("session", "Sessions")
    tree.add_event("session", "previous-login", {"event-params": {"rotation_period": "86400"}})
    return (SETTINGS.replace("TREE", str(tree.root))
            .replace("OVERRIDE", str(tree.override_file)))


def test_audit_and_context_events_reach_all_three_destinations(syslog_ng_daemon, private_bus,
                                                               folder):
    for name in ("journal", "varlog"):
        (folder / name).mkdir()
    calls = folder / "calls.log"
    calls.touch()
    prefix = nsrun_argv([], bind=[(folder / "journal", "/torvik/log/velto"),
                                  (folder / "varlog", "/var/log"),
                                  (RECORD_CMD, "/usr/bin/velto-protect-event-log"),
                                  (RECORD_CMD, "/usr/sbin/syslog-ng-ctl")])
    config = (CONFIG.replace("SETTINGS", _settings(folder)).replace("GLUE", GLUE)
              .replace("FIELDS", FIELDS))
    monitor = private_bus.monitor()
    daemon = syslog_ng_daemon(
        config, sockets=["{dir}/audit.sock", "{dir}/context.sock"], command_prefix=prefix,
        daemon_args=["--no-caps"],
        env={"DBUS_SYSTEM_BUS_ADDRESS": private_bus.address, "RECORD_LOG": str(calls)})
    daemon.send([AUDIT_LINE], "{dir}/audit.sock")
    daemon.send([CONTEXT_LINE], "{dir}/context.sock")

    [audit] = daemon.wait_for_lines(folder / "journal" / "events", 1, settle=0.3)
    [context] = daemon.wait_for_lines("{dir}/context-events", 1, settle=0.3)
    audit, context = json.loads(audit), json.loads(context)
    assert list(audit) == ["PRIORITY", "HOST", "FACILITY", "ISODATE", "MSG"]
    assert audit["MSG"] == {"velto-audit": {
        "message_id": "successed_authorization", "subj": "s0", "user": "bob@realm", "uid": "1000",
        "unixtime": "1700000000", "title": TITLE}}
    assert context["MSG"] == {"velto-context": {"message_id": "context_event", "user": "alice"}}

    assert monitor.wait_for_signals(1) == [(
        "/org/velto/Notifier", "org.velto.Notifier.EventSender", "sendEvent",
        ("", "", "login", "Login", "bob@realm (1000) logged in", "user", "info"))]

    record = folder / "varlog" / "velto" / "login" / "bob"
    daemon.wait_for(record.exists, "the previous-login record")
    info = record.stat()
    assert (oct(info.st_mode & 0o7777), info.st_uid, info.st_gid) == ("0o400", 1000, 0)
    entry = json.loads(record.read_text())["s0"]
    assert (entry["last_entry_timestamp"], entry["auth_attempts"]) == (
        1700000000, {"success": 1, "fail": 0})

    daemon.wait_for(lambda: len(calls.read_text().splitlines()) >= 4, "four program runs")
    assert sorted(calls.read_text().splitlines()) == [
        "syslog-ng-ctl reopen", "syslog-ng-ctl reopen",
        "velto-protect-event-log", "velto-protect-event-log"]


# Events into the journal "{dir}/events".
JOURNAL_CONFIG = f"""@version: 3.38
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
parser p_in {{ python(class("{FIELDS}") options("family" "MSG.velto-audit.")); }};
destination d_journal {{ python(class("{GLUE}LogControlDestination")
  options("log" "{{dir}}/events")); }};
log {{ source(s_in); parser(p_in); destination(d_journal); }};
"""


def test_reopen_through_the_real_control_program_does_not_block(syslog_ng_daemon, folder):
    (folder / "lib").mkdir()
    calls = folder / "calls.log"
    calls.touch()
    prefix = nsrun_argv([], bind=[(folder / "lib", "/var/lib/syslog-ng"),
                                  (RECORD_CMD, "/usr/bin/velto-protect-event-log")])
    daemon = syslog_ng_daemon(JOURNAL_CONFIG, sockets=["{dir}/in.sock"], command_prefix=prefix,
                              ctl=folder / "lib" / "syslog-ng.ctl",
                              env={"RECORD_LOG": str(calls)})
    # One connection: the daemon keeps the order of one connection's lines only.
    daemon.send([f"message_id=event_{number}" for number in range(3)])
    lines = daemon.wait_for_lines("{dir}/events", 3)
    assert [json.loads(l)["MSG"]["velto-audit"]["message_id"] for l in lines] == [
        "event_0", "event_1", "event_2"]
    daemon.wait_for(lambda: len(calls.read_text().splitlines()) >= 3, "three protection runs")


def test_a_missing_protection_program_is_said_once_and_no_error(syslog_ng_daemon, folder):
    calls = folder / "calls.log"
    calls.touch()
    # The protection program is removed from a copy of /usr/bin that only
    # the daemon sees.
    prefix = nsrun_argv(["/bin/sh", "-c", 'rm -f "$0" && exec "$@"', PROTECT],
                        overlay=["/usr/bin"], bind=[(RECORD_CMD, "/usr/sbin/syslog-ng-ctl")])
    daemon = syslog_ng_daemon(JOURNAL_CONFIG, sockets=["{dir}/in.sock"], command_prefix=prefix,
                              env={"RECORD_LOG": str(calls)})
    daemon.send(["message_id=event_0", "message_id=event_1"])
    daemon.wait_for_lines("{dir}/events", 2)
    daemon.wait_for(lambda: len(calls.read_text().splitlines()) >= 2, "two reopen runs")
    # The records of internal() reach their own file on their own time.
    daemon.wait_for(lambda: any("log_control_destination" in text for _, text in daemon.internal_records()),
                    "the missing program said")
    records = [(level, text.split("): ", 1)[1]) for level, text in daemon.internal_records()
               if "log_control_destination" in text]
    assert records == [("warning", f"{PROTECT} is not installed: events journal lines are "
                                   "appended without its protection;")]
    assert calls.read_text().splitlines() == ["syslog-ng-ctl reopen"] * 2


def test_the_journal_walks_no_name_table_while_parsers_add_names(syslog_ng_daemon, folder):
    # Another route brings 8 new names with each line while the journal
    # writes events: walking the daemon's table of names meanwhile made the
    # daemon assert, the step before a crash.
    # The follow-up's programs do nothing here, quickly.
    prefix = nsrun_argv([], bind=[("/bin/true", PROTECT), ("/bin/true", "/usr/sbin/syslog-ng-ctl")])
    config = f"""@version: 3.38
source s_names {{ unix-stream("{{dir}}/names.sock" flags(no-parse) max-connections(32)); }};
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
log {{ source(s_names); parser {{ kv-parser(prefix(".new.")); }};
      destination {{ file("{{dir}}/names.log" template("${{.new.line}}\\n")); }}; }};
log {{ source(s_in); parser {{ python(class("{FIELDS}") options("family" "MSG.velto-audit.")); }};
      destination {{ python(class("{GLUE}LogControlDestination") options("log" "{{dir}}/events")); }}; }};
"""
    daemon = syslog_ng_daemon(config, sockets=["{dir}/names.sock", "{dir}/in.sock"],
                              command_prefix=prefix)
    events = [f"message_id=event_{number} user=u{number}" for number in range(100)]
    journal = daemon.path("{dir}/events")
    written = threading.Thread(target=daemon.send, args=(events, "{dir}/in.sock"))
    written.start()
    # New names while the journal writes; at most 48,000 (the daemon takes
    # 65,535 names in all).
    for batch in range(6):
        if journal.exists() and len(journal.read_text().splitlines()) == len(events):
            break
        senders = [threading.Thread(target=daemon.send, args=(
            [f"line={batch}-{c}-{n} " + " ".join(f"n{batch}_{c}_{n}_{k}=v" for k in range(8))
             for n in range(250)], "{dir}/names.sock")) for c in range(4)]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
    written.join()
    lines = daemon.wait_for_lines(journal, len(events), timeout=60)
    assert {json.loads(line)["MSG"]["velto-audit"]["message_id"] for line in lines} == {
        f"event_{number}" for number in range(len(events))}
    logs = daemon.internal_log() + daemon.stderr()
    assert "g_hash_table_foreach" not in logs and "assertion" not in logs, logs


LOGIN = "message_id=successed_authorization subj=s0 unixtime=1700000000 user={} uid={}"


def prevlogin_daemon(syslog_ng_daemon, folder, daemon_args):
    """The daemon with the previous-login store alone, its /var/log in `folder`."""
    (folder / "varlog").mkdir()
    prefix = nsrun_argv([], bind=[(folder / "varlog", "/var/log")])
    config = f"""@version: 3.38
{_settings(folder)}
source s_login {{ unix-stream("{{dir}}/login.sock" flags(no-parse)); }};
parser p_audit {{ python(class("{FIELDS}") options("family" "MSG.velto-audit.")); }};
destination d_prevlogin {{ python(class("{GLUE}PrevloginDestination") time-reopen(60)); }};
log {{ source(s_login); parser(p_audit); destination(d_prevlogin); }};
"""
    return syslog_ng_daemon(config, sockets=["{dir}/login.sock"], command_prefix=prefix,
                            daemon_args=daemon_args)


def test_an_event_that_can_never_be_written_does_not_hold_up_the_next(syslog_ng_daemon,
                                                                      folder):
    daemon = prevlogin_daemon(syslog_ng_daemon, folder, ["--no-caps"])
    login = LOGIN
    # A name no file of the store can have (one byte past the longest file
    # name, in ASCII and in two-byte letters) is refused like a path, not
    # taken for a file system that failed and tried again for ever.
    never = [login.format("a/b", 1000), login.format("bob", -1), login.format("bob", "1_000"),
             login.format("x" * 256, 1000), login.format("Ж" * 128, 1000)]
    record = folder / "varlog" / "velto" / "login" / "bob"
    daemon.send(never + [login.format("bob", 1000)], "{dir}/login.sock")
    # An event held up as "not connected" is tried again every second and
    # fails every time: the record behind it would never come.
    daemon.wait_for(record.exists, "the previous-login record", timeout=30)
    assert json.loads(record.read_text())["s0"]["auth_attempts"]["success"] == 1
    internal = daemon.internal_log()
    assert internal.count("failed to update previous-login record") == len(never)


def test_a_record_written_but_not_given_to_its_user_counts_its_login_once(syslog_ng_daemon,
                                                                          folder):
    # Without the capability to give files away, every record stays the
    # daemon's: a login already in the record must not be counted again.
    daemon = prevlogin_daemon(syslog_ng_daemon, folder,
                              ["--caps", "cap_dac_override,cap_fowner,cap_syslog=p"])
    store = folder / "varlog" / "velto" / "login"
    daemon.send([LOGIN.format("bob", 1000), LOGIN.format("alice", 1001)], "{dir}/login.sock")
    daemon.wait_for((store / "alice").exists, "the record of the login after it", timeout=30)
    assert json.loads((store / "bob").read_text())["s0"]["auth_attempts"]["success"] == 1
    line = 'previous-login record "bob" not given to uid 1000: PermissionError'
    daemon.wait_for(lambda: line in daemon.internal_log(), line)


NOTIFY_CONFIG = f"""@version: 3.38
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
parser p_audit {{ kv-parser(prefix("MSG.velto-audit.")); }};
destination d_dbus {{ python(class("{GLUE}DbusDestination") options("message_type" "audit"
  "event_id" "login" "event_params" "user" "event_format" "{{}} logged in")); }};
destination d_seen {{ file("{{dir}}/seen.log" template("${{MSG.velto-audit.user}}\\n")); }};
log {{ source(s_in); parser(p_audit); destination(d_dbus); destination(d_seen); }};
"""
BUS_FAILURE = "failed to get interface on system bus"


def test_a_refused_bus_name_sends_nothing_to_the_bus(syslog_ng_daemon, refusing_bus):
    monitor = refusing_bus.monitor()
    daemon = syslog_ng_daemon(NOTIFY_CONFIG, sockets=["{dir}/in.sock"],
                              env={"DBUS_SYSTEM_BUS_ADDRESS": refusing_bus.address})
    daemon.send(["user=bob", "user=alice"])
    daemon.wait_for_lines("{dir}/seen.log", 2, settle=0.5)
    assert monitor.signals() == []
    # Logged while the daemon starts, before internal() runs: on its standard error.
    [line] = bus_failures(daemon)
    assert "AccessDenied" in line, line


def bus_failures(daemon):
    return [line for line in (daemon.internal_log() + daemon.stderr()).splitlines()
            if BUS_FAILURE in line]


def test_no_system_bus_is_one_readable_line(syslog_ng_daemon):
    daemon = syslog_ng_daemon(NOTIFY_CONFIG, sockets=["{dir}/in.sock"],
                              env={"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
    daemon.send(["user=bob"])
    daemon.wait_for_lines("{dir}/seen.log", 1, settle=0.3)
    [line] = bus_failures(daemon)
    assert "\\x0a" not in line and "Traceback" not in line
    assert "Could not connect" in line, line


def test_a_line_that_a_full_journal_cuts_off_leaves_nothing_behind(syslog_ng_daemon, folder):
    # The journal's folder is a 64 KiB file system with one page left: the
    # seventh event's line runs out of room halfway.
    journal_dir = folder / "journal"
    journal_dir.mkdir()
    fill = 'mount -t tmpfs -o size=64k velto-full "$0" && head -c 61440 /dev/zero > "$0/filler"'
    prefix = nsrun_argv(["/bin/sh", "-c", fill + ' && exec "$@"', journal_dir],
                        bind=[("/bin/true", PROTECT), ("/bin/true", "/usr/sbin/syslog-ng-ctl")])
    config = JOURNAL_CONFIG.replace('"{dir}/events"));', f'"{journal_dir}/events") time-reopen(1));')
    daemon = syslog_ng_daemon(config, sockets=["{dir}/in.sock"], command_prefix=prefix)
    # The folder as the daemon sees it, through its own mount namespace.
    seen = Path(f"/proc/{int(daemon.pid_path.read_text())}/root") / journal_dir.relative_to("/")
    events = [f"message_id=event_{number} pad={'y' * 500}" for number in range(8)]
    daemon.send(events)
    daemon.wait_for(lambda: "failed to send message on log control destination"
                    in daemon.internal_log(), "a full journal")
    assert (seen / "events").read_bytes().endswith(b"\n")
    # Past the daemon's three tries a second apart: the event still waits.
    time.sleep(5)
    (seen / "filler").unlink()  # room again: the daemon's next try writes the event
    lines = daemon.wait_for_lines(seen / "events", len(events), timeout=30, settle=0.3)
    assert [json.loads(line)["MSG"]["velto-audit"]["message_id"] for line in lines] == [
        f"event_{number}" for number in range(len(events))]


# Programs that the plug-ins start and that never end on their own: each
# ignores SIGTERM and leaves a child of its own holding its output.
# They outlast any test: only the daemon's own bound ends them.
STUCK_PROGRAMS = {
    "hangs": "#!/bin/sh\ntrap '' TERM\nsleep 3600 &\nsleep 3600\n",
    "ends, its child keeps the output": "#!/bin/sh\ntrap '' TERM\nsleep 3600 &\nexit 0\n",
}
# Each of the daemon's calls of a program is bounded by this many seconds.
PROGRAM_SECONDS = """python {
from syslog_ng_mod_velto.common import child_program
child_program.CHILD_SECONDS = 1
};
"""


def stuck_program(folder, name, script):
    path = folder / name
    path.write_text(script)
    path.chmod(0o755)
    return path


@pytest.mark.parametrize("program, failure", [
    (PROTECT, "failed to protect event log"),
    ("/usr/sbin/syslog-ng-ctl", "failed to reopen syslog-ng file destinations"),
], ids=["protection", "reopen"])
def test_a_follow_up_program_that_never_ends_holds_up_no_event(syslog_ng_daemon, folder,
                                                               program, failure):
    stuck = stuck_program(folder, "stuck", STUCK_PROGRAMS["hangs"])
    others = [p for p in (PROTECT, "/usr/sbin/syslog-ng-ctl") if p != program]
    prefix = nsrun_argv([], bind=[(stuck, program), *(("/bin/true", p) for p in others)])
    daemon = syslog_ng_daemon(PROGRAM_SECONDS + JOURNAL_CONFIG, sockets=["{dir}/in.sock"],
                              command_prefix=prefix)
    daemon.send([f"message_id=event_{number}" for number in range(3)])
    lines = daemon.wait_for_lines("{dir}/events", 3, timeout=30)
    assert [json.loads(l)["MSG"]["velto-audit"]["message_id"] for l in lines] == [
        "event_0", "event_1", "event_2"]
    daemon.wait_for(lambda: daemon.internal_log().count(
        f"{failure}: ChildTimedOut: timed out after 1 seconds") == 3, "three time-outs")


@pytest.mark.parametrize("script", STUCK_PROGRAMS.values(), ids=STUCK_PROGRAMS)
def test_a_system_call_table_program_that_never_ends_holds_up_no_start(syslog_ng_daemon, folder,
                                                                       script):
    stuck_program(folder, "ausyscall", script)
    config = f"""@version: 3.38
{PROGRAM_SECONDS}
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse)); }};
destination d_out {{ file("{{dir}}/out.log" template("${{syscall_number}}\\n")); }};
log {{ source(s_in); parser {{ python(class("{TABLE}")); }}; destination(d_out); }};
"""
    daemon = syslog_ng_daemon(config, sockets=["{dir}/in.sock"],
                              env={"PATH": f"{folder}:/usr/sbin:/usr/bin:/sbin:/bin"})
    daemon.send(["record"])
    # A start that waited for the program's own end would never get here.
    assert daemon.wait_for_lines("{dir}/out.log", 1, timeout=120) == ["none"]
    # Said while the daemon starts, before internal() runs.
    assert "no system-call table: ausyscall --dump: timed out after 1 seconds" in daemon.stderr()
