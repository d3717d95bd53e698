"""The tool's run-time folder, /run/velto-event-diagnostics/: its lock and
its temporary files lie there. The system makes it at boot; the tool makes
it too when it is missing."""
from __future__ import annotations

import os
from pathlib import Path

RUN_DIR = Path("/run/velto-event-diagnostics")


def ensure_run_dir(folder: Path = RUN_DIR) -> Path:
    os.makedirs(folder, mode=0o700, exist_ok=True)
    return folder
