"""Child of the tests that judge the configuration repair by a running log
daemon. It runs in a mount and PID namespace (see `daemon_host`) whose
systemctl runs syslog-ng.service as a real syslog-ng, and for each case
(read as JSON from standard input) it:

1. writes the case's files into /etc/syslog-ng and its package
   configuration (bytes that are no UTF-8 come as surrogate escapes), and
   starts the daemon on them;
2. runs the program (`velto-event-diagnostics -c CONFIG`) once, or
   "runs" times; a case with "interrupted": [name, signal, text] first
   runs it until the file `name` of /etc/syslog-ng changes and holds
   `text`, and sends it that signal; one with "interrupted_at_restart":
   signal sends it that signal once it has asked systemctl to restart the
   daemon on the repair, before the restart is done (systemctl waits for
   the signal to be sent). With "small_disk", /etc/syslog-ng is a small file system of its
   own, and with "fill_once_changed": name it is filled once the file
   `name` changes, in the first run; the filler goes before the next run.
   With "second_writer": [name, text, trigger] or [name, text, trigger,
   above], another writer appends `text` to the file `name` of
   /etc/syslog-ng (and puts `above` before its first line) in the first
   run, once the
   program has staged a candidate there ("candidate": while it asks the
   daemon about a repair), once the program has restarted the daemon
   ("restarted": another daemon runs) or once the file holds `trigger`.
   With "tree", the program is that tree's (its folder first on the
   module path). With "systemctl": "none" or "chroot", the program finds systemctl as it
   is without systemd, or in a chroot (see SYSTEMCTL_WITHOUT_MANAGER); with
   "absent", it finds none (a system without systemd's package). With
   "full_run_dir", the tool's run-time folder is a full file system of its
   own from the daemon's start on. With "auditctl" (a script's text), that
   script answers for auditctl, and the first rule of the rules file is
   gone, so that the program loads it. With "stopped", the daemon is
   stopped before the program runs; with "env", the program runs with
   those variables too, with "umask" (an octal text) under that file mode
   creation mask, and with "no_rules_file" the audit rules file is gone;
3. asks whether the daemon runs, and sends one line through it to /dev/log,
   which the package configuration routes, through s_src and the required
   filters, into /var/lib/syslog-ng/received;
4. stops the daemon.

Prints one JSON line after "RESULT ": per case, whether the daemon's syntax
check took the files before, whether the daemon ran before and after (and
then the configuration on disk), whether the line came through, the
program's records about
the log daemon (of each run in "runs_records"), the records of the tool that
reached the daemon through /dev/log, and the main configuration and fragment
afterwards."""
from __future__ import annotations

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

from tests.harness import REPO_ROOT, SYSTEM_PYTHON, nsrun_argv

from .conftest import output_lines

ETC = Path("/etc/syslog-ng")
PACKAGE_CONFIG = Path("/usr/share/syslog-ng-mod-velto/mod-velto.conf")
STATE = Path("/var/lib/syslog-ng")
RUN_DIR = Path("/run/velto-event-diagnostics")
RECEIVED = STATE / "received"
DIRECTIVE = '@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n'
CONFIG = STATE / "diagnostics.yaml"
FILLER = ETC / ".filler"
# systemctl where the service manager cannot be asked: its own words, and its
# exit status (in a chroot it ignores every command and exits 0).
SYSTEMCTL_WITHOUT_MANAGER = {
    "none": ("System has not been booted with systemd as init system (PID 1). Can't operate.\n"
             "Failed to connect to bus: Host is down", 1),
    "chroot": ("Running in chroot, ignoring command '$1'", 0),
}
STAND_IN = STATE / "systemctl-stand-in"
AUDITCTL = "/usr/sbin/auditctl"
AUDITCTL_STAND_IN = STATE / "auditctl-stand-in"
RULES = Path("/etc/audit/rules.d/velto-syslog.rules")
# The records that are the log daemon checker's or the repair's.
ABOUT_THE_DAEMON = ("syslog-ng", "Syslog-ng", "include directive", "components", "Service ")


def systemctl(*args: str) -> int:
    return subprocess.run(["systemctl", *args], stdout=subprocess.DEVNULL,
                          timeout=120).returncode


