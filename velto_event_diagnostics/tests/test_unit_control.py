"""Unit queries, restarts and waits against the recording systemctl."""
from __future__ import annotations

import time

import pytest

from velto_event_diagnostics.managers import UnitControl
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState as State

pytestmark = pytest.mark.usefixtures("records")

UNIT = "x.service"
DECODE_ERROR = "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"


def missing_program(path) -> str:
    return f"[Errno 2] No such file or directory: '{path}'"


def stub(stubs, monkeypatch, *, stdout=None, stderr=None, status=0, sleep=None, **timeouts):
    if stdout is not None:
        stubs.set_stdout("systemctl", stdout)
    if stderr is not None:
        stubs.set_stderr("systemctl", stderr)
    if sleep is not None:
        stubs.set_sleep("systemctl", sleep)
    stubs.set_status("systemctl", status)
    for name, value in timeouts.items():
        monkeypatch.setattr(UnitControl, name, value)


# A limit the tests set: room for a loaded machine to start the stand-in
# (which records the call first) before the limit kills it; and a hang far
# past it, which a call that waited for it could not hide.
LIMIT = 10.0
HANG = 300

# What systemctl says where no systemd runs.
NO_SYSTEMD_LINES = ["System has not been booted with systemd as init system (PID 1). Can't operate.",
                    "Failed to connect to bus: Host is down"]
NO_SYSTEMD = "\n".join(NO_SYSTEMD_LINES) + "\n"

# (command word, stand-in setup, result, records); the stand-in adds a line
# feed to the standard output it is given.
SINGLE_CALL_ROWS = [
    pytest.param("is-active", dict(stdout="inactive", status=3), State.INACTIVE, [],
                 id="query-inactive-status-3"),
    pytest.param("is-active", dict(stdout=" active "), State.ACTIVE, [],
                 id="query-blanks-around-word"),
    # No state word: the service manager could not be asked, in systemctl's
    # own words (without systemd; in a chroot, where it ignores the command
    # and exits 0).
    pytest.param("is-active", dict(status=1, stderr=NO_SYSTEMD), State.UNKNOWN,
                 [f"warning: The service manager cannot be asked about {UNIT}:"
                  f" {NO_SYSTEMD_LINES[0]}", f"    {NO_SYSTEMD_LINES[1]}"], id="no-systemd"),
    pytest.param("is-active", dict(stderr="Running in chroot, ignoring command 'is-active'\n"),
                 State.UNKNOWN, [f"warning: The service manager cannot be asked about {UNIT}:"
                                 " Running in chroot, ignoring command 'is-active'"],
                 id="in-a-chroot"),
    pytest.param("is-active", dict(status=1), State.UNKNOWN,
                 [f"warning: The service manager cannot be asked about {UNIT}:"
                  " systemctl said nothing (exit status 1)"], id="query-silent"),
    pytest.param("is-active", dict(stdout="bogus"), State.UNKNOWN,
                 [f"warning: Unknown systemd state 'bogus' for {UNIT}"],
                 id="query-unknown-word"),
    pytest.param("is-active", dict(stdout="\udcff"), State.UNKNOWN,
                 [f"error: Error checking {UNIT}: {DECODE_ERROR}"], id="query-undecodable"),
    pytest.param("is-active", dict(sleep=HANG, QUERY_TIMEOUT=LIMIT), State.UNKNOWN,
                 [f"warning: Timeout checking {UNIT}"], id="query-hung-killed"),
    pytest.param("restart", dict(), True, [f"info: Service {UNIT} restarted"],
                 id="restarted"),
    pytest.param("restart", dict(status=1, stderr="  boom \n"), False,
                 [f"error: Failed to restart {UNIT}: boom"], id="restart-failed-trimmed"),
    pytest.param("restart", dict(status=1), False, [f"error: Failed to restart {UNIT}: "],
                 id="restart-failed-silent"),
    pytest.param("restart", dict(stderr="\udcff"), False,
                 [f"error: Error restarting {UNIT}: {DECODE_ERROR}"],
                 id="restart-stderr-decoded-before-status"),
    pytest.param("restart", dict(sleep=HANG, RESTART_TIMEOUT=LIMIT), False,
                 [f"error: Timeout restarting {UNIT}"], id="restart-hung-killed"),
]

OPERATIONS = {"is-active": UnitControl.get_service_state, "restart": UnitControl.restart_service}


