#!/usr/bin/python3
"""The road of one event, end to end, on an installed tree.

    road.py [--work DIR] [--stage DIR] [--build DIR] [--install-log FILE] [--no-metadata]

Runs itself again inside the namespace runner (own PID namespace, private
/dev, overlays on /usr and /etc, tmpfs on /run, /tmp, /var/log,
/var/lib/syslog-ng and /torvik, no /etc/udev: the machine of a first use has
no udev package), so nothing it installs, starts or writes
leaves the namespace, apart from WORK/run (bound at /run/velto-demo, made
afresh each run): the daemons' logs, a log per step, the recorded calls and
summary.json, one entry per step. The checkout is bound at /usr/lib/velto-demo
too, where the systemctl stand-in finds the demo's service script. The last
line printed is the verdict: passed, or which step failed and its log; then
where the files are.

--stage   a `make stage` tree (default WORK/stage)
--build   the build tree holding the platform stand-in libraries
          (default build-release)
--install-log   the log of the install that made the stage, named with the files
--no-metadata   leave the classification metadata out (a failing run)
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))

from demo.road_steps import STEPS, Road, StepFailed, step_log  # noqa: E402
from tests.harness import nsrun_argv  # noqa: E402

INSIDE_WORK = Path("/run/velto-demo")
CHECKOUT_INSIDE = "/usr/lib/velto-demo"
RECORD_CMD = REPO / "tests/harness/record-cmd"
STAND_IN_SYSTEMCTL = REPO / "demo/stand-ins/systemctl"
RECORDED_PROGRAMS = ("/usr/sbin/auditctl", "/usr/sbin/augenrules", "/usr/bin/passwd",
                     "/usr/bin/velto-protect-event-log")
OVERLAYS = ("/usr", "/etc")
TMPFS = ("/run", "/tmp", "/var/log", "/var/lib/syslog-ng", "/torvik")
# What udev's package would have made: zolk-adm makes its rules folders.
HIDDEN = ("/etc/udev",)


def parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="road.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", type=Path, default=REPO / "build-demo")
    parser.add_argument("--stage", type=Path)
    parser.add_argument("--build", type=Path, default=REPO / "build-release")
    parser.add_argument("--install-log", type=Path)
    parser.add_argument("--no-metadata", action="store_true")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    args.work = args.work.resolve()
    args.stage = (args.stage or args.work / "stage").resolve()
    args.build = args.build.resolve()
    return args


def run_folder(args: argparse.Namespace) -> Path:
    return args.work / "run"


def shown(path: Path) -> str:
    """The path as the caller would type it: relative below the current folder."""
    path = Path(path).resolve()
    try:
        return str(path.relative_to(Path.cwd()))
    except ValueError:
        return str(path)


def verdict(args: argparse.Namespace, status: int) -> str:
    """The last line of a run: passed, or which step failed and its log; then
    where the files are."""
    run = run_folder(args)
    summary_path = run / "summary.json"
    summary = json.loads(summary_path.read_text()) if summary_path.exists() else []
    files = f"files: {shown(summary_path)}, a log per step and per daemon in {shown(run)}/"
    if args.install_log:
        files += f", the install's log {shown(args.install_log)}"
    failed = next((s for s in summary if not s["ok"]), None)
    if failed:
        log = step_log(run, failed["step"], failed["name"])
        return f"demo: FAILED at step {failed['step']} ({failed['name']}), its log: {shown(log)}; {files}"
    if status == 0:
        return f"demo: PASSED, all {len(summary)} steps; {files}"
    return f"demo: FAILED with status {status} before a step ended (output above); {files}"


def inside_path(path: Path) -> Path:
    """Where a path of the checkout is seen inside the namespace: the checkout
    is bound at a place of its own, since it may lie under the hidden /tmp."""
    path = Path(path).resolve()
    try:
        return Path(CHECKOUT_INSIDE) / path.relative_to(REPO)
    except ValueError:
        return path


def runner_argv(args: argparse.Namespace, argv: list[str], program: Path = Path(__file__)) -> list[str]:
    """The program (this one by default) again, inside the namespace runner."""
    binds = [(run_folder(args), INSIDE_WORK), (REPO, CHECKOUT_INSIDE),
             (STAND_IN_SYSTEMCTL, "/usr/bin/systemctl")]
    binds += [(RECORD_CMD, recorded) for recorded in RECORDED_PROGRAMS]
    places = ["--work", str(inside_path(args.work)), "--stage", str(inside_path(args.stage)),
              "--build", str(inside_path(args.build))]
    command = ["/usr/bin/python3", str(inside_path(program)), *argv, *places, "--inside"]
    # /tmp is hidden last, once every bind has found its source: a checkout or
    # work folder under /tmp stays reachable through its bind.
    early = tuple(t for t in TMPFS if t != "/tmp")
    runner = nsrun_argv(command, overlay=OVERLAYS, tmpfs=early, hide=HIDDEN, dev=True, pid=True, bind=binds)
    end = runner.index("--")
    return runner[:end] + ["--tmpfs", "/tmp"] + runner[end:]


def outside(args: argparse.Namespace, argv: list[str], program: Path = Path(__file__)) -> int:
    """Runs the program inside the namespace runner, its run folder made afresh."""
    if os.geteuid() != 0:
        print("demo: needs root (it runs in a private mount and PID namespace)", file=sys.stderr)
        return 1
    if not (args.stage / "usr/bin/zolk-adm").is_file():
        print(f"demo: no staged tree in {args.stage} (make stage FROM=... DESTDIR=...)",
              file=sys.stderr)
        return 1
    shutil.rmtree(run_folder(args), ignore_errors=True)
    run_folder(args).mkdir(parents=True)
    # The runner enters the namespace in the current folder, which /tmp's
    # tmpfs may hide; nothing in the road is relative to it. (Not "/": the
    # device emulation then misses the test bed's nodes.)
    runner = subprocess.Popen(runner_argv(args, argv, program), cwd="/usr")
    # A terminal's SIGINT reaches the runner as well; SIGTERM is passed on.
    signal.signal(signal.SIGINT, lambda signum, frame: None)
    signal.signal(signal.SIGTERM, lambda signum, frame: runner.send_signal(signum))
    status = runner.wait()
    print(verdict(args, status), flush=True)
    return status


def stop_on_signal(signum, frame):
    raise StepFailed(f"interrupted by signal {signum}")


def inside(args: argparse.Namespace) -> int:
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    road = Road(work=INSIDE_WORK, stage=args.stage, build=args.build, repo=REPO,
                with_metadata=not args.no_metadata)
    return road.run_steps(STEPS)


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    return inside(args) if args.inside else outside(args, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
