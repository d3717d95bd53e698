"""Whether the restarted log daemon runs, against the recording systemctl
and syslog-ng-ctl."""
from __future__ import annotations

import time

import pytest

from velto_event_diagnostics.syslog_ng.daemon_control import DaemonControl

UNIT = "syslog-ng.service"
MATCHES = "Configuration file matches active configuration"
# The answer's limit the tests set: room for a few stand-in calls on a
# loaded machine; a hung answer is far past it.
LIMIT = 10.0
HANG = 300
NOT_CONNECTED = ("Error connecting control socket, socket='/var/lib/syslog-ng/syslog-ng.ctl',"
                 " error='Connection refused'")


def answers(stubs, *, restart=0, state="active", ctl_out=MATCHES, ctl_status=0, ctl_err="",
            ctl_sleep=None):
    stubs.set_status("systemctl", restart)
    stubs.set_stdout("systemctl", state)
    stubs.set_stdout("syslog-ng-ctl", ctl_out)
    stubs.set_status("syslog-ng-ctl", ctl_status)
    stubs.set_stderr("syslog-ng-ctl", ctl_err)
    if ctl_sleep is not None:
        stubs.set_sleep("syslog-ng-ctl", ctl_sleep)


@pytest.mark.parametrize("setup, failure, ctl_calls", [
    pytest.param({}, None, 1, id="runs-what-is-on-disk"),
    pytest.param({"restart": 1}, "systemctl restart failed", 0, id="restart-failed"),
    pytest.param({"state": "failed"}, "systemctl is-active says failed", 0, id="unit-failed"),
    pytest.param({"ctl_out": "Configuration file does not match active configuration"},
                 "it answers on its control socket: Configuration file does not match active"
                 " configuration", 1, id="runs-another-configuration"),
    # Asked again until the limit: a daemon may still be starting.
    pytest.param({"ctl_out": "", "ctl_status": 1, "ctl_err": NOT_CONNECTED + "\n"},
                 f"no answer on its control socket: {NOT_CONNECTED}", 2, id="no-answer"),
    pytest.param({"ctl_sleep": HANG}, "no answer on its control socket", 1, id="answer-hangs"),
])
async def test_restart_outcome(records, recording_stubs, monkeypatch, setup, failure, ctl_calls):
    monkeypatch.setattr(DaemonControl, "ANSWER_TIMEOUT", LIMIT)
    answers(recording_stubs, **setup)
    start = time.monotonic()
    assert await DaemonControl.restart(UNIT) == failure
    assert time.monotonic() - start < HANG / 2
    calls = recording_stubs.calls()
    assert calls[:2] == [["systemctl", "restart", UNIT], ["systemctl", "is-active", UNIT]][
        :1 if setup.get("restart") else 2]
    asked = [call for call in calls if call[0] == "syslog-ng-ctl"]
    assert asked[:1] == [["syslog-ng-ctl", "config", "--verify"]] * min(1, ctl_calls)
    assert len(asked) >= ctl_calls if ctl_calls > 1 else len(asked) == ctl_calls


def control_socket(tmp_path, body: str):
    """syslog-ng-ctl that runs `body` (shell) for every call; $1 is the
    command word, $2 its option."""
    path = tmp_path / "syslog-ng-ctl"
    path.write_text(f"#!/bin/bash\n{body}\n")
    path.chmod(0o755)
    return str(path)


VERIFIED = f'[ "$2" = --verify ] && {{ echo "{MATCHES}"; exit 0; }}; '
# The daemon's own reading of the main configuration, as a daemon that runs it
# answers for what it runs.
READ_OUT = 'exec /usr/sbin/syslog-ng --preprocess-into=/dev/stdout --cfgfile="$MAIN"'


