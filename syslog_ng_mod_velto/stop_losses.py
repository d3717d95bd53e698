"""What a stop of the daemon leaves in the package's queues, told at its
next start.

Records logged while the daemon stops never reach its log, and parsers may
still queue (or drop) events after the last line that does. So each time a
queue stops (its last member gone, at a reload or at the shutdown) what it
still holds, and how many events it dropped since the process started, is
written down in a file beside the daemon's persist file; a reload starts
the queue again in the same process, which takes the entry back. So are
the lines written whose follow-up (the journal's protection program, then
its reopen) has not ended, and the step it had not ended, before each step
starts (`unfinished`): a stop or a kill may cut it short. A daemon that
finds entries of another process at its start says them: that process
stopped (or was killed) with those events queued, and they were lost, or
with that follow-up unfinished; the steps it had not ended that do not ask
the dying daemon itself are owed to the outlet of that name (`owed`), which
runs them before anything else and carries them in its own entry until
they have ended.

What an earlier process left stays in the file until a member of this one
has said it in the daemon's log after its hand-over (`tell`): a start that
fails, or a stop or a reload that comes sooner, passes it on to the next
process instead of losing it. The file's room is taken at the start: a
full file system at the stop still finds it (`_Ledger`).
"""
import json
import logging
import os
import secrets
import threading
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, List, Optional, Tuple

from syslog_ng_mod_velto.common.failure_series import FailureSeries
from syslog_ng_mod_velto.common.file_names import path_beside

DAEMON_NAME = "syslog-ng"
DEFAULT_PERSIST_FILE = "/var/lib/syslog-ng/syslog-ng.persist"
PERSIST_OPTIONS = ("-R", "--persist-file")
SUFFIX = ".velto-stop-losses"
# This process, as told apart from the one before it (a pid comes again).
PROCESS = f"{os.getpid()}-{secrets.token_hex(8)}"
# The room the file keeps: far more than a few queues' entries take.
ROOM_BYTES = 4096

_lock = threading.Lock()
_left: Dict[str, List[int]] = {}  # label -> [left queued, dropped in all]
# label -> this process's lines without an ended follow-up: "lines", the
# "step" not ended, whether that step "asks_daemon" and whether the outlet had
# "stopped" (else the process's end came without a stop).
_unfinished: Dict[str, Dict[str, Any]] = {}
# label -> lines whose follow-up earlier processes did not end and that no
# outlet of this process has taken over yet.
_owed: Dict[str, int] = {}
# What earlier processes lost and no member of this one has told yet:
# label -> [left queued, dropped in all, stops], and label -> an entry of
# `_unfinished` of the latest of them with the lines summed and the "stops".
_untold: Dict[str, List[int]] = {}
_untold_unfinished: Dict[str, Dict[str, Any]] = {}
# A file that could not be read, said once it is told.
_unreadable: List[str] = []
_previous_read = False
_said_at_once = False
_ledger: Optional[Path] = None
_save_failures: Dict[Path, FailureSeries] = {}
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
        _ledger = Path(path_beside(persist, SUFFIX)) if persist else None
        _ledger_known = True
    return _ledger


class _Ledger:
    """The file and its room. The file and a spare beside it each keep
    ROOM_BYTES, taken at the start while there is room: a change is written
    into the spare, which then replaces the file, whose blocks become the
    next spare. So a change needs no new blocks, and a reader finds the old
    text or the new, whole; blanks alone say that nothing is left. A kill at
    any step leaves a state that the next change completes."""

    def __init__(self, path: Path):
        self.path = path
        hidden = str(path.with_name(f".{path.name}"))
        self.spare = Path(path_beside(hidden, ".spare"))
        # The file's blocks while the spare takes its place.
        self.kept = Path(path_beside(hidden, ".kept"))

    def read(self) -> Optional[str]:
        """The text; None when there is none."""
        try:
            text = self.path.read_text()
        except FileNotFoundError:
            return None
        return text if text.strip() else None

    def _spare_back(self) -> None:
        """A change killed after the spare replaced the file left the old
        file's blocks under the other name."""
        if not self.spare.exists() and self.kept.exists():
            os.replace(self.kept, self.spare)

    def reserve(self) -> None:
        """Takes the room of the file and of its spare unless it is taken."""
        self._spare_back()
        for path in (self.path, self.spare):
            if not path.exists():
                self._fill(path, b"")

    @staticmethod
    def _fill(path: Path, data: bytes) -> None:
        """Writes `data` over the start of the file at `path`, padded with
        blanks to the file's size (ROOM_BYTES at least), so that the file
        keeps its blocks and holds no rest of a longer text."""
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            padded = data.ljust(max(ROOM_BYTES, os.fstat(fd).st_size), b" ")
            done = 0
            while done < len(padded):
                done += os.pwrite(fd, padded[done:], done)
        finally:
            os.close(fd)

    def write(self, text: Optional[str]) -> None:
        """The file holds `text`, or nothing (None)."""
        self._spare_back()
        self._fill(self.spare, b"" if text is None else text.encode())
        self.kept.unlink(missing_ok=True)
        try:
            os.link(self.path, self.kept)
        except FileNotFoundError:
            pass
        os.replace(self.spare, self.path)
        self._spare_back()


