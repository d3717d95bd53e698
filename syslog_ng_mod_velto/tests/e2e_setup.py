"""The settings tree, audit record and daemon configuration of the end-to-end
test, shared with the benchmark."""
from pathlib import Path
from typing import Optional

from tests.harness.event_settings_tree import EventSettingsTree

README = Path(__file__).resolve().parents[1] / "README.md"
EXAMPLE_MARK = "<!-- example-configuration -->"
EXAMPLE_INPUT = "/run/velto-example/audit.sock"
EXAMPLE_OUTPUT = "/var/log/velto-example/events.log"
EXAMPLE_PARSER = 'class("syslog_ng_mod_velto.glue.BasicParser")'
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


def example_configuration() -> str:
    """The example configuration of the package's README."""
    text = README.read_text(encoding="utf-8")
    return text.split(EXAMPLE_MARK, 1)[1].split("```", 2)[1].lstrip("\n")


def daemon_config(tree: EventSettingsTree, parser: Optional[str], *, window: int = 1000,
                  global_options: str = "") -> str:
    """The README's example with the test's own socket, output file and
    settings tree, its `p_velto` parser being the given python() class (none:
    the daemon's own audit parsing only); `window` is the source's
    log-iw-size, `global_options` go into an options block."""
    config = example_configuration()
    assert TEMPLATE in config, "the example's output template no longer matches FIELDS"
    replacements = [(EXAMPLE_INPUT, "{dir}/in.sock"), (EXAMPLE_OUTPUT, "{dir}/out.log"),
                    ("log-iw-size(1000)", f"log-iw-size({window})")]
    replacements.append((EXAMPLE_PARSER, f'class("{parser}")') if parser else
                        (" parser(p_velto);", ""))
    for example, own in replacements:
        assert example in config, example
        config = config.replace(example, own)
    options_block = f"options {{ {global_options} }};" if global_options else ""
    version, _, rest = config.partition("\n")
    return f"""{version}
{options_block}
{settings_tree_block(tree)}
{rest}"""


def settings_tree_block(tree: EventSettingsTree) -> str:
    """The configuration's python block pointing the settings loader at `tree`."""
    return f"""python {{
from pathlib import Path
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
ModVeltoEventsLoader.default_settings_dir = Path("{tree.root}")
ModVeltoEventsLoader.user_settings_file = Path("{tree.override_file}")
}};"""
