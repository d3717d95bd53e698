"""Runs plug-in code in a child interpreter, optionally inside the namespace
runner, and reads back what it reported.

The child gets the checkout and the stand-in host on its path, collects its
own error records, and ends with `report(value)`: one JSON line holding the
value and the messages of the error records logged so far.
"""
import json
import os
import subprocess
from typing import Any, Mapping, Sequence

from tests.harness import REPO_ROOT, SYSTEM_PYTHON, nsrun_argv

STANDIN_DIR = REPO_ROOT / "platform" / "syslogng"
RECORD_CMD = REPO_ROOT / "tests" / "harness" / "record-cmd"
PRELUDE = """
import json, logging, sys
ERRORS = []
class _Collect(logging.Handler):
    def emit(self, record):
        if record.levelno >= logging.ERROR:
            ERRORS.append(record.getMessage())
logging.getLogger().addHandler(_Collect())
def report(value):
    sys.stdout.write(json.dumps({"value": value, "errors": ERRORS}) + "\\n")
    sys.stdout.flush()
"""


def child_env(extra: Mapping[str, str] = (), *, inherit: bool = True) -> dict:
    env = dict(os.environ) if inherit else {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
    env["PYTHONPATH"] = os.pathsep.join([str(REPO_ROOT), str(STANDIN_DIR)])
    env.update(extra)
    return env


def run_child(code: str, *, env: Mapping[str, str] = (), ns: Mapping[str, Any] | None = None,
              argv_prefix: Sequence[str] = (), timeout: float = 300) -> dict:
    """Runs PRELUDE + `code`; `ns` holds `nsrun_argv` keywords. Returns the
    last report: {"value": ..., "errors": [...]}."""
    command = [*argv_prefix, SYSTEM_PYTHON, "-c", PRELUDE + code]
    if ns is not None:
        command = nsrun_argv(command, **ns)
    result = subprocess.run(command, env=child_env(env), capture_output=True, text=True,
                            timeout=timeout)
    assert result.returncode == 0, f"child failed ({result.returncode}):\n{result.stderr}"
    reports = [l for l in result.stdout.splitlines() if l.startswith("{")]
    assert reports, f"child reported nothing:\n{result.stdout}\n{result.stderr}"
    return json.loads(reports[-1])
