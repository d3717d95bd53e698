import subprocess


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