def _text() -> Optional[str]:
    """What the file holds now: this process's entries and what earlier
    ones left untold; None when there is nothing."""
    if not (_left or _untold or _unreadable or _unfinished or _untold_unfinished or _owed):
        return None
    return json.dumps({"process": PROCESS, "left": _left, "untold": _untold,
                       "unreadable": _unreadable, "unfinished": _unfinished,
                       "untold_unfinished": _untold_unfinished, "owed": _owed})


def _save(path: Path) -> None:
    """The file as this process knows it. A failure is logged as a series:
    a journal's follow-up changes the file a few times a second."""
    failures = _save_failures.get(path)
    if failures is None:
        failures = _save_failures[path] = FailureSeries(
            f'the file "{path}"', f'what the stop left queued not written down in "{path}"')
    try:
        _Ledger(path).write(_text())
    except OSError as error:
        failures.failed(error)
        return
    failures.succeeded()


def _merge(into: Dict[str, List[int]], label: str, *added: int) -> None:
    counts = into.setdefault(label, [0] * len(added))
    for position, count in enumerate(added):
        counts[position] += count


def _counts(entries: object, width: int) -> Iterable[tuple]:
    """The entries of a file's mapping that are `width` whole numbers."""
    if not isinstance(entries, dict):
        raise ValueError("not a mapping")
    for label, counts in entries.items():
        if (not isinstance(counts, list) or len(counts) != width
                or not all(isinstance(n, int) and n >= 0 for n in counts)):
            raise ValueError(f"{label!r}: not {width} counts")
        yield (label, *counts)


def _unfinished_entries(entries: object, untold: bool) -> Iterable[Tuple[str, Dict[str, Any]]]:
    """The entries of a file's mapping of lines without an ended follow-up;
    a file of an earlier version holds [lines] (and [lines, stops] untold),
    without the step."""
    if not isinstance(entries, dict):
        raise ValueError("not a mapping")
    for label, entry in entries.items():
        if isinstance(entry, list):
            width = 2 if untold else 1
            counts = next(iter(_counts({label: entry}, width)))[1:]
            entry = {"lines": counts[0], "stops": counts[-1] if untold else 1, "step": "",
                     "asks_daemon": False, "stopped": True}
        if (not isinstance(entry, dict) or not _whole(entry.get("lines"))
                or not isinstance(entry.get("step"), str)
                or not all(isinstance(entry.get(f), bool) for f in ("asks_daemon", "stopped"))
                or (untold and not _whole(entry.get("stops")))):
            raise ValueError(f"{label!r}: not an entry of unfinished lines")
        yield label, {"lines": entry["lines"], "stops": entry.get("stops", 1),
                      "step": entry["step"], "asks_daemon": entry["asks_daemon"],
                      "stopped": entry["stopped"]}


def _whole(value: object) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def _merge_unfinished(into: Dict[str, Dict[str, Any]], label: str, entry: Dict[str, Any]) -> None:
    """Adds an earlier process's entry: the lines and stops summed, the rest
    the later one's."""
    earlier = into.get(label)
    if earlier is not None:
        entry = {**entry, "lines": earlier["lines"] + entry["lines"],
                 "stops": earlier["stops"] + entry["stops"]}
    into[label] = entry


def _read_previous(path: Path) -> None:
    """Once per process, before this process writes the file: what the
    process before it wrote becomes untold, and the room is taken."""
    global _previous_read
    if _previous_read:
        return
    _previous_read = True
    ledger = _Ledger(path)
    try:
        text = ledger.read()
        if text is not None:
            recorded = json.loads(text)
            if recorded.get("process") != PROCESS:
                untold: Dict[str, List[int]] = {}
                for label, left, dropped, stops in _counts(recorded.get("untold", {}), 3):
                    _merge(untold, label, left, dropped, stops)
                for label, left, dropped in _counts(recorded["left"], 2):
                    _merge(untold, label, left, dropped, 1)
                unfinished: Dict[str, Dict[str, Any]] = {}
                owed: Dict[str, int] = {}
                for label, entry in _unfinished_entries(recorded.get("untold_unfinished", {}),
                                                        True):
                    _merge_unfinished(unfinished, label, entry)
                for label, entry in _unfinished_entries(recorded.get("unfinished", {}), False):
                    _merge_unfinished(unfinished, label, entry)
                    if not entry["asks_daemon"]:
                        owed[label] = owed.get(label, 0) + entry["lines"]
                earlier_owed = recorded.get("owed", {})
                if not isinstance(earlier_owed, dict) or not all(
                        _whole(lines) for lines in earlier_owed.values()):
                    raise ValueError("owed: not a mapping of counts")
                for label, lines in earlier_owed.items():
                    owed[label] = owed.get(label, 0) + lines
                unreadable = recorded.get("unreadable", [])
                if not isinstance(unreadable, list):
                    raise ValueError("not a list of texts")
                _untold.update(untold)
                _untold_unfinished.update(unfinished)
                _owed.update(owed)
                _unreadable.extend(str(line) for line in unreadable)
    except (OSError, ValueError, TypeError, KeyError, AttributeError) as error:
        _unreadable.append(f'what the daemon\'s last stop left queued is unknown: "{path}": '
                           f'{error}')
    try:
        ledger.reserve()
    except OSError as error:
        logging.error('no room taken for what a stop leaves queued in "%s": %s', path, error)
    _save(path)