@pytest.mark.parametrize("includes, body, failure", [
    # What the daemon runs is the configuration on disk as it reads it, and
    # that takes the package configuration in (whose comment holds a
    # reference, which the daemon replaces).
    pytest.param(True, VERIFIED + READ_OUT, None, id="runs-the-configuration-on-disk"),
    # The main file matches, but the daemon runs something else.
    pytest.param(True, VERIFIED + "echo '@version: 3.38'", "the configuration it runs is not"
                 " {main} as it reads it now", id="main-file-alone-matches"),
    # What it runs is the configuration on disk, which does not take the
    # package configuration in.
    pytest.param(False, VERIFIED + READ_OUT, "the configuration it runs does not take in"
                 " {package}", id="package-not-taken-in"),
    # An answer past the bound ends neither the check nor the verdict.
    pytest.param(True, VERIFIED + "head -c 40M /dev/zero", "its control socket cannot be asked:"
                 " {ctl} wrote more than 33554432 bytes", id="read-out-past-its-bound"),
    pytest.param(True, "head -c 2M /dev/zero", "its control socket cannot be asked: {ctl} wrote"
                 " more than 1048576 bytes", id="verdict-past-its-bound"),
])
async def test_what_the_daemon_runs_takes_the_package_configuration_in(
        records, recording_stubs, monkeypatch, tmp_path, includes, body, failure):
    package = tmp_path / "mod-velto.conf"
    package.write_text("# see `velto_doc`\nlog { source(s_src); destination(d_velto); };\n")
    main = tmp_path / "syslog-ng.conf"
    main.write_text("@version: 3.38\nsource s_src { internal(); };\n"
                    "destination d_velto { file(\"/dev/null\"); };\n"
                    + (f'@include "{package}"\n' if includes else ""))
    monkeypatch.setenv("MAIN", str(main))
    monkeypatch.setattr(DaemonControl, "MAIN_CONFIG", str(main))
    ctl = control_socket(tmp_path, body)
    monkeypatch.setattr(DaemonControl, "SYSLOG_NG_CTL_PATH", ctl)
    # The answers' sizes are judged, not their time: reading 40 MiB takes a
    # loaded machine longer than the program's 10 s.
    monkeypatch.setattr(DaemonControl, "ANSWER_TIMEOUT", HANG / 2)
    answers(recording_stubs)
    expected = None if failure is None else failure.format(package=package, ctl=ctl, main=main)
    assert await DaemonControl.restart(UNIT, [str(package)]) == expected


async def test_a_try_cut_by_the_limit_keeps_the_refusal_before_it(
        records, recording_stubs, monkeypatch, tmp_path):
    # Refused at once, then the next try hangs past the limit.
    ctl = control_socket(tmp_path, f'[ -e "$0.called" ] && exec sleep {HANG}\ntouch "$0.called"\n'
                                   f'echo "{NOT_CONNECTED}" >&2; exit 1')
    monkeypatch.setattr(DaemonControl, "SYSLOG_NG_CTL_PATH", ctl)
    monkeypatch.setattr(DaemonControl, "ANSWER_TIMEOUT", LIMIT)
    answers(recording_stubs)
    start = time.monotonic()
    assert await DaemonControl.restart(UNIT) == f"no answer on its control socket: {NOT_CONNECTED}"
    assert time.monotonic() - start < HANG / 2



REFUSES_ONCE = f'[ -e "$0.called" ] || {{ touch "$0.called"; echo "{NOT_CONNECTED}" >&2; exit 1; }}\n'


# Refused at once; the next try has no outcome for a reason of its own, not
# the limit: that reason is the verdict.
@pytest.mark.parametrize("body", [
    pytest.param(f'echo "{NOT_CONNECTED}" >&2; rm -f "$0"; exit 1', id="program-gone"),
    pytest.param(REFUSES_ONCE + "head -c 2000000 /dev/zero", id="output-too-large"),
])
async def test_a_later_try_without_outcome_says_its_own_reason(
        records, recording_stubs, monkeypatch, tmp_path, body):
    monkeypatch.setattr(DaemonControl, "SYSLOG_NG_CTL_PATH", control_socket(tmp_path, body))
    monkeypatch.setattr(DaemonControl, "ANSWER_TIMEOUT", 3.0)
    answers(recording_stubs)
    outcome = await DaemonControl.restart(UNIT)
    assert outcome.startswith("its control socket cannot be asked: "), outcome
