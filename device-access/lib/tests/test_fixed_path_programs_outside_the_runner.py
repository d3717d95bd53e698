"""The test programs and benchmarks that write the fixed paths, started on
a machine's own folders rather than inside the namespace runner: each ends
at once, non-zero, saying so, and makes, fills or empties nothing there.

Runs inside a namespace whose /etc and /run are overlays (writes vanish):
there they look like the machine's own, with no folder of the runner
mounted over the fixed paths. Each program is tried where the fixed
folders are missing (a fresh machine) and where they exist and hold a file
(a machine with the system installed, or one that an earlier run outside
the runner has already touched)."""
from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

FOLDERS = ("/etc/torvik", "/etc/udev", "/run/udev", "/usr/lib/torvik")
BENCH = Path(__file__).resolve().parents[2] / "bench" / "bench_zolk_adm.py"
# Each program by the variable naming it, and its arguments.
PROGRAMS = {
    "ZOLK_FIXED_PATHS_TEST": [],
    "ZOLK_ADM_FIXED_PATHS_TEST": [],
    "ZOLK_EVENTS_INTEGRATION_TEST": [],
    "ZOLK_PLAIN_ENTRY_POINTS_TEST": [],
    "ZOLK_LEGACY_RULE_WRITER": ["local", "q", "DEVNAME=lg", 'DEVEXPR=ENV{ID_SERIAL_SHORT}=="L1"'],
    # The commit benchmark's part that runs inside the runner, started by hand.
    "PYTHON": [str(BENCH), "--inside-namespace", "--commit-only"],
}
REFUSAL = "is not a folder of the namespace runner: run this inside it (ctest or make bench does)"


def machine_folders() -> dict[str, tuple[str, ...]]:
    """Each fixed folder (and /run) with what it holds, or None when missing."""
    return {folder: tuple(sorted(str(p) for p in Path(folder).rglob("*"))) if os.path.isdir(folder) else None
            for folder in (*FOLDERS, "/run")}


@pytest.fixture(params=["fresh machine", "fixed folders present"])
def machine(request):
    assert Path("/proc/self/mountinfo").read_text().count(" /etc ") >= 1
    for folder in FOLDERS:
        shutil.rmtree(folder, ignore_errors=True)
    if request.param == "fixed folders present":
        for folder in ("/etc/torvik/ZOLK", "/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/torvik/ZOLK"):
            os.makedirs(folder)
            (Path(folder) / "kept").write_text("the machine's own\n")
    (Path("/run") / "kept-by-the-machine").write_text("x\n")
    yield request.param
    for folder in FOLDERS:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("program", PROGRAMS)
def test_a_program_outside_the_runner_ends_touching_nothing(machine, program):
    before = machine_folders()
    done = subprocess.run([os.environ[program], *PROGRAMS[program]], capture_output=True, text=True, timeout=300)
    after = machine_folders()
    changed = [f"{folder}: {before[folder] and len(before[folder])} -> {after[folder] and len(after[folder])} entries"
               for folder in before if after[folder] != before[folder]]
    assert (done.returncode != 0, REFUSAL in done.stderr, changed) == (True, True, []), (changed, done.stderr[-500:])