def stopped(label: str, left: int, dropped: int) -> None:
    """`label`'s queue stopped with `left` events in it, having dropped
    `dropped` since the process started."""
    path = ledger_file()
    if path is None:
        return
    with _lock:
        _read_previous(path)
        if left or dropped:
            _left[label] = [left, dropped]
        elif _left.pop(label, None) is None:
            return
        _save(path)


def unfinished(label: str, lines: int, step: str = "", asks_daemon: bool = False,
               stopped: bool = False, taking_over: bool = False) -> None:
    """`lines` written to `label` have no ended follow-up (0: none, any more):
    its `step` has not ended, a step that `asks_daemon` itself, while the
    outlet has `stopped` or runs. `taking_over`: the lines earlier processes
    owed to `label` are among them now, in the same change of the file."""
    path = ledger_file()
    if path is None:
        return
    entry = {"lines": lines, "step": step, "asks_daemon": asks_daemon, "stopped": stopped}
    with _lock:
        _read_previous(path)
        owed = _owed.pop(label, None) if taking_over else None
        if lines:
            if _unfinished.get(label) == entry and owed is None:
                return
            _unfinished[label] = entry
        elif _unfinished.pop(label, None) is None and owed is None:
            return
        _save(path)


def owed(label: str) -> int:
    """The lines that earlier processes left to `label` without an ended
    protection (every step of the follow-up that does not ask the daemon),
    which the outlet of that name takes over (`unfinished`)."""
    path = ledger_file()
    if path is None:
        return 0
    with _lock:
        _read_previous(path)
        return _owed.get(label, 0)


def started(label: str) -> None:
    """`label`'s queue runs again: what its stop left is not lost."""
    path = ledger_file()
    if path is None:
        return
    with _lock:
        _read_previous(path)
        if _left.pop(label, None) is not None:
            _save(path)


def _loss_line(label: str, left: int, dropped: int, stops: int) -> str:
    stops_said = "stop" if stops == 1 else f"{stops} stops"
    runs_said, since = ("run", "since it started") if stops == 1 else (f"{stops} runs",
                                                                       "while they ran")
    if not left:
        return f"the daemon's last {runs_said} dropped {dropped} {label} in all"
    said = f"the daemon's last {stops_said} lost {left} {label}"
    return f"{said}; {dropped} more had been dropped {since}" if dropped else said


def _unfinished_line(label: str, entry: Dict[str, Any]) -> Tuple[int, str]:
    """What earlier processes left without an ended follow-up: a warning,
    since the outlet runs what it needs before anything else (and a daemon
    that starts opens its files anew: a reopen is not run again)."""
    lines, stops, step = entry["lines"], entry["stops"], entry["step"]
    said = f"{lines} line{'' if lines == 1 else 's'} written to {label}"
    stops_said = "stop" if stops == 1 else f"{stops} stops"
    if not step:  # written by an earlier version
        return logging.ERROR, (f"the daemon's last {stops_said} ended the follow-up of {said} "
                               f"before it finished")
    then = (" (the daemon that starts opens its files anew)" if entry["asks_daemon"]
            else ": the outlet runs it before anything else")
    if entry["stopped"]:
        return logging.WARNING, (f"the daemon's last {stops_said} ended the follow-up of {said} "
                                 f"before its {step} had run{then}")
    return logging.WARNING, (f"the daemon's process ended without a stop before the follow-up "
                             f"of at least {said} had run its {step}{then}")


def _untold_lines() -> List[Tuple[int, str]]:
    return ([(logging.ERROR, line) for line in _unreadable]
            + [(logging.ERROR, _loss_line(label, *counts)) for label, counts in _untold.items()]
            + [_unfinished_line(label, entry) for label, entry in _untold_unfinished.items()])


def previous_losses() -> List[Tuple[int, str]]:
    """Once per process: what earlier processes' stops left queued, which
    was lost, for the first member that starts to say at once (the daemon's
    log may not take it yet); it is kept until `tell`."""
    global _said_at_once
    path = ledger_file()
    if path is None:
        return []
    with _lock:
        if _said_at_once:
            return []
        _said_at_once = True
        _read_previous(path)
        return _untold_lines()


def tell(say: Callable[[List[Tuple[int, str]]], None]) -> None:
    """Has `say` log what earlier processes lost (once a member's hand-over
    is over, when the daemon's log takes it); then the file forgets it."""
    path = ledger_file()
    if path is None:
        return
    with _lock:
        _read_previous(path)
        lines = _untold_lines()
        if not lines:
            return
        say(lines)
        _untold.clear()
        _untold_unfinished.clear()
        _unreadable.clear()
        _save(path)
