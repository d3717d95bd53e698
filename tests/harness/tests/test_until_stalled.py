"""until-stalled: a command runs for as long as it prints progress, however
long that takes; one that stops printing is stopped with everything it
started."""
from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

from tests.harness import HARNESS_DIR

UNTIL_STALLED = str(HARNESS_DIR / "until-stalled")


def gone(pid: int, within: float = 30.0) -> bool:
    """Whether the process has ended (polled: it ends once the signal lands)."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return True
        if state == "Z":
            return True
        time.sleep(0.05)
    return False


def test_progress_keeps_a_run_longer_than_the_limit_going():
    # Twelve lines a quarter of a second apart: three seconds in all, with a
    # limit of two; a line written in two pieces; the last one without a
    # line feed.
    script = ("for i in 1 2 3 4 5 6 7 8 9 10 11 12; do echo step $i; sleep 0.25; done; "
              "printf 'two '; sleep 1.5; echo pieces; printf end; exit 3")
    done = subprocess.run([UNTIL_STALLED, "2", "sh", "-c", script], capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (3, "")
    assert done.stdout == "".join(f"step {i}\n" for i in range(1, 13)) + "two pieces\nend"


def test_a_silent_command_is_stopped_with_what_it_started(tmp_path):
    pid_file = tmp_path / "pid"
    script = f"sleep 300 & echo $! > {pid_file}; echo started; wait"
    done = subprocess.run([UNTIL_STALLED, "1", "sh", "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 124
    assert done.stdout == "started\n"
    assert done.stderr == f"until-stalled: nothing printed for 1 s: stopped sh -c {script}\n"
    assert gone(int(pid_file.read_text()))


def test_a_terminated_runner_stops_the_command(tmp_path):
    pid_file = tmp_path / "pid"
    script = f"sleep 300 & echo $! > {pid_file}; echo started; wait"
    runner = subprocess.Popen([UNTIL_STALLED, "600", "sh", "-c", script], stdout=subprocess.PIPE,
                              text=True)
    assert runner.stdout.readline() == "started\n"
    runner.send_signal(signal.SIGTERM)
    assert runner.wait(timeout=120) == 128 + signal.SIGTERM
    assert gone(int(pid_file.read_text()))


def test_usage_errors():
    for argv in ([], ["5"], ["0", "true"], ["x", "true"]):
        done = subprocess.run([UNTIL_STALLED, *argv], capture_output=True, text=True)
        assert done.returncode == 2, argv
        assert done.stderr.startswith(("usage: until-stalled", "until-stalled: SECONDS")), argv


@pytest.mark.parametrize("script", [
    # Deaf to SIGTERM, as everything it starts.
    'trap "" TERM; echo started; sleep 300 & echo $! > "$PID_FILE"; wait',
    # Silent for good once its output is closed.
    'echo started; exec >/dev/null 2>&1; sleep 300 & echo $! > "$PID_FILE"; wait',
], ids=["ignores SIGTERM", "closes its output"])
def test_a_stalled_command_is_stopped_however_it_stalls(tmp_path, script):
    pid_file = tmp_path / "pid"
    done = subprocess.run([UNTIL_STALLED, "1", "sh", "-c", script], capture_output=True, text=True,
                          env={**os.environ, "PID_FILE": str(pid_file)}, timeout=120)
    assert (done.returncode, done.stdout) == (124, "started\n")
    assert done.stderr.startswith("until-stalled: nothing printed for 1 s: stopped")
    assert gone(int(pid_file.read_text()))
