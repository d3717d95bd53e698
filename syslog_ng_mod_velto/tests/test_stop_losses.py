"""The file of what a stop left queued: whole for every reader through a
kill at each step of a change, its room kept for a full file system, and
what earlier processes lost kept until it is told."""
import json
import logging
import signal
import subprocess

import pytest

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.common.file_names import NAME_MAX, name_tag
from syslog_ng_mod_velto.tests.child_process import child_env
from tests.harness import SYSTEM_PYTHON

# A change killed (SIGKILL) before its n-th call that alters the folder.
KILLED_CHANGE = """
import os, signal, sys
from pathlib import Path
from syslog_ng_mod_velto.stop_losses import _Ledger
ledger, before = _Ledger(Path(sys.argv[1])), int(sys.argv[2])
text = None if sys.argv[3] == "-" else sys.argv[3]
calls = 0
def killing(call):
    def counted(*args, **kwargs):
        global calls
        calls += 1
        if calls == before:
            os.kill(os.getpid(), signal.SIGKILL)
        return call(*args, **kwargs)
    return counted
for name in ("pwrite", "link", "replace", "unlink"):
    setattr(os, name, killing(getattr(os, name)))
ledger.write(text)
"""


def killed_change(path, before, text):
    """Whether the change was killed (False: it ended before that call)."""
    done = subprocess.run([SYSTEM_PYTHON, "-c", KILLED_CHANGE, str(path), str(before), text or "-"],
                          env=child_env(), capture_output=True, text=True, timeout=30)
    assert done.returncode in (0, -signal.SIGKILL), done.stderr
    return done.returncode != 0


def read(ledger):
    text = ledger.read()
    return None if text is None else text.strip()


@pytest.mark.parametrize("old, new", [("old", "new"), (None, "new"), ("old", None)],
                         ids=["changed", "first written", "removed"])
def test_a_reader_finds_the_old_text_or_the_new_through_a_kill_at_each_step(tmp_path, old, new):
    path = tmp_path / "persist.velto-stop-losses"
    before = 1
    while True:
        for leftover in tmp_path.iterdir():
            leftover.unlink()
        ledger = stop_losses._Ledger(path)
        ledger.reserve()
        ledger.write(old)
        if not killed_change(path, before, new):
            break
        assert read(ledger) in (old, new), before
        ledger.write("next")  # the next change finishes what the kill left
        assert read(ledger) == "next"
        assert sorted(p.name for p in tmp_path.iterdir()) == [
            ".persist.velto-stop-losses.spare", "persist.velto-stop-losses"], before
        before += 1
    assert read(ledger) == new and before > 4


def test_a_change_takes_no_new_room(tmp_path):
    path = tmp_path / "persist.velto-stop-losses"
    ledger = stop_losses._Ledger(path)
    ledger.reserve()
    used = sum(p.stat().st_blocks for p in tmp_path.iterdir())
    for text in ("first", "a longer text " * 100, None, "short"):
        ledger.write(text)
        assert sum(p.stat().st_blocks for p in tmp_path.iterdir()) <= used
    assert read(ledger) == "short"


# Lengths of the persist file's name at the bounds where the names made beside
# it stop fitting whole (the spare's, then the file's), and the longest name.
SPARE_FITS = NAME_MAX - len(f".{stop_losses.SUFFIX}.spare")
FILE_FITS = NAME_MAX - len(stop_losses.SUFFIX)


@pytest.mark.parametrize("length", [1, SPARE_FITS, SPARE_FITS + 1, FILE_FITS, FILE_FITS + 1, NAME_MAX])
def test_the_files_beside_a_persist_file_of_any_name_length_are_made_and_kept_apart(
        monkeypatch, tmp_path, length):
    """Two persist files whose names differ in their last byte only."""
    ledgers = {}
    for persist in (tmp_path / ("p" * (length - 1) + end) for end in "ab"):
        monkeypatch.setattr(stop_losses, "_ledger_known", False)
        monkeypatch.setattr(stop_losses, "daemon_persist_file", lambda argv, p=persist: str(p))
        ledger = stop_losses._Ledger(stop_losses.ledger_file())
        ledger.reserve()
        ledger.write(persist.name)
        ledgers[persist.name] = ledger
        # Names that fit stay as they were: a file left before is found.
        if length <= FILE_FITS:
            assert ledger.path.name == persist.name + stop_losses.SUFFIX
        if length <= SPARE_FITS:
            assert ledger.spare.name == f".{persist.name}{stop_losses.SUFFIX}.spare"
    assert {name: read(ledger) for name, ledger in ledgers.items()} == {n: n for n in ledgers}
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        name for ledger in ledgers.values() for name in (ledger.path.name, ledger.spare.name))


