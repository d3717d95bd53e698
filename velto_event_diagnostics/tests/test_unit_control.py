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


def stub(stubs, monkeypatch, *, stdout=None, stderr=None, status=0, sleep=None,
         replies=None, **timeouts):
    if stdout is not None:
        stubs.set_stdout("systemctl", stdout)
    if stderr is not None:
        stubs.set_stderr("systemctl", stderr)
    if sleep is not None:
        stubs.set_sleep("systemctl", sleep)
    if replies is not None:
        stubs.set_replies("systemctl", replies)
    stubs.set_status("systemctl", status)
    for name, value in timeouts.items():
        monkeypatch.setattr(UnitControl, name, value)


# The stand-in adds a line feed to what it is given.
QUERY_ROWS = [
    pytest.param(dict(stdout="inactive", status=3), State.INACTIVE, [], id="inactive-status-3"),
    pytest.param(dict(stdout=" active "), State.ACTIVE, [], id="blanks-around-word"),
    pytest.param(dict(status=1, stderr="Failed to connect to bus: Host is down\n"),
                 State.UNKNOWN, [f"warning: Unknown systemd state '' for {UNIT}"],
                 id="empty-output"),
    pytest.param(dict(stdout="bogus"), State.UNKNOWN,
                 [f"warning: Unknown systemd state 'bogus' for {UNIT}"], id="unknown-word"),
    pytest.param(dict(stdout="\udcff"), State.UNKNOWN,
                 [f"error: Error checking {UNIT}: {DECODE_ERROR}"], id="undecodable"),
    pytest.param(dict(sleep=30, QUERY_TIMEOUT=1.0), State.UNKNOWN,
                 [f"warning: Timeout checking {UNIT}"], id="hung-query-killed"),
]


@pytest.mark.parametrize("setup, state, printed", QUERY_ROWS)
async def test_state_query(recording_stubs, monkeypatch, records, setup, state, printed):
    stub(recording_stubs, monkeypatch, **setup)
    start = time.monotonic()
    assert await UnitControl.get_service_state(UNIT) is state
    assert time.monotonic() - start < 10
    assert records() == printed
    assert recording_stubs.calls() == [["systemctl", "is-active", UNIT]]


async def test_unit_name_is_one_argument(recording_stubs, records):
    recording_stubs.set_stdout("systemctl", "failed")
    odd = "a b;touch x.service"
    assert await UnitControl.is_service_active(odd) is False
    assert await UnitControl.restart_service(odd) is True
    assert recording_stubs.calls() == [["systemctl", "is-active", odd],
                                       ["systemctl", "restart", odd]]


RESTART_ROWS = [
    pytest.param(dict(), True, [f"info: Service {UNIT} restarted"], id="restarted"),
    pytest.param(dict(status=1, stderr="  boom \n"), False,
                 [f"error: Failed to restart {UNIT}: boom"], id="failed-trimmed"),
    pytest.param(dict(status=1), False, [f"error: Failed to restart {UNIT}: "],
                 id="failed-silent"),
    pytest.param(dict(stderr="\udcff"), False,
                 [f"error: Error restarting {UNIT}: {DECODE_ERROR}"],
                 id="undecodable-stderr-before-status"),
    pytest.param(dict(sleep=30, RESTART_TIMEOUT=1.0), False,
                 [f"error: Timeout restarting {UNIT}"], id="hung-restart-killed"),
]


@pytest.mark.parametrize("setup, result, printed", RESTART_ROWS)
async def test_restart(recording_stubs, monkeypatch, records, setup, result, printed):
    stub(recording_stubs, monkeypatch, **setup)
    start = time.monotonic()
    assert await UnitControl.restart_service(UNIT) is result
    assert time.monotonic() - start < 10
    assert records() == printed
    assert recording_stubs.calls() == [["systemctl", "restart", UNIT]]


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


async def test_missing_systemctl_fails_every_step(monkeypatch, tmp_path, records):
    path = tmp_path / "no-systemctl"
    monkeypatch.setattr(UnitControl, "SYSTEMCTL_PATH", str(path))
    assert await UnitControl.check_and_restart_if_inactive("auditd.service") is False
    assert records() == [
        f"error: Error checking auditd.service: {missing_program(path)}",
        "debug: Service auditd.service inactive, restarting...",
        f"error: Error restarting auditd.service: {missing_program(path)}",
    ]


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
