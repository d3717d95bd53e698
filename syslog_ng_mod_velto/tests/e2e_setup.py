"""The settings tree, audit record and daemon configuration of the end-to-end
test, shared with the benchmark."""
from pathlib import Path
from typing import Optional

from tests.harness.event_settings_tree import EventSettingsTree

GROUP_TITLE_RU = "Запуск программ"
FIELDS = ("message_id", "onsudo", "user", "parent_procname", "time", "type_ru", "comm", "exe",
          "unique_id")
TEMPLATE = "|".join(["${FACILITY}.${PRIORITY}", "${R_ISODATE}",
                     *[f"${{MSG.velto-audit.{f}}}" for f in FIELDS]])


def audit_event(message_id, severity, **extra):
    return {
        "message-type": "audit",
        "message-group-values": ["SYSCALL"],
        "message-syslog-facility": 16,
        "message-syslog-priority": severity,
        "message-params": {"message_id": message_id, "name_en": "Program started"},
        "extend-message-params": {
            "comm": {"key": ".auditd.comm", "enabled": "1"},
            "exe": {"key": ".auditd.exe", "enabled": "1"},
            "time": {"key": ".veltoevents.time", "enabled": "1"},
        },
        "check-sudo": {"key": ".auditd.uid", "enabled": "1"},
        "get-username-from-id": {"key": ".auditd.auid", "enabled": "1"},
        "get-parent-process-name-from-id": {"key": ".auditd.ppid", "enabled": "1"},
        "filter-values": {".auditd.key": "exec"},
        **extra,
    }


def write_tree(base: Path, decoys: int = 0, only_one: bool = False) -> EventSettingsTree:
    """One applicable event, then (unless `only_one`) a second applicable and
    an excluded one, and `decoys` that fail the filter."""
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("program-start", "Program start", GROUP_TITLE_RU)
    tree.add_event("program-start", "exec-info", audit_event("exec_info", 6))
    if not only_one:
        tree.add_event("program-start", "exec-warning", audit_event("exec_warning", 4))
        tree.add_event("program-start", "exec-excluded", audit_event(
            "exec_excluded", 3, **{"exclude-values": {".auditd.comm": "bash"}}))
    for number in range(decoys):
        tree.add_event("program-start", f"decoy-{number}", audit_event(
            f"decoy_{number}", 6, **{"filter-values": {".auditd.key": f"other-{number}"}}))
    tree.write_override({"exec-info": {"enabled": "1"}})
    return tree


def syscall_record(ppid: int, serial: int = 1) -> str:
    return (f"type=SYSCALL msg=audit(1700000000.{serial % 1000:03d}:{serial}): arch=c000003e "
            f"syscall=59 success=yes exit=0 a0=55d0 a1=55d1 a2=55d2 a3=0 items=2 ppid={ppid} "
            "pid=4242 auid=0 uid=0 gid=0 euid=0 suid=0 fsuid=0 egid=0 sgid=0 fsgid=0 tty=pts0 "
            'ses=1 comm="bash" exe="/usr/bin/bash" key="exec"')


def velto_parser(parser: str) -> str:
    return (f'parser p_velto {{ python(class("{parser}") options("message_type" "audit" '
            '"message_group_key" ".auditd.type")); };')


def daemon_config(tree: EventSettingsTree, parser: Optional[str], *, window: int = 1000,
                  global_options: str = "") -> str:
    """A config whose `p_velto` parser is the given python() parser class
    (none: the daemon's own audit parsing only); `window` is the source's
    log-iw-size, `global_options` go into an options block."""
    velto_step = "parser(p_velto); " if parser else ""
    options_block = f"options {{ {global_options} }};" if global_options else ""
    return f"""
@version: 3.38
{options_block}
python {{
from pathlib import Path
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
ModVeltoEventsLoader.default_settings_dir = Path("{tree.root}")
ModVeltoEventsLoader.user_settings_file = Path("{tree.override_file}")
}};
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse) log-iw-size({window})
                           max-connections(1)); }};
source s_enqueued {{ python(class("syslog_ng_mod_velto.glue.EnqueuedSource")); }};
parser p_audit {{ linux-audit-parser(prefix(".auditd.")); }};
parser p_audit_msg {{ kv-parser(prefix(".auditd.msg.") template("${{.auditd.msg}}")); }};
{velto_parser(parser) if parser else ""}
destination d_out {{ file("{{dir}}/out.log" template("{TEMPLATE}\\n")); }};
log {{ source(s_in); parser(p_audit); parser(p_audit_msg); {velto_step}destination(d_out);
      flags(flow-control); }};
log {{ source(s_enqueued); destination(d_out); flags(flow-control); }};
"""
