"""The bridge into the daemon's internal() log, installed once per process.

A reload runs every plug-in's `init` again, and a second handler would write
every record twice; the glue and the further-events source both install it
from here.
"""
import threading

from syslog_ng_mod_velto.common.mod_velto_internal_logging.daemon_logger import (
    setup_internal_logging,
)

_lock = threading.Lock()
_installed = False


def ensure_internal_logging() -> None:
    global _installed
    with _lock:
        if not _installed:
            setup_internal_logging()
            _installed = True
