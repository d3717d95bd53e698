"""Runs `daemon_cases` children: each in a mount and PID namespace of its own
with a private /dev, a real syslog-ng as syslog-ng.service, fixture folders
over /etc/syslog-ng, the package folder, the audit rules and the tool's
run-time folder, and the recording auditctl. Several children run at once,
each on a part of the cases."""
from __future__ import annotations

import json
import os
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import yaml

from tests.harness import REPO_ROOT, SYSTEM_PYTHON, nsrun_argv
from tests.harness.syslog_ng_daemon import unit_binds

from .ns_child import RECORD_CMD
from .test_audit_probe import AARCH64, ARMV7L, WATCH, X86_64

# The package configuration of the tests: its routes use s_src and every
# required filter (a missing one stops the daemon at start), and carry the
# echo probe and the test's line.
PACKAGE_CONFIG = """\
filter f_velto_uses { filter(f_syslog3) or filter(f_kern) or filter(f_auth)
                      or filter(f_audit) or filter(f_dbg); };
destination d_velto_received { file("/var/lib/syslog-ng/received" template("$MSG\\n")); };
log { source(s_src); filter(f_velto_uses); destination(d_velto_received); };
source s_velto_echoprobe {
  pipe("/run/velto-event-diagnostics/echoprobe.in" flags(no-parse) create-dirs(yes));
};
destination d_velto_echoprobe { pipe("/run/velto-event-diagnostics/echoprobe.out"); };
log { source(s_velto_echoprobe); destination(d_velto_echoprobe); };
"""
MACHINE_RULES = {"x86_64": X86_64, "aarch64": AARCH64, "armv7l": ARMV7L}


def _child(root: Path, numbered_cases: list) -> list[dict]:
    folders = {name: root / name for name in ("etc", "package", "state", "run", "rules.d")}
    for folder in folders.values():
        folder.mkdir(parents=True)
    rules = WATCH + MACHINE_RULES.get(os.uname().machine, [])
    (folders["rules.d"] / "velto-syslog.rules").write_text("".join(f"{r}\n" for r in rules))
    (folders["state"] / "diagnostics.yaml").write_text(yaml.safe_dump({
        "check_timeout": 1,
        "account_lock": {"enabled": False},
        "logger": {"log_level": "INFO", "report_file": "/var/lib/syslog-ng/report"},
        "syslog_ng": {"echoprobe": {"source": "/run/velto-event-diagnostics/echoprobe.in",
                                    "destination": "/run/velto-event-diagnostics/echoprobe.out",
                                    # A passing probe ends at the echo: the
                                    # limit leaves room for a busy machine.
                                    "max_latency": 30}},
    }))
    binds = unit_binds(folders["state"]) + [
        (str(RECORD_CMD), "/usr/sbin/auditctl"),
        (str(folders["etc"]), "/etc/syslog-ng"),
        (str(folders["package"]), "/usr/share/syslog-ng-mod-velto"),
        (str(folders["rules.d"]), "/etc/audit/rules.d"),
        (str(folders["run"]), "/run/velto-event-diagnostics"),
    ]
    done = subprocess.run(
        nsrun_argv([SYSTEM_PYTHON, "-m", "velto_event_diagnostics.tests.daemon_cases"],
                   dev=True, pid=True, bind=binds),
        input=json.dumps(numbered_cases), capture_output=True, text=True, timeout=1200,
        cwd=REPO_ROOT,
        env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PYTHONPATH": str(REPO_ROOT),
             "RECORD_LOG": str(root / "recorded-calls.log")})
    assert done.returncode == 0, done.stderr
    line = [text for text in done.stdout.split("\n") if text.startswith("RESULT ")][-1]
    return json.loads(line[len("RESULT "):])


def judged_by_the_daemon(tmp_path: Path, cases: list[dict], children: int = 4) -> list[dict]:
    """Each case's outcome (see `daemon_cases`), in the order of `cases`. A
    case holds "files" (name in /etc/syslog-ng: text), optionally
    "fragment" (the conf.d fragment's text, None: none; by default the
    include directive) and "package" (by default PACKAGE_CONFIG)."""
    numbered = [(number, {"package": PACKAGE_CONFIG, **case}) for number, case in enumerate(cases)]
    parts = [numbered[number::children] for number in range(children)]
    parts = [part for part in parts if part]
    with ThreadPoolExecutor(len(parts)) as pool:
        outcomes = list(pool.map(lambda n_part: _child(tmp_path / f"child-{n_part[0]}",
                                                       n_part[1]), enumerate(parts)))
    results: dict[int, dict] = {}
    for part, outcome in zip(parts, outcomes):
        for (number, _), result in zip(part, outcome):
            results[number] = result
    return [results[number] for number in range(len(cases))]
