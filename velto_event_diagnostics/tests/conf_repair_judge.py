"""Child process of the generated configuration-repair tests, run in a mount
namespace whose /etc/syslog-ng is a fixture folder: for each case (read as
JSON from standard input) it writes the case's files there, has the real
`syslog-ng -s` judge the main configuration, repairs it with
`SyslogNgConfRepair().validate_and_fix()`, and has the daemon judge it again:
whether it accepts it, and for each component asked about whether it declares
it (appending a plain declaration of it makes the daemon refuse a duplicate).
Prints one JSON line after "RESULT "."""
from __future__ import annotations

import asyncio
import json
import shutil
import subprocess
import sys
from pathlib import Path

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.conf_repair import SyslogNgConfRepair
from velto_event_diagnostics.tests.log_records import LogRecords

ETC = Path("/etc/syslog-ng")
MAIN = ETC / "syslog-ng.conf"
PROBE = ETC / "judge-probe"


def daemon_check(config: Path = MAIN) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/sbin/syslog-ng", "-s", f"--cfgfile={config}"],
                          capture_output=True, text=True, timeout=60)


def declares(text: str, declaration: str) -> bool:
    """The daemon finds the component of `declaration` declared in `text`."""
    PROBE.write_text(f"{text}\n{declaration}")
    done = daemon_check(PROBE)
    PROBE.unlink()
    return done.returncode != 0 and "duplicate" in done.stderr


def judge(case: dict, records: LogRecords) -> dict:
    for path in ETC.iterdir():
        if path.is_dir():
            shutil.rmtree(path)
        else:
            path.unlink()
    (ETC / "conf.d").mkdir()
    (ETC / "conf.d" / "mod-velto.conf").write_text(
        '@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n')
    for name, text in case["files"].items():
        (ETC / name).write_text(text)
    before = MAIN.read_text()
    if daemon_check().returncode != 0:
        return {"accepted_before": False}
    records.clear()
    result = asyncio.run(SyslogNgConfRepair().validate_and_fix())
    after = MAIN.read_text()
    check = daemon_check()
    return {
        "accepted_before": True,
        "result": list(result),
        "records": [list(record) for record in records],
        "appended": after[len(before):] if after.startswith(before) else None,
        "accepted_after": check.returncode == 0,
        "daemon_says": check.stderr,
        "declared": {header: declares(after, declaration)
                     for header, declaration in case["asked"].items()},
    }


def main() -> None:
    records = LogRecords().install(setattr, logger)
    results = [judge(case, records) for case in json.load(sys.stdin)]
    print("RESULT " + json.dumps(results))


if __name__ == "__main__":
    main()
