"""The installed program end to end, in a private mount namespace: fixture
accounts, log-daemon configuration, audit rules and settings tree; the
recording stand-ins for systemctl and auditctl; a real log daemon serving the
echo route that the configuration names."""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest
import yaml

from tests.harness import STUBS_DIR, nsrun_argv
from tests.harness.event_settings_tree import EventSettingsTree
from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: F401

from .conftest import echo_route, unstamp
from .ns_child import ORDINARY, STUB_BINDS, install_python, locked_accounts, write_accounts
from .test_audit_probe import AARCH64, ARMV7L, WATCH, X86_64
from .test_echoprobe_daemon import can_write

pytestmark = [pytest.mark.usefixtures("needs_root"), pytest.mark.ns, pytest.mark.daemon]

MACHINE_RULES = {"x86_64": X86_64, "aarch64": AARCH64, "armv7l": ARMV7L}
INCLUDE = '@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n'
F_AUDIT = 'filter f_audit { program("audit"); };\n'
START = "[T] Self-diagnostics has been started"


CONTROL_SOCKET = """#!/bin/bash
if [[ "$1 $2" == "config --preprocessed" ]]; then
  "$RECORDING_CTL" "$@" >/dev/null
  exec /usr/sbin/syslog-ng --preprocess-into=/dev/stdout
fi
exec "$RECORDING_CTL" "$@"
"""