def runs() -> bool:
    return subprocess.run(["/usr/sbin/syslog-ng-ctl", "stats"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode == 0


def runs_what_is_on_disk() -> bool:
    answer = subprocess.run(["/usr/sbin/syslog-ng-ctl", "config", "--verify"],
                            capture_output=True, text=True, timeout=120).stdout
    return answer.strip() == "Configuration file matches active configuration"


def routes_the_line() -> bool:
    """Whether the daemon has the package configuration's route of the
    test's line: without it no line can come through, and none is waited
    for."""
    stats = subprocess.run(["/usr/sbin/syslog-ng-ctl", "stats"], capture_output=True,
                           text=True, timeout=120).stdout
    return "d_velto_received" in stats


def line_comes_through(marker: str, timeout: float = 120) -> bool:
    if not routes_the_line():
        return False
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as log:
        try:
            log.sendto(f"<13>velto-test: {marker}".encode(), "/dev/log")
        except OSError:
            return False
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if RECEIVED.exists() and marker in RECEIVED.read_text(errors="replace"):
            return True
        time.sleep(0.05)
    return False


def clear(folder: Path) -> None:
    for path in folder.iterdir():
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path)
        else:
            path.unlink()


def as_bytes(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def as_text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


PROGRAM = [SYSTEM_PYTHON, "-P", "-m", "velto_event_diagnostics.main", "-c", str(CONFIG)]
SYSTEMCTL = "/usr/bin/systemctl"


def program(case: dict) -> list[str]:
    """The program's command line; where the case has no systemctl, in a
    namespace of its own that lacks it."""
    if case.get("systemctl") == "absent":
        return nsrun_argv(PROGRAM, hide=[SYSTEMCTL])
    return PROGRAM


def run_program(case: dict) -> subprocess.CompletedProcess:
    """The program of the checkout, or of another tree of it ("tree") first
    on the module path (a benchmark's tree before a change)."""
    tree = case.get("tree")
    path = f"{tree}:{REPO_ROOT}" if tree else str(REPO_ROOT)
    umask = case.get("umask")
    return subprocess.run(program(case), capture_output=True, timeout=600, cwd="/",
                          env={**os.environ, **case.get("env", {}), "PYTHONPATH": path},
                          preexec_fn=None if umask is None else lambda: os.umask(int(umask, 8)))


def systemctl_runs() -> bool:
    """Whether a systemctl the program started still runs (it outlives a
    program killed meanwhile, in a session of its own)."""
    for entry in Path("/proc").iterdir():
        try:
            # The program itself or the interpreter of a stand-in script.
            argv = (entry / "cmdline").read_bytes().split(b"\0")[:2]
        except OSError:
            continue
        if any(arg.rsplit(b"/", 1)[-1] == b"systemctl" for arg in argv):
            return True
    return False


def interrupt_once_written(name: str, signal_name: str, holding: str = "") -> None:
    """Runs the program until the file `name` of /etc/syslog-ng changes (and
    holds `holding`), then sends it `signal_name`; waits for it and for the
    systemctl it left."""
    watched = ETC / name
    before = watched.read_bytes() if watched.exists() else None
    program = subprocess.Popen(PROGRAM, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               cwd="/", env={**os.environ, "PYTHONPATH": str(REPO_ROOT)})
    deadline = time.monotonic() + 300
    while program.poll() is None and time.monotonic() < deadline:
        try:
            now = watched.read_bytes()
        except FileNotFoundError:
            now = None
        if now != before and now is not None and holding.encode() in now:
            program.send_signal(getattr(signal, signal_name))
            break
        time.sleep(0.002)
    program.wait(timeout=300)
    while systemctl_runs():
        time.sleep(0.05)


RESTART_ASKED = STATE / "restart-asked"
SIGNAL_SENT = STATE / "signal-sent"
# systemctl whose first restart waits until the signal is sent.
RESTART_GATE = STATE / "systemctl-gate"
SYSTEMCTL_UNIT = REPO_ROOT / "tests" / "harness" / "syslog-ng-unit"


def interrupt_at_restart(signal_name: str) -> None:
    """Runs the program until it asks systemctl to restart the daemon, then
    sends it `signal_name`; waits for it and for the systemctl it left."""
    RESTART_GATE.write_text(
        f'#!/bin/sh\nif [ "$1" = restart ] && [ ! -e {RESTART_ASKED} ]; then\n'
        f'  touch {RESTART_ASKED}\n  while [ ! -e {SIGNAL_SENT} ]; do sleep 0.01; done\nfi\n'
        f'exec {SYSTEMCTL_UNIT} "$@"\n')
    RESTART_GATE.chmod(0o755)
    subprocess.run(["mount", "--bind", str(RESTART_GATE), SYSTEMCTL], check=True)
    try:
        program = subprocess.Popen(PROGRAM, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, cwd="/",
                                   env={**os.environ, "PYTHONPATH": str(REPO_ROOT)})
        deadline = time.monotonic() + 300
        while program.poll() is None and time.monotonic() < deadline:
            if RESTART_ASKED.exists():
                program.send_signal(getattr(signal, signal_name))
                break
            time.sleep(0.01)
        SIGNAL_SENT.touch()
        status = program.wait(timeout=300)
        while systemctl_runs():
            time.sleep(0.05)
        if not RESTART_ASKED.exists() or status == 0:
            raise AssertionError(f"the program was not stopped at the restart (status {status})")
    finally:
        subprocess.run(["umount", SYSTEMCTL], check=True)


def fill_once_changed(name: str, stop: threading.Event) -> threading.Thread:
    """Fills /etc/syslog-ng's file system once the file `name` changes."""
    watched = ETC / name
    before = watched.read_bytes() if watched.exists() else None

    def watch() -> None:
        while not stop.is_set():
            try:
                now = watched.read_bytes()
            except FileNotFoundError:
                now = None
            if now != before:
                with open(FILLER, "wb") as filler:
                    try:
                        while True:
                            filler.write(b"\0" * 4096)
                            filler.flush()
                    except OSError:
                        pass
                return
            time.sleep(0.002)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def daemon_pid() -> str | None:
    """The pid of the daemon that runs, once it has started (its pid file)."""
    try:
        pid = (STATE / "syslog-ng.pid").read_text().strip()
    except FileNotFoundError:
        return None
    return pid if pid and Path(f"/proc/{pid}").exists() else None


def append_once(name: str, text: str, trigger: str, stop: threading.Event,
                above: str = "") -> threading.Thread:
    """Appends `text` to the file `name` of /etc/syslog-ng, and puts `above`
    before its first line, as another writer would, once `trigger` holds
    (see the module's text)."""
    watched = ETC / name
    daemon = daemon_pid()

    def triggered() -> bool:
        if trigger == "candidate":
            return any(path.name.startswith(".syslog-ng.conf.velto-") for path in ETC.iterdir())
        if trigger == "restarted":
            return daemon_pid() not in (None, daemon)
        try:
            return trigger.encode() in watched.read_bytes()
        except FileNotFoundError:
            return False

    def watch() -> None:
        while not stop.is_set():
            if triggered():
                if above:
                    # Written in place, as an editor that keeps the file does.
                    with open(watched, "r+b") as stream:
                        now = stream.read()
                        stream.seek(0)
                        stream.write(as_bytes(above) + now + as_bytes(text))
                else:
                    with open(watched, "ab") as stream:
                        stream.write(as_bytes(text))
                return
            time.sleep(0.002)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()
    return thread


def without_service_manager(kind: str) -> None:
    """systemctl as it is where the service manager cannot be asked, over
    the stand-in that runs the daemon (which the case's set-up used); an
    absent one is hidden from the program alone (see `program`)."""
    if kind == "absent":
        return
    said, status = SYSTEMCTL_WITHOUT_MANAGER[kind]
    STAND_IN.write_text(f'#!/bin/sh\nprintf "{said}\\n" >&2\nexit {status}\n')
    STAND_IN.chmod(0o755)
    subprocess.run(["mount", "--bind", str(STAND_IN), "/usr/bin/systemctl"], check=True)


def fill_run_dir() -> None:
    """The tool's run-time folder on a small file system of its own, full:
    a file can be made there (its lock), none can hold a byte."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "velto-run", str(RUN_DIR)],
                   check=True)
    with open(RUN_DIR / ".filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 4096)
        except OSError:
            pass


def with_auditctl(script: str) -> None:
    """`script` answers for auditctl, and a rule is missing from the rules
    file (the program appends it again)."""
    AUDITCTL_STAND_IN.write_text(script)
    AUDITCTL_STAND_IN.chmod(0o755)
    subprocess.run(["mount", "--bind", str(AUDITCTL_STAND_IN), AUDITCTL], check=True)
    RULES.write_text("".join(RULES.read_text().splitlines(keepends=True)[1:]))


def system_log() -> list[str]:
    """The tool's records that the daemon received on /dev/log: the package
    configuration routes them, as every line of s_src, to RECEIVED."""
    if not RECEIVED.exists():
        return []
    return [line for line in RECEIVED.read_text(errors="replace").split("\n")
            if line.startswith("type=EVENT_DIAGNOSTICS_")]


COMPLETED = re.compile(r"Self-diagnostics is completed: errors=(\d+)$", re.M)


def mode_of(path: Path) -> str | None:
    try:
        return oct(path.stat().st_mode & 0o7777)
    except FileNotFoundError:
        return None


def counted_of(done: subprocess.CompletedProcess) -> list[str]:
    """The records of every checker that the error count counts."""
    return [line.split("] ", 1)[1] for line in output_lines(as_text(done.stdout))
            if line.startswith("[") and "] " in line
            and line.split("] ", 1)[1].startswith(("error:", "critical:"))]


def records_of(done: subprocess.CompletedProcess) -> list[str]:
    records = [line.split("] ", 1)[1] for line in output_lines(as_text(done.stdout))
               if line.startswith("[") and "] " in line]
    return [r for r in records if any(word in r for word in ABOUT_THE_DAEMON)]


def run_case(number: int, case: dict) -> dict:
    try:
        return run_on_the_files(number, case)
    finally:
        if case.get("systemctl") in SYSTEMCTL_WITHOUT_MANAGER:
            subprocess.run(["umount", SYSTEMCTL], check=True)
        if case.get("full_run_dir"):
            subprocess.run(["umount", str(RUN_DIR)], check=True)
        if case.get("auditctl"):
            subprocess.run(["umount", AUDITCTL], check=True)
        systemctl("stop", "syslog-ng.service")
        if case.get("small_disk"):
            subprocess.run(["umount", str(ETC)], check=True)


def run_on_the_files(number: int, case: dict) -> dict:
    systemctl("stop", "syslog-ng.service")
    if case.get("small_disk"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "velto-small", str(ETC)],
                       check=True)
    for folder in (ETC, RUN_DIR):
        clear(folder)
    for path in STATE.iterdir():
        if path not in (CONFIG, STAND_IN, AUDITCTL_STAND_IN, RESTART_GATE):
            path.unlink()
    (ETC / "conf.d").mkdir()
    fragment = case.get("fragment", DIRECTIVE)
    if fragment is not None:
        (ETC / "conf.d" / "mod-velto.conf").write_bytes(as_bytes(fragment))
    for name, text in case["files"].items():
        (ETC / name).parent.mkdir(parents=True, exist_ok=True)
        (ETC / name).write_bytes(as_bytes(text))
    PACKAGE_CONFIG.write_bytes(as_bytes(case["package"]))
    parsed_before = subprocess.run(["/usr/sbin/syslog-ng", "-s"], capture_output=True,
                                   timeout=120).returncode == 0
    started = time.monotonic()
    ran_before = systemctl("restart", "syslog-ng.service") == 0
    if case.get("stopped"):
        systemctl("stop", "syslog-ng.service")
    if case.get("no_rules_file"):
        RULES.unlink()
    program = time.monotonic()
    if case.get("systemctl"):
        without_service_manager(case["systemctl"])
    if case.get("full_run_dir"):
        fill_run_dir()
    if case.get("auditctl"):
        with_auditctl(case["auditctl"])
    interrupted = case.get("interrupted")
    if interrupted is not None:
        interrupt_once_written(*interrupted)
    if case.get("interrupted_at_restart"):
        interrupt_at_restart(case["interrupted_at_restart"])
    runs_records, runs_errors, runs_counted, stop = [], [], [], threading.Event()
    filling = case.get("fill_once_changed")
    watcher = fill_once_changed(filling, stop) if filling else None
    if case.get("second_writer"):
        name, text, trigger, *above = case["second_writer"]
        watcher = append_once(name, text, trigger, stop, *above)
    for run in range(case.get("runs", 1)):
        done = run_program(case)
        runs_records.append(records_of(done))
        runs_errors.append([int(n) for n in COMPLETED.findall(as_text(done.stdout))])
        runs_counted.append(counted_of(done))
        if watcher is not None:
            stop.set()
            watcher.join()
            watcher = None
            FILLER.unlink(missing_ok=True)
    seconds = {"start": program - started, "program": time.monotonic() - program}
    runs_after = runs()
    passed = runs_after and line_comes_through(f"line-{number}-{time.monotonic_ns()}")
    fragment_path = ETC / "conf.d" / "mod-velto.conf"
    result = {
        "status": done.returncode,
        "seconds": seconds,
        "stderr": as_text(done.stderr),
        "parsed_before": parsed_before,
        "ran_before": ran_before,
        "runs_after": runs_after,
        "runs_what_is_on_disk": runs_after and runs_what_is_on_disk(),
        "line_passed": passed,
        "records": runs_records[-1],
        "runs_records": runs_records,
        "runs_errors": runs_errors,
        "runs_counted": runs_counted,
        "fragment_mode": mode_of(fragment_path),
        "rules_mode": mode_of(RULES),
        "system_log": system_log(),
        "main": as_text((ETC / "syslog-ng.conf").read_bytes()),
        "fragment": as_text(fragment_path.read_bytes()) if fragment_path.is_file() else None,
        "daemon_log": as_text((STATE / "daemon.log").read_bytes())[-2000:]
        if (STATE / "daemon.log").exists() else "",
    }
    return result


def main() -> None:
    cases = json.load(sys.stdin)
    print("RESULT " + json.dumps([run_case(number, case) for number, case in cases]))


if __name__ == "__main__":
    main()