def test_a_long_name_takes_the_same_tag_in_every_process():
    # The tag the native components give the same name.
    assert name_tag(b"p" * 250 + b"x") == "e7a340cf"


@pytest.fixture
def ledger(monkeypatch, tmp_path):
    path = tmp_path / "persist.velto-stop-losses"
    monkeypatch.setattr(stop_losses, "ledger_file", lambda: path)
    for name, value in (("_left", {}), ("_untold", {}), ("_unreadable", []),
                        ("_unfinished", {}), ("_untold_unfinished", {}), ("_owed", {}),
                        ("_previous_read", False), ("_said_at_once", False)):
        monkeypatch.setattr(stop_losses, name, value)
    return path


def earlier_process(monkeypatch, path, run):
    """`run` as a process of its own would, against the same file."""
    monkeypatch.setattr(stop_losses, "PROCESS", f"process {run.__name__}")
    for name, value in (("_left", {}), ("_untold", {}), ("_unreadable", []),
                        ("_unfinished", {}), ("_untold_unfinished", {}), ("_owed", {}),
                        ("_previous_read", False), ("_said_at_once", False)):
        monkeypatch.setattr(stop_losses, name, value)
    run()


def texts(notices):
    return [text for _, text in notices]


def test_what_earlier_processes_lost_waits_until_it_is_told(ledger, monkeypatch):
    label, follow_up = 'events of outlet "o"', 'outlet "o"'

    def lost_some():
        stop_losses.started(label)
        stop_losses.stopped(label, 7, 2)
        stop_losses.unfinished(follow_up, 3, "protection program", stopped=True)

    def failed_to_start():
        assert texts(stop_losses.previous_losses()) == [
            'the daemon\'s last stop lost 7 events of outlet "o"; 2 more had been dropped '
            'since it started',
            'the daemon\'s last stop ended the follow-up of 3 lines written to outlet "o" '
            'before its protection program had run: the outlet runs it before anything else']
        stop_losses.started(label)
        stop_losses.stopped(label, 0, 0)
        stop_losses.unfinished(follow_up, 2, "reopen", asks_daemon=True)
        stop_losses.unfinished(follow_up, 0)  # it ended before the process did

    def lost_more():
        stop_losses.started(label)
        stop_losses.stopped(label, 1, 0)
        stop_losses.unfinished(follow_up, 1, "reopen", asks_daemon=True, stopped=True)

    for run in (lost_some, failed_to_start, lost_more):
        earlier_process(monkeypatch, ledger, run)
    earlier_process(monkeypatch, ledger, lambda: None)
    told = []
    assert stop_losses.previous_losses() == [
        (logging.ERROR, 'the daemon\'s last 2 stops lost 8 events of outlet "o"; 2 more had been '
                        'dropped while they ran'),
        (logging.WARNING, 'the daemon\'s last 2 stops ended the follow-up of 4 lines written to '
                          'outlet "o" before its reopen had run (the daemon that starts opens '
                          'its files anew)')]
    recorded = json.loads(ledger.read_text())
    assert recorded["untold"] == {label: [8, 2, 2]}
    # Only the protection is owed: no process took the lines over.
    assert recorded["owed"] == {follow_up: 3}
    assert stop_losses.owed(follow_up) == 3
    stop_losses.tell(told.extend)
    stop_losses.tell(told.extend)
    assert len(told) == 2 and json.loads(ledger.read_text())["owed"] == {follow_up: 3}
    stop_losses.unfinished(follow_up, 3, "protection program", taking_over=True)
    stop_losses.unfinished(follow_up, 0)
    assert not ledger.read_text().strip()


def test_a_file_of_the_earlier_version_is_read(ledger):
    ledger.write_text(json.dumps({"process": "x", "left": {}, "untold": {},
                                  "unfinished": {'outlet "o"': [2]},
                                  "untold_unfinished": {'outlet "o"': [3, 1]}}))
    assert texts(stop_losses.previous_losses()) == [
        'the daemon\'s last 2 stops ended the follow-up of 5 lines written to outlet "o" '
        'before it finished']
    assert stop_losses.owed('outlet "o"') == 2


def test_an_unreadable_file_is_told_as_such(ledger):
    ledger.write_text('{"process": "x", "left": {"a": [1, "2"]}}')
    [(level, line)] = stop_losses.previous_losses()
    assert line.startswith("what the daemon's last stop left queued is unknown")
    told = []
    stop_losses.tell(told.extend)
    assert told == [(level, line)] and not ledger.read_text().strip()
