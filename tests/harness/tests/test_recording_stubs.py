import os
import signal
import subprocess
import time

import pytest


def test_records_argv_status_and_output(recording_stubs):
    recording_stubs.set_status("syslog-ng-ctl", 3)
    recording_stubs.set_stdout("ausyscall", "openat")
    assert subprocess.run(["systemctl", "restart", "syslog ng"]).returncode == 0
    assert subprocess.run(["syslog-ng-ctl", "reopen"]).returncode == 3
    out = subprocess.run(["ausyscall", "257"], capture_output=True, text=True).stdout
    assert out == "openat\n"
    assert recording_stubs.calls() == [
        ["systemctl", "restart", "syslog ng"],
        ["syslog-ng-ctl", "reopen"],
        ["ausyscall", "257"],
    ]
    assert recording_stubs.calls("systemctl") == [["systemctl", "restart", "syslog ng"]]


def test_shell_started_commands_are_recorded(recording_stubs):
    subprocess.run("augenrules --load; auditctl -R '/etc/audit/rules.d/a b.rules'", shell=True, check=True)
    assert recording_stubs.calls() == [
        ["augenrules", "--load"],
        ["auditctl", "-R", "/etc/audit/rules.d/a b.rules"],
    ]


def run_stub(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=120, **kwargs)


def check_stderr(stubs, tmp_path):
    stubs.set_stderr("passwd", "\udcff no newline")
    assert run_stub(["passwd", "-l"]).stderr == b"\xff no newline"


def check_replies(stubs, tmp_path):
    stubs.set_replies("systemctl", ["activating", "", "active"])
    outs = [run_stub(["systemctl", "is-active", "x"]).stdout for _ in range(4)]
    assert outs == [b"activating\n", b"\n", b"active\n", b"active\n"]


def check_sleep(stubs, tmp_path):
    # Far longer than a loaded machine takes to start the stand-in and end it.
    stubs.set_sleep("systemctl", 300)
    child = subprocess.Popen(["systemctl", "restart", "x"], stdout=subprocess.PIPE,
                             start_new_session=True)
    while not stubs.calls():
        time.sleep(0.02)
    # The sleeping grandchild holds the pipe: only killing the group ends it.
    killed = time.monotonic()
    os.killpg(child.pid, signal.SIGKILL)
    assert child.stdout.read() == b""
    child.wait()
    assert time.monotonic() - killed < 100


def check_copy(stubs, tmp_path):
    rules = tmp_path / "rules"
    rules.write_text("r1\nr2")
    rules.chmod(0o600)
    copies = stubs.copy_files("auditctl")
    assert run_stub(["auditctl", "-R", str(rules), str(tmp_path)]).returncode == 0
    rules.unlink()
    copy = copies / "1" / "rules"
    assert sorted(p.name for p in copies.iterdir()) == [".calls", "1"]
    assert [p.name for p in (copies / "1").iterdir()] == ["rules"]
    assert copy.read_text() == "r1\nr2" and copy.stat().st_mode & 0o777 == 0o600


@pytest.mark.parametrize("check", [check_stderr, check_replies, check_sleep, check_copy],
                         ids=["stderr", "replies", "sleep", "copy"])
def test_per_program_behaviour(recording_stubs, tmp_path, check):
    check(recording_stubs, tmp_path)


def test_calls_give_back_awkward_arguments(recording_stubs):
    args = ["a\nb", "x y", "a;b", "", "it's", "\udcff", "t\tq"]
    subprocess.run(["systemctl", *args], check=True)
    assert recording_stubs.calls("systemctl") == [["systemctl", *args]]
