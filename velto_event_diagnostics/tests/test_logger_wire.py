"""The process-wide logger against a real /dev/log datagram socket, in a
private mount namespace with its own /dev."""
from __future__ import annotations

import json
import os
import re
import subprocess
from pathlib import Path

import velto_event_diagnostics
from tests.harness import SYSTEM_PYTHON, nsrun_argv

from .conftest import ESCAPED_REPAIR_HINT

PACKAGE_PARENT = Path(velto_event_diagnostics.__file__).resolve().parent.parent

# Binds the socket before the logger is loaded: the C library connects when
# the first record is sent.
CHILD = r'''
import json, socket, sys
from pathlib import Path

sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind("/dev/log")
sock.setblocking(False)

from velto_event_diagnostics.logger import logger

def drain():
    out = []
    while True:
        try:
            out.append(sock.recv(65536).decode())
        except BlockingIOError:
            return out

report = Path(sys.argv[1])
phases = {}
logger.error("before configure")
phases["before"] = drain()

logger.configure("DEBUG", report)
logger.debug("d")
logger.info("i")
logger.warning("w")
logger.error("it's\nbroken %s")
logger.critical("c")
phases["levels"] = drain()

# A byte that is no UTF-8 (an account name, say) and control characters.
logger.error("User caf\udce9 \x1b[2J\x85")
phases["escaped"] = drain()

logger.configure("CRITICAL", report)
with logger.diagnostics_session():
    logger.error("hidden")
phases["session"] = drain()

logger.critical("package broken", add_repair_msg=True)
phases["hint"] = drain()
print("DATAGRAMS " + json.dumps(phases))
'''

DATAGRAM = re.compile(
    r"<(\d+)>[A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d velto-event-diagnostics: (.*)", re.S)


def parse(datagram: str) -> tuple[int, str]:
    match = DATAGRAM.fullmatch(datagram)
    assert match, datagram
    return int(match.group(1)), match.group(2)


def test_records_on_the_wire(needs_root, tmp_path):
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    report = tmp_path / "report"
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_PARENT))
    done = subprocess.run(nsrun_argv([SYSTEM_PYTHON, script, report], dev=True),
                          capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    marker = [line for line in done.stdout.splitlines() if line.startswith("DATAGRAMS ")]
    phases = {name: [parse(d) for d in grams]
              for name, grams in json.loads(marker[-1][len("DATAGRAMS "):]).items()}

    def record(level: str, desc: str) -> str:
        return f"type=EVENT_DIAGNOSTICS_{level} desc='{desc}' file='{report}'"

    assert phases == {
        "before": [],
        "levels": [
            (15, record("DEBUG", "d")),
            (14, record("INFO", "i")),
            (12, record("WARNING", "w")),
            (11, record("ERROR", "it\\'s\\nbroken %s")),
            (10, record("CRITICAL", "c")),
        ],
        "escaped": [(11, record("ERROR", "User caf\\xe9 \\x1b[2J\\u0085"))],
        "session": [
            (14, "type=EVENT_DIAGNOSTICS_START"),
            (14, "type=EVENT_DIAGNOSTICS_END desc='errors=1'"),
        ],
        "hint": [(10, record("CRITICAL", "package broken\\n" + ESCAPED_REPAIR_HINT))],
    }
    assert not Path("/dev/log").exists()