@pytest.mark.parametrize("command, setup, result, printed", SINGLE_CALL_ROWS)
async def test_query_and_restart(recording_stubs, monkeypatch, records, command, setup, result,
                                 printed):
    stub(recording_stubs, monkeypatch, **setup)
    start = time.monotonic()
    assert await OPERATIONS[command](UNIT) is result
    assert time.monotonic() - start < HANG / 2
    assert records() == printed
    assert recording_stubs.calls() == [["systemctl", command, UNIT]]


async def test_unit_name_is_one_argument(recording_stubs, records):
    recording_stubs.set_stdout("systemctl", "failed")
    odd = "a b;touch x.service"
    assert await UnitControl.is_service_active(odd) is False
    assert await UnitControl.restart_service(odd) is True
    assert recording_stubs.calls() == [["systemctl", "is-active", odd],
                                       ["systemctl", "restart", odd]]


QUERY = ["systemctl", "is-active", UNIT]
RESTART = ["systemctl", "restart", UNIT]

RESTART_IF_INACTIVE_ROWS = [
    pytest.param(["active"], True, [QUERY], [], id="active-left-alone"),
    pytest.param(["inactive", "", "active"], True, [QUERY, RESTART, QUERY],
                 [f"debug: Service {UNIT} inactive, restarting...",
                  f"info: Service {UNIT} restarted"], id="restarted-and-active"),
    pytest.param(["inactive"], False, [QUERY, RESTART, QUERY],
                 [f"debug: Service {UNIT} inactive, restarting...",
                  f"info: Service {UNIT} restarted",
                  f"warning: Service {UNIT} restarted but still inactive"],
                 id="still-inactive"),
]


@pytest.mark.parametrize("replies, result, calls, printed", RESTART_IF_INACTIVE_ROWS)
async def test_restart_if_inactive(recording_stubs, records, replies, result, calls, printed):
    recording_stubs.set_replies("systemctl", replies)
    assert await UnitControl.check_and_restart_if_inactive(UNIT) is result
    assert recording_stubs.calls() == calls
    assert records() == printed


@pytest.mark.parametrize("judge, result", [(None, False), (False, False), (True, True)])
async def test_nothing_is_restarted_without_the_service_manager(recording_stubs, records, judge,
                                                                 result):
    """The service manager cannot be asked: no restart is tried, and the
    service is judged by what answers, where the caller can tell."""
    recording_stubs.set_stderr("systemctl", NO_SYSTEMD)
    recording_stubs.set_status("systemctl", 1)
    asked = []

    async def runs() -> bool:
        asked.append(True)
        return judge

    answer = await UnitControl.check_and_restart_if_inactive(
        UNIT, None if judge is None else runs)
    assert answer is result
    assert recording_stubs.calls() == [QUERY]
    assert asked == ([] if judge is None else [True])
    assert records()[0].startswith(f"warning: The service manager cannot be asked about {UNIT}:")


@pytest.mark.parametrize("judge, result", [(None, False), (True, True)])
async def test_missing_systemctl_is_no_service_manager(monkeypatch, tmp_path, records, judge,
                                                       result):
    """No systemctl (a system without systemd's package): no service
    manager to ask, nothing restarted, and the service judged by what
    answers, as where systemctl says so itself."""
    path = tmp_path / "no-systemctl"
    monkeypatch.setattr(UnitControl, "SYSTEMCTL_PATH", str(path))

    async def runs() -> bool:
        return judge

    answer = await UnitControl.check_and_restart_if_inactive(
        "auditd.service", None if judge is None else runs)
    assert answer is result
    assert records() == [f"warning: The service manager cannot be asked about auditd.service:"
                         f" {missing_program(path)}"]


WAIT_ROWS = [
    pytest.param(["activating", "activating", "active"], dict(poll_interval=0.05),
                 State.ACTIVE, 3, [], id="settles-on-third-query"),
    pytest.param(["activating"], dict(timeout=0), State.ACTIVATING, 1,
                 [f"warning: Timeout waiting for {UNIT} to reach stable state"
                  " (current: activating)"], id="limit-after-first-query"),
    pytest.param(["active"], dict(timeout=0), State.ACTIVE, 1, [],
                 id="stable-at-the-limit-no-warning"),
]


@pytest.mark.parametrize("replies, kwargs, state, queries, printed", WAIT_ROWS)
async def test_wait_for_stable_state(recording_stubs, records, replies, kwargs, state,
                                     queries, printed):
    recording_stubs.set_replies("systemctl", replies)
    assert await UnitControl.wait_for_stable_state(UNIT, **kwargs) is state
    assert recording_stubs.calls() == [QUERY] * queries
    assert records() == printed
