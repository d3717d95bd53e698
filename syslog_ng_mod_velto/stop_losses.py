"""What a stop of the daemon leaves in the package's queues, told at its
next start.

Records logged while the daemon stops never reach its log, and parsers may
still queue (or drop) events after the last line that does. So each time a
queue stops (its last member gone, at a reload or at the shutdown) what it
still holds, and how many events it dropped since the process started, is
written down in a file beside the daemon's persist file; a reload starts
the queue again in the same process, which takes the entry back. A daemon
that finds entries of another process at its start logs them: that process
stopped with those events queued, and they were lost.
"""
import json
import logging
import os
import secrets
import threading
from pathlib import Path
from typing import Dict, List, Optional

DAEMON_NAME = "syslog-ng"
DEFAULT_PERSIST_FILE = "/var/lib/syslog-ng/syslog-ng.persist"
PERSIST_OPTIONS = ("-R", "--persist-file")
SUFFIX = ".velto-stop-losses"
# This process, as told apart from the one before it (a pid comes again).
PROCESS = f"{os.getpid()}-{secrets.token_hex(8)}"

_lock = threading.Lock()
_left: Dict[str, List[int]] = {}  # label -> [left queued, dropped in all]
_previous_read = False
_ledger: Optional[Path] = None
_ledger_known = False


def daemon_persist_file(argv: List[str]) -> Optional[str]:
    """The persist file of a syslog-ng command line; None for another program."""
    if not argv or os.path.basename(argv[0]) != DAEMON_NAME:
        return None
    found = DEFAULT_PERSIST_FILE
    for position, word in enumerate(argv):
        name, equals, value = word.partition("=")
        if name in PERSIST_OPTIONS and equals:
            found = value
        elif word in PERSIST_OPTIONS and position + 1 < len(argv):
            found = argv[position + 1]
    return found


def ledger_file() -> Optional[Path]:
    """The file beside this daemon's persist file; None outside the daemon."""
    global _ledger, _ledger_known
    if not _ledger_known:
        try:
            with open("/proc/self/cmdline", "rb") as cmdline:
                argv = [os.fsdecode(a) for a in cmdline.read().split(b"\0") if a]
        except OSError:
            argv = []
        persist = daemon_persist_file(argv)
        _ledger = Path(persist + SUFFIX) if persist else None
        _ledger_known = True
    return _ledger


def _write(path: Path, left: Dict[str, List[int]]) -> None:
    """The file written whole, or removed when nothing is left."""
    try:
        if not left:
            path.unlink(missing_ok=True)
            return
        temporary = path.with_name(f".{path.name}.{secrets.token_hex(4)}")
        try:
            temporary.write_text(json.dumps({"process": PROCESS, "left": left}))
            os.replace(temporary, path)
        except BaseException:
            temporary.unlink(missing_ok=True)
            raise
    except OSError as error:
        logging.error('what the stop left queued not written down in "%s": %s', path, error)


def stopped(label: str, left: int, dropped: int) -> None:
    """`label`'s queue stopped with `left` events in it, having dropped
    `dropped` since the process started."""
    path = ledger_file()
    if path is None:
        return
    with _lock:
        if left or dropped:
            _left[label] = [left, dropped]
        elif _left.pop(label, None) is None:
            return
        _write(path, dict(_left))


def started(label: str) -> None:
    """`label`'s queue runs again: what its stop left is not lost."""
    path = ledger_file()
    if path is None:
        return
    with _lock:
        if _left.pop(label, None) is not None:
            _write(path, dict(_left))


def _loss_line(label: str, left: int, dropped: int) -> str:
    if not left:
        return f"the daemon's last run dropped {int(dropped)} {label} in all"
    said = f"the daemon's last stop lost {int(left)} {label}"
    return f"{said}; {int(dropped)} more had been dropped since it started" if dropped else said


def previous_losses() -> List[str]:
    """Once per process: the lines of what the previous daemon's stop left
    queued, which was lost; the file is cleared."""
    global _previous_read
    path = ledger_file()
    with _lock:
        if _previous_read or path is None:
            return []
        _previous_read = True
        try:
            recorded = json.loads(path.read_text())
            left = recorded["left"] if recorded.get("process") != PROCESS else {}
            lines = [_loss_line(label, *counts) for label, counts in left.items()]
        except FileNotFoundError:
            return []
        except (OSError, ValueError, TypeError, KeyError, AttributeError) as error:
            lines = [f'what the daemon\'s last stop left queued is unknown: "{path}": {error}']
        _write(path, dict(_left))
        return lines
