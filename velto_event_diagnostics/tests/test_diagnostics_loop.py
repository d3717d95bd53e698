"""The diagnostics loop in process, over fake checkers whose behaviour each
case sets."""
from __future__ import annotations

import asyncio
import contextlib

import pytest

from velto_event_diagnostics import velto_event_diagnostics as loop_module
from velto_event_diagnostics.config import Config
from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.velto_event_diagnostics import VeltoEventDiagnostics

from .conftest import CONFIG_DATA

START = "Self-diagnostics has been started"


def end(errors: int) -> str:
    return f"Self-diagnostics is completed: errors={errors}"


def fake_checker(name: str, behaviours: dict):
    """A checker class called `name` whose check runs behaviours[name]."""

    async def check(self):
        behaviour = behaviours.get(name)
        if behaviour is not None:
            await behaviour()

    return type(name, (), {"__init__": lambda self, *args: None, "check": check})


@pytest.fixture
def behaviours(monkeypatch) -> dict:
    table: dict = {}
    for name in ("AuditProbe", "SetupProbe", "SyslogProbe"):
        monkeypatch.setattr(loop_module, name, fake_checker(name, table))
    return table


@pytest.fixture
def sleeps(monkeypatch) -> list:
    """Pauses of the loop; the second one is interrupted from the keyboard."""
    taken: list = []

    async def sleep(seconds):
        taken.append(seconds)
        if len(taken) == 2:
            raise KeyboardInterrupt

    monkeypatch.setattr(loop_module.asyncio, "sleep", sleep)
    return taken


def diagnostics() -> VeltoEventDiagnostics:
    return VeltoEventDiagnostics(Config.from_dict(CONFIG_DATA))


def raising(exc: Exception):
    async def behaviour():
        raise exc
    return behaviour


async def test_once_without_failures(behaviours, records, sleeps):
    await diagnostics().run(continuous=False)
    assert records() == [START, end(0)]
    assert sleeps == []


async def test_failures_are_recorded_in_list_order(behaviours, records):
    syslog_done = asyncio.Event()

    async def audit_late():
        await syslog_done.wait()
        raise OSError("late")

    async def syslog_sets():
        syslog_done.set()

    behaviours.update(AuditProbe=audit_late, SetupProbe=raising(RuntimeError("boom")),
                      SyslogProbe=syslog_sets)
    await asyncio.wait_for(diagnostics().run(continuous=False), 5)
    assert records() == [
        START,
        "error: Diagnostic Checker AuditProbe failed: late",
        "error: Diagnostic Checker SetupProbe failed: boom",
        end(2),
    ]


async def test_empty_message(behaviours, records):
    behaviours["SyslogProbe"] = raising(ValueError())
    await diagnostics().run(continuous=False)
    assert records() == [START, "error: Diagnostic Checker SyslogProbe failed: ", end(1)]


async def test_cancellation_during_checks(behaviours, records):
    started = asyncio.Event()

    async def hang():
        started.set()
        await asyncio.Event().wait()

    behaviours.update(AuditProbe=hang, SetupProbe=raising(RuntimeError("boom")))
    task = asyncio.create_task(diagnostics().run(continuous=False))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert records() == [START, end(0)]


async def test_continuous_pauses_until_interrupted(behaviours, records, sleeps):
    await diagnostics().run()
    assert sleeps == [CONFIG_DATA["check_timeout"]] * 2
    assert records() == [START, end(0), START, end(0)]


async def test_session_entry_failing_once_is_retried(behaviours, records, sleeps, monkeypatch):
    real_session = logger.diagnostics_session
    failures = [OSError("disk gone")]

    @contextlib.contextmanager
    def session():
        if failures:
            raise failures.pop()
        with real_session():
            yield

    monkeypatch.setattr(logger, "diagnostics_session", session)
    await diagnostics().run(continuous=False)
    assert records() == ["error: Unexpected error in diagnostics loop: disk gone", START, end(0)]
    assert sleeps == [CONFIG_DATA["check_timeout"]]


async def test_interrupt_on_session_entry_ends_normally(behaviours, records, monkeypatch):
    def session():
        raise KeyboardInterrupt

    monkeypatch.setattr(logger, "diagnostics_session", session)
    await diagnostics().run(continuous=False)
    assert records() == []