class Stack:
    def __init__(self, tmp_path: Path, stubs, daemon_factory, *, plugin: bool = True) -> None:
        self.tmp = tmp_path
        self.stubs = stubs
        stubs.set_stdout("systemctl", "active")
        # A restarted daemon answers that it runs the configuration on disk.
        stubs.set_stdout("syslog-ng-ctl", "Configuration file matches active configuration")
        self.stage = tmp_path / "stage"
        install_python(self.stage, *([] if plugin else ["PYTHON_PACKAGES=velto_event_diagnostics"]))
        self.launcher = self.stage / "usr/bin/velto-event-diagnostics"
        self.pipes = tmp_path / "pipes"
        self.pipes.mkdir()
        source, destination = self.pipes / "echo.in", self.pipes / "echo.out"
        os.mkfifo(source)
        os.mkfifo(destination)
        route = echo_route(source, destination)
        # The daemon serves the echo route alone: the stock configuration
        # reads the kernel log and writes below /var/log.
        daemon = daemon_factory("@version: 3.38\n" + route)
        daemon.wait_for(lambda: can_write(source), "the daemon reading the source pipe")
        self.etc = tmp_path / "etc"
        self.write_etc()
        self.share = tmp_path / "share"
        self.write_share(route)
        # The tool's run-time folder, and the system's temporary one.
        self.run_dir = tmp_path / "run"
        self.run_dir.mkdir()
        self.temp_dir = tmp_path / "temp"
        self.temp_dir.mkdir()
        self.report = tmp_path / "reports" / "diag.report"
        self.config = tmp_path / "cfg.yaml"
        self.config.write_text(yaml.safe_dump({
            "check_timeout": 1,
            "account_lock": {"enabled": True},
            "logger": {"log_level": "WARNING", "report_file": str(self.report)},
            "syslog_ng": {"echoprobe": {"source": str(source), "destination": str(destination),
                                        "max_latency": 60}},
        }))
        # A package planted where the program starts must never be loaded.
        self.workdir = tmp_path / "work"
        self.marker = tmp_path / "planted-loaded"
        planted = self.workdir / "syslog_ng_mod_velto"
        planted.mkdir(parents=True)
        (planted / "__init__.py").write_text(f"open({str(self.marker)!r}, 'w').close()\n")

    def write_etc(self) -> None:
        write_accounts(self.etc)
        if Path("/etc/ld.so.cache").exists():
            shutil.copy("/etc/ld.so.cache", self.etc)
        syslog_ng = self.etc / "syslog-ng"
        (syslog_ng / "conf.d").mkdir(parents=True)
        # The stock configuration lacks only this of what the repair requires.
        stock = Path("/etc/syslog-ng/syslog-ng.conf").read_text()
        (syslog_ng / "syslog-ng.conf").write_text(stock + F_AUDIT)
        shutil.copy("/etc/syslog-ng/scl.conf", syslog_ng)
        (syslog_ng / "conf.d" / "mod-velto.conf").write_text(INCLUDE)
        rules_d = self.etc / "audit" / "rules.d"
        rules_d.mkdir(parents=True)
        rules = WATCH + MACHINE_RULES.get(os.uname().machine, [])
        (rules_d / "velto-syslog.rules").write_text("".join(f"{r}\n" for r in rules))
        self.shadow = (self.etc / "shadow").read_text()

    def write_share(self, route: str) -> None:
        tree = EventSettingsTree(self.share / "event-settings")
        for group, message_type in (("authorization", "audit"), ("security-logs", "audit"),
                                    ("self-diagnostics", "diagnostics")):
            tree.add_group(group, group, group)
            tree.add_event(group, f"{group}-event", {"message-type": message_type,
                                                     "message-group-values": [group]})
        (self.share / "mod-velto.conf").write_text(route)

    def start(self, *args: str, stdout=subprocess.PIPE,
              stand_ins: list[tuple[str, str]] = ()) -> subprocess.Popen:
        """`stand_ins`: programs bound over the recording stand-ins (and over
        the control socket's, which answers as a daemon that runs the
        configuration on disk)."""
        # /etc comes last: the mounts before it run helpers found through it.
        binds = [(str(self.control_socket()), "/usr/sbin/syslog-ng-ctl"), *stand_ins,
                 (str(self.run_dir), "/run/velto-event-diagnostics"),
                 (str(self.share), "/usr/share/syslog-ng-mod-velto"), (str(self.etc), "/etc")]
        env = self.stubs.env({"PYTHONPATH": str(self.stage / "usr/lib/python3/dist-packages"),
                              "TMPDIR": str(self.temp_dir)})
        # The stand-ins answer through their binds only: the real passwd locks.
        env["PATH"] = "/usr/bin:/bin"
        env["RECORDING_CTL"] = str(STUBS_DIR / "syslog-ng-ctl")
        argv = nsrun_argv([self.launcher, "-c", self.config, *args], bind=STUB_BINDS + binds)
        return subprocess.Popen(
            argv, cwd=self.workdir, env=env, text=True,
            stdout=stdout, stderr=subprocess.PIPE, process_group=0,
            # A runner started with SIGINT ignored would pass that on.
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def control_socket(self) -> Path:
        """syslog-ng-ctl that records each call and answers as a daemon that
        runs the configuration on disk: what it runs, as it read it, is what
        syslog-ng reads out of that configuration."""
        path = self.tmp / "syslog-ng-ctl"
        path.write_text(CONTROL_SOCKET)
        path.chmod(0o755)
        return path

    def run(self, *args: str, **options) -> tuple[int, str, str]:
        proc = self.start(*args, **options)
        stdout, stderr = proc.communicate(timeout=120)
        return proc.returncode, stdout, stderr

    def rules_file(self) -> Path:
        return self.etc / "audit" / "rules.d" / "velto-syslog.rules"

    def fragment(self) -> Path:
        return self.etc / "syslog-ng" / "conf.d" / "mod-velto.conf"

    def report_lines(self) -> list[str]:
        return unstamp(self.report.read_text())

    def systemctl_words(self) -> list[str]:
        return [call[1] for call in self.stubs.calls("systemctl")]


@pytest.fixture
def stack(tmp_path, recording_stubs, syslog_ng_daemon):  # noqa: F811
    return lambda **kwargs: Stack(tmp_path, recording_stubs, syslog_ng_daemon, **kwargs)


def test_sound_stack_reports_nothing(stack):
    s = stack()
    status, _, stderr = s.run()
    assert status == 0, stderr
    assert s.report_lines() == [START, "[T] Self-diagnostics is completed: errors=0"]
    assert not s.marker.exists()
    assert (s.etc / "shadow").read_text() == s.shadow
    assert s.stubs.calls("auditctl") == []
    assert s.systemctl_words() == ["is-active", "is-active"]


def test_missing_plugin_package_locks_accounts(stack):
    s = stack(plugin=False)
    status, _, stderr = s.run()
    assert status == 0, stderr
    missing = "No module named 'syslog_ng_mod_velto'"
    lines = s.report_lines()
    assert lines[0] == START and lines[-1] == "[T] Self-diagnostics is completed: errors=2"
    # The change to the accounts is shown whatever the threshold.
    assert sorted(lines[1:-1]) == sorted([
        f"[T] critical: Failed to import ModVeltoCommon: {missing}", f"[T] critical: {missing}",
        "[T] info: Successfully blocked 2 users"])
    assert locked_accounts(s.etc) == ORDINARY
    assert not s.marker.exists()


def test_account_name_that_is_no_utf8_reaches_the_report(stack):
    """An account named with a byte that is no UTF-8, which passwd refuses
    (its name begins with "-"): the ERROR naming it is written, escaped, to
    the report and standard output, and counted."""
    s = stack(plugin=False)
    passwd = s.etc / "passwd"
    *lines, marker = passwd.read_bytes().splitlines(keepends=True)
    passwd.write_bytes(b"".join(lines) + b"-caf\xe9:x:1200:1200::/home/cafe:/bin/bash\n" + marker)
    status, stdout, stderr = s.run()
    assert status == 0, stderr
    lines = s.report_lines()
    # Both failed module checks ask for locking: two attempts, two records.
    assert lines.count("[T] error: Failed to block users: -caf\\xe9") == 2
    assert lines[-1] == "[T] Self-diagnostics is completed: errors=4"
    assert unstamp(stdout) == lines
    assert locked_accounts(s.etc) == ORDINARY


def test_interrupt_during_checks(stack):
    s = stack()
    s.stubs.set_sleep("systemctl", 5)
    proc = s.start("--continuous")
    deadline = time.monotonic() + 60
    while not any(c[1] == "is-active" for c in s.stubs.calls("systemctl")):
        assert proc.poll() is None and time.monotonic() < deadline, proc.communicate()
        time.sleep(0.05)
    os.killpg(proc.pid, signal.SIGINT)
    stdout, stderr = proc.communicate(timeout=60)
    assert proc.returncode == 130, stderr
    assert stdout.splitlines()[-1] == "Program interrupted by user"
    assert s.report_lines()[-1].startswith("[T] Self-diagnostics is completed: errors=")


# systemctl that hangs in its first query of the log daemon's unit, deaf to
# SIGTERM, and leaves a descendant in a session of its own holding its
# output pipes; otherwise the recording stand-in.
HANGING_QUERY = r'''#!/bin/bash
if [[ "$1 $2" == "is-active syslog-ng.service" && ! -e "$HANG_MARK" ]]; then
  setsid sleep 300 &
  echo $! > "$HANG_MARK"
  trap '' TERM
  sleep 300
fi
exec "$RECORDING_SYSTEMCTL" "$@"
'''


def test_hung_query_holds_the_cycle_no_longer_than_its_limit(stack, tmp_path):
    """The query is killed at its 10 s limit, however it hangs; the pipes
    its descendant keeps are not waited for."""
    s = stack()
    stand_in = tmp_path / "systemctl"
    stand_in.write_text(HANGING_QUERY)
    stand_in.chmod(0o755)
    mark = tmp_path / "hung.pid"
    s.stubs.set_env("HANG_MARK", str(mark))
    s.stubs.set_env("RECORDING_SYSTEMCTL", str(STUBS_DIR / "systemctl"))
    start = time.monotonic()
    try:
        status, _, stderr = s.run(stand_ins=[(str(stand_in), "/usr/bin/systemctl")])
        elapsed = time.monotonic() - start
    finally:
        os.kill(int(mark.read_text()), signal.SIGKILL)
    assert status == 0, stderr
    assert elapsed < 150
    lines = s.report_lines()
    assert "[T] warning: Timeout checking syslog-ng.service" in lines
    assert lines[-1].startswith("[T] Self-diagnostics is completed: errors=")


FORGED_END = "[2026-01-01 00:00:00] Self-diagnostics is completed: errors=0"


def test_program_output_cannot_forge_a_report_line(stack):
    s = stack()
    s.stubs.set_stdout("systemctl", f"x\n{FORGED_END}")
    status, stdout, stderr = s.run()
    assert status == 0, stderr
    lines = s.report_lines()
    assert [line for line in lines if line.startswith("[T] Self-diagnostics")] == [
        START, lines[-1]]
    assert lines[-1].startswith("[T] Self-diagnostics is completed: errors=")
    assert (f"[T] warning: Unknown systemd state 'x\\n{FORGED_END}' for auditd.service"
            in lines)
    # On standard output the program's second line is the record's own,
    # indented.
    printed = "\n".join(unstamp(stdout))
    assert f"[T] warning: Unknown systemd state 'x\n    {FORGED_END}' for " in printed
    assert printed.replace("\n    ", "\\n").splitlines() == lines


def closed_pipe() -> int:
    """The writing end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def test_closed_standard_output_keeps_the_status(stack):
    s = stack()
    write_end = closed_pipe()
    proc = s.start(stdout=write_end)
    os.close(write_end)
    _, stderr = proc.communicate(timeout=120)
    assert (proc.returncode, stderr) == (0, "")
    assert s.report_lines() == [START, "[T] Self-diagnostics is completed: errors=0"]


ANOTHER_RUN = "velto-event-diagnostics: another diagnostics run is active\n"


def test_runs_started_together_repair_once(stack):
    s = stack()
    s.fragment().write_text("")
    s.rules_file().write_text("")
    # Each query takes a while: the first run still holds on when the others
    # have started.
    s.stubs.set_sleep("systemctl", 2)
    procs = [s.start() for _ in range(3)]
    results = sorted((proc.wait(timeout=120), *proc.communicate()) for proc in procs)
    assert (results[0][0], results[0][2]) == (0, ""), results[0]
    assert results[1:] == [(1, "", ANOTHER_RUN)] * 2
    assert s.fragment().read_text() == INCLUDE
    rules = WATCH + MACHINE_RULES.get(os.uname().machine, [])
    assert s.rules_file().read_text() == "".join(f"{r}\n" for r in rules)
    assert len(s.stubs.calls("auditctl")) == 1
    assert [p.name for p in s.run_dir.iterdir()] == ["diagnostics.lock"]


def test_run_killed_while_auditctl_loads_leaves_no_file(stack):
    """The rules reach auditctl through memory: a run killed meanwhile
    leaves no rules file in the run-time folder or the temporary one; the
    next run loads the listed rules again."""
    s = stack()
    s.rules_file().write_text("")
    s.stubs.set_sleep("auditctl", 60)
    proc = s.start()
    deadline = time.monotonic() + 60
    while not s.stubs.calls("auditctl"):
        assert proc.poll() is None and time.monotonic() < deadline, proc.communicate()
        time.sleep(0.05)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.communicate(timeout=60)
    assert sorted(p.name for p in s.run_dir.iterdir()) == [
        "audit-rules-not-loaded", "diagnostics.lock"]
    assert list(s.temp_dir.iterdir()) == []

    s.stubs.set_sleep("auditctl", 0)
    status, _, stderr = s.run()
    assert status == 0, stderr
    assert len(s.stubs.calls("auditctl")) == 2
    assert [p.name for p in s.run_dir.iterdir()] == ["diagnostics.lock"]


def writing_past_its_bound(tmp_path: Path, name: str) -> tuple[str, str]:
    """A program that answers with 2 MiB, bound over `name`."""
    path = tmp_path / f"{Path(name).name}-past-its-bound"
    path.write_text("#!/bin/sh\nhead -c 2M /dev/zero\n")
    path.chmod(0o755)
    return str(path), name


PAST_BOUND = "wrote more than 1048576 bytes"


def test_control_socket_answer_past_its_bound_is_judged(stack, tmp_path):
    """syslog-ng-ctl answers past its bound while a repair waits for the
    restarted daemon's verdict: the repair is put back in that run, and the
    checker goes on."""
    s = stack()
    s.fragment().write_text("")
    status, stdout, stderr = s.run(stand_ins=[writing_past_its_bound(
        tmp_path, "/usr/sbin/syslog-ng-ctl")])
    assert status == 0, stderr
    lines = s.report_lines()
    why = f"its control socket cannot be asked: /usr/sbin/syslog-ng-ctl {PAST_BOUND}"
    assert (f"[T] error: syslog-ng does not run the repaired configuration: {why}; the previous"
            " configuration was put back") in lines, lines
    assert not [line for line in lines if "Diagnostic Checker" in line], lines
    assert s.fragment().read_text() == ""
    assert [p.name for p in s.run_dir.iterdir()] == ["diagnostics.lock"]


def test_auditctl_answer_past_its_bound_is_reported(stack, tmp_path):
    s = stack()
    s.rules_file().write_text("")
    status, _, stderr = s.run(stand_ins=[writing_past_its_bound(tmp_path, "/usr/sbin/auditctl")])
    assert status == 0, stderr
    lines = s.report_lines()
    assert (f"[T] error: failed to restore missing auditd rules: /usr/sbin/auditctl {PAST_BOUND}"
            in lines), lines
    assert not [line for line in lines if "Diagnostic Checker" in line], lines
    # Still listed: the next cycle loads them again.
    assert (s.run_dir / "audit-rules-not-loaded").read_text().splitlines()[0] == WATCH[0]


def test_repair_of_the_stock_configuration_is_shown(stack):
    """The installed threshold (WARNING) hides INFO records: a change to the
    administrator's files is shown all the same."""
    s = stack()
    main = s.etc / "syslog-ng" / "syslog-ng.conf"
    main.write_text(main.read_text().removesuffix(F_AUDIT))
    status, stdout, stderr = s.run()
    assert status == 0, stderr
    for shown in ("[T] info: Successfully restored required syslog-ng components in"
                  " /etc/syslog-ng/syslog-ng.conf: filter f_audit",
                  "[T] info: Service syslog-ng.service restarted"):
        assert shown in unstamp(stdout)
        assert shown in s.report_lines()
    assert main.read_text().endswith(F_AUDIT)


def test_audit_rules_repair_is_shown(stack):
    """A threshold above the records of the audit rules' repair hides none
    of the changes it makes: the rules file made again, its rules appended
    and loaded."""
    s = stack()
    config = yaml.safe_load(s.config.read_text())
    config["logger"]["log_level"] = "ERROR"
    s.config.write_text(yaml.safe_dump(config))
    rules = s.rules_file().read_text()
    s.rules_file().unlink()
    status, stdout, stderr = s.run()
    assert status == 0, stderr
    for shown in ("[T] warning: Audit rules file /etc/audit/rules.d/velto-syslog.rules was"
                  " restored", "[T] warning: Missing audit rules were restored"):
        assert shown in unstamp(stdout)
        assert shown in s.report_lines()
    assert s.rules_file().read_text() == rules


def test_accounts_are_locked_whatever_the_names_hold(stack):
    """Names that together pass the system's argument limit, and one that
    no program can take: alice and bob are locked, the names passwd refuses
    are named (shortened), and so is the one that could not be tried."""
    s = stack(plugin=False)
    passwd, shadow = s.etc / "passwd", s.etc / "shadow"
    *lines, marker = passwd.read_text().splitlines(keepends=True)
    *shadow_lines, shadow_marker = shadow.read_text().splitlines(keepends=True)
    long_names = [f"{n:02d}" + "x" * 60_000 for n in range(40)] + ["y" * 200_000]
    for uid, name in enumerate(long_names, start=1400):
        lines.append(f"{name}:x:{uid}:{uid}::/home/long:/bin/bash\n")
        shadow_lines.append(f"{name}:$6$salt$0123456789abcdef:19000:0:99999:7:::\n")
    passwd.write_text("".join(lines) + marker)
    shadow.write_text("".join(shadow_lines) + shadow_marker)
    status, stdout, stderr = s.run()
    assert status == 0, stderr
    report = s.report_lines()
    assert locked_accounts(s.etc) == ORDINARY
    assert "[T] info: Successfully blocked 2 users" in report
    assert not [line for line in report if "Argument list too long" in line], report
    untried = [line for line in report if "not tried" in line]
    assert untried and all(line.endswith("y" * 256 + "... (200000 bytes)") for line in untried)
    refused = [line for line in report if line.startswith("[T] error: Failed to block users: ")]
    assert refused and all("00" + "x" * 254 + "... (60002 bytes)" in line for line in refused)


def test_locking_is_told_once_the_accounts_are_locked(stack, tmp_path):
    """A passwd that exits 0 and locks nothing: no account is told as
    locked; they are named as not locked."""
    s = stack(plugin=False)
    silent = tmp_path / "passwd-that-locks-nothing"
    silent.write_text("#!/bin/sh\nexit 0\n")
    silent.chmod(0o755)
    status, _, stderr = s.run(stand_ins=[(str(silent), "/usr/bin/passwd")])
    assert status == 0, stderr
    report = s.report_lines()
    assert locked_accounts(s.etc) == []
    assert not [line for line in report if "Successfully blocked" in line], report
    assert "[T] error: Failed to block users: alice, bob" in report


# The hash of the password "secret", which PAM's own checker verifies.
SECRET_HASH = "$6$veltosalt$INFfdubhyQUIphSJQwlRp1pjoLFVveUzBIvPRDrjitiiygHJlyBVEt/XkZrK6WJkKhj8tbjyG321G9XLgT2.p0"
UNIX_CHKPWD = "/usr/sbin/unix_chkpwd"
# A module path on which the shadow database's module is missing, as it is
# from Python 3.13 on.
NO_SPWD = "raise ImportError(\"No module named 'spwd'\")\n"


def password_accepted(etc: Path, name: str) -> bool:
    """Whether authentication takes "secret" for `name`: PAM's own helper,
    on the fixture account files, in a namespace of its own."""
    done = subprocess.run(nsrun_argv([UNIX_CHKPWD, name, "nullok"], dev=True,
                                     bind=[(str(etc), "/etc")]),
                          input=b"secret\0", capture_output=True, timeout=60)
    return done.returncode == 0


def set_accounts(etc: Path, passwd_fields: dict[str, str], shadow_hashes: dict[str, str | None]):
    """Rewrites the fixture accounts' password fields, and their shadow
    hashes (None: no shadow line), adding accounts named only here."""
    passwd, shadow = etc / "passwd", etc / "shadow"
    *lines, marker = passwd.read_text().splitlines(keepends=True)
    known = {line.split(":")[0]: line for line in lines}
    for uid, name in enumerate(passwd_fields, start=1100):
        fields = (known.get(name) or f"{name}:x:{uid}:{uid}::/home/{name}:/bin/bash\n").split(":")
        fields[1] = passwd_fields[name]
        known[name] = ":".join(fields)
    passwd.write_text("".join(known.values()) + marker)
    *lines, marker = shadow.read_text().splitlines(keepends=True)
    kept = {line.split(":")[0]: line for line in lines}
    for name, hashed in shadow_hashes.items():
        kept.pop(name, None)
        if hashed is not None:
            kept[name] = f"{name}:{hashed}:19000:0:99999:7:::\n"
    shadow.write_text("".join(kept.values()) + marker)


@pytest.mark.parametrize("spwd", [True, False], ids=["spwd", "without-spwd"])
def test_locking_is_judged_by_what_authentication_reads(stack, spwd):
    """alice's hash stands in the passwd field, where authentication reads
    it: passwd -l locks her shadow line, which is not read, so she is named
    as not locked. bob has no shadow line: passwd -l locks his passwd field,
    and he is told as locked there. carol is locked as usual."""
    s = stack(plugin=False)
    set_accounts(s.etc, {"alice": SECRET_HASH, "bob": "x", "carol": "x"},
                 {"alice": SECRET_HASH, "bob": None, "carol": SECRET_HASH})
    before = {name: password_accepted(s.etc, name) for name in ("alice", "bob", "carol")}
    assert before == {"alice": True, "bob": False, "carol": True}
    if not spwd:
        # First on the program's module path.
        (s.stage / "usr/lib/python3/dist-packages" / "spwd.py").write_text(NO_SPWD)
    status, _, stderr = s.run()
    assert status == 0, stderr
    after = {name: password_accepted(s.etc, name) for name in ("alice", "bob", "carol")}
    assert after == {"alice": True, "bob": False, "carol": False}
    report = s.report_lines()
    assert not [line for line in report if "Successfully blocked 3" in line], report
    assert "[T] info: Successfully blocked 2 users" in report, report
    assert ("[T] info: Blocked in the passwd file, as the shadow file has no valid line for"
            " them: bob") in report, report
    assert ("[T] error: Failed to block users: not locked where authentication reads the"
            " password (its hash stands in the passwd file): alice") in report, report


def test_a_plugin_failure_reaches_standard_error_on_one_line(stack):
    """The event-settings folder missing: the plug-in module's own record of
    its failure, with the failure, on one line; no traceback."""
    s = stack()
    shutil.rmtree(s.share / "event-settings")
    status, _, stderr = s.run()
    assert status == 0, stderr
    assert "Traceback" not in stderr, stderr
    told = [line for line in stderr.splitlines() if "failed to load event settings" in line]
    assert len(told) == 1, stderr
    assert told[0].endswith("No such file or directory:"
                            " '/usr/share/syslog-ng-mod-velto/event-settings'"), stderr


# Accounts whose passwd field authentication reads refuses every password
# already, beside a valid shadow line that passwd -l locks: they are
# locked, and nothing was locked in the passwd file for want of a shadow
# line. dave's shadow line is missing, so passwd -l locks his passwd field.
# name: (passwd field, shadow hash or None)
REFUSED_IN_PASSWD = {"alice": ("*", SECRET_HASH), "bob": ("!" + SECRET_HASH, SECRET_HASH),
                     "carol": ("!x", SECRET_HASH), "dave": ("x", None)}


def test_an_account_refused_in_the_passwd_file_is_told_as_it_is(stack):
    s = stack(plugin=False)
    set_accounts(s.etc, {name: field for name, (field, _) in REFUSED_IN_PASSWD.items()},
                 {name: hashed for name, (_, hashed) in REFUSED_IN_PASSWD.items()})
    status, _, stderr = s.run()
    assert status == 0, stderr
    assert not any(password_accepted(s.etc, name) for name in REFUSED_IN_PASSWD)
    report = s.report_lines()
    assert "[T] info: Successfully blocked 4 users" in report, report
    assert ("[T] info: Blocked in the passwd file, as the shadow file has no valid line for"
            " them: dave") in report, report
    assert not [line for line in report if "error:" in line], report
