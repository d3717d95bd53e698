"""The log-daemon checker in process, its unit control, echo probe,
configuration repair and restart replaced by recording fakes."""
from __future__ import annotations

from pathlib import Path

import pytest

from velto_event_diagnostics.checkers import syslog_probe
from velto_event_diagnostics.checkers.syslog_probe import SyslogProbe
from velto_event_diagnostics.config import Config
from velto_event_diagnostics.managers.unit_control import UnitAnswer
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState

from .conftest import CONFIG_DATA

UNIT = "syslog-ng.service"


class Fakes:
    """Answers and calls of the collaborators. `restarts`: what each restart
    answers (None: the daemon runs), the last one repeated; `pending`:
    whether the repair changed the configuration."""

    def __init__(self, states, probe, conf, restarts=(None,), pending=False,
                 unanswered=None, answers=None, owed=False, put_back=True) -> None:
        self.states = [SystemdServiceState(word) for word in states]
        self.probe = probe
        self.conf = conf
        self.restarts = list(restarts)
        self.pending = pending
        self.unanswered = unanswered
        self.answers_with = answers
        self.owes_put_back = owed
        self.put_back_done = put_back
        self.held_texts = ["/package.conf"] if pending else []
        self.calls: list[tuple] = []

    # UnitControl
    async def query(self, unit):
        self.calls.append(("state", unit))
        return UnitAnswer(self.states.pop(0), self.unanswered)

    async def wait_for_stable_state(self, unit, **kwargs):
        self.calls.append(("wait", unit, kwargs))
        return self.states.pop(0)

    # DaemonControl
    async def restart(self, unit, held=()):
        self.calls.append(("restart", unit))
        # The files a repair took in are looked for only while it waits.
        assert list(held) == (self.held_texts if ("restart", unit) not in self.calls[:-1] else [])
        return self.restarts.pop(0) if len(self.restarts) > 1 else self.restarts[0]

    async def reload(self, held=()):
        self.calls.append(("reload",))
        return self.restarts.pop(0) if len(self.restarts) > 1 else self.restarts[0]

    async def answers(self):
        self.calls.append(("answers",))
        return self.answers_with

    # Echoprobe
    def make_probe(self, *args):
        self.calls.append(("probe-built", *args))
        return self

    async def check(self):
        self.calls.append(("probe",))
        if isinstance(self.probe, BaseException):
            raise self.probe
        return self.probe

    # SyslogNgConfRepair
    def make_repair(self):
        return self

    async def validate_and_fix(self):
        self.calls.append(("repair",))
        return self.conf

    def take_pending(self):
        return self if self.pending else None

    async def put_back(self, pending, why):
        assert pending is self
        self.calls.append(("put-back", why))
        return self.put_back_done

    async def syntax_valid(self):
        # The files put back pass the syntax check as the repaired ones did.
        return self.conf[0]

    # PendingRepair
    def report_success(self):
        self.calls.append(("told-success",))


def build(monkeypatch, fakes: Fakes) -> SyslogProbe:
    monkeypatch.setattr(syslog_probe, "UnitControl", fakes)
    monkeypatch.setattr(syslog_probe, "DaemonControl", fakes)
    monkeypatch.setattr(syslog_probe, "Echoprobe", fakes.make_probe)
    monkeypatch.setattr(syslog_probe, "SyslogNgConfRepair", fakes.make_repair)
    probe = SyslogProbe(Config.from_dict(CONFIG_DATA).syslog_ng)
    assert fakes.calls.pop(0) == ("probe-built", Path("/run/in"), Path("/run/out"), 7)
    return probe


NOT_RUNNING = "warning: Syslog-ng service is not running (state: {})"
SKIPPING = f"info: Skipping {UNIT} restart due to syntax errors"
HEALTH = "warning: Syslog-ng health check failed"


@pytest.mark.parametrize("states, probe, conf, printed, probed, restarts", [
    pytest.param(["active"], True, (True, False), [], True, 0, id="all-well"),
    pytest.param(["active"], True, (True, True), [], True, 1, id="repaired"),
    pytest.param(["active"], False, (True, False), [HEALTH], True, 1, id="probe-failed"),
    pytest.param(["inactive"], True, (True, False), [NOT_RUNNING.format("inactive")], False, 1,
                 id="inactive"),
    pytest.param(["activating", "activating"], True, (True, False),
                 ["info: Syslog-ng service is transitioning (state: activating),"
                  " waiting for stable state",
                  "info: Syslog-ng service reached state: activating",
                  NOT_RUNNING.format("activating")], False, 1, id="still-activating"),
    pytest.param(["reloading", "active"], True, (True, False),
                 ["info: Syslog-ng service is transitioning (state: reloading),"
                  " waiting for stable state",
                  "info: Syslog-ng service reached state: active"], True, 0, id="settled"),
    pytest.param(["unknown"], True, (True, False), [NOT_RUNNING.format("unknown")], False, 1,
                 id="unknown"),
    pytest.param(["active"], True, (False, False), [SKIPPING], True, 0, id="syntax-only"),
    pytest.param(["active"], False, (False, True), [HEALTH, SKIPPING], True, 0,
                 id="syntax-blocks-restart"),
])
async def test_check(monkeypatch, records, states, probe, conf, printed, probed, restarts):
    fakes = Fakes(states, probe, conf)
    await build(monkeypatch, fakes).check()
    assert records() == printed
    calls = fakes.calls
    assert calls[0] == ("state", UNIT)
    waits = [c for c in calls if c[0] == "wait"]
    assert waits == ([("wait", UNIT, {"timeout": 60.0})] if len(states) == 2 else [])
    assert (("probe",) in calls) == probed
    assert calls.count(("repair",)) == 1
    assert calls.count(("restart", UNIT)) == restarts
    assert calls[-1] == (("restart", UNIT) if restarts else ("repair",))


RESTART_FAILED = "systemctl restart failed"


@pytest.mark.parametrize("pending, restarts, printed, calls", [
    pytest.param(True, [None], [], [("restart", UNIT), ("told-success",)], id="repair-runs"),
    pytest.param(True, [RESTART_FAILED, None], [],
                 [("restart", UNIT), ("put-back", "syslog-ng does not run the repaired"
                                                  f" configuration: {RESTART_FAILED}"),
                  ("restart", UNIT)], id="repair-refused-at-start-put-back"),
    pytest.param(True, [RESTART_FAILED], [f"error: {UNIT} does not run with the previous"
                                          f" configuration either: {RESTART_FAILED}"],
                 [("restart", UNIT), ("put-back", "syslog-ng does not run the repaired"
                                                  f" configuration: {RESTART_FAILED}"),
                  ("restart", UNIT)], id="previous-configuration-fails-too"),
    pytest.param(False, [RESTART_FAILED],
                 [HEALTH, f"error: {UNIT} does not run after its restart: {RESTART_FAILED}"],
                 [("restart", UNIT)], id="no-repair-restart-fails"),
])
async def test_restart_is_seen_to_run(monkeypatch, records, pending, restarts, printed, calls):
    """A repair is told only once the restarted daemon runs it; otherwise it
    is put back and the daemon restarted once more. A restart that leaves no
    daemon running is an error, whatever asked for it."""
    # Without a repair, a failed echo probe asks for the restart.
    fakes = Fakes(["active"], pending, (True, pending), restarts, pending)
    await build(monkeypatch, fakes).check()
    assert records() == printed
    assert fakes.calls[fakes.calls.index(("repair",)) + 1:] == calls


async def test_probe_error_ends_the_check(monkeypatch, records):
    fakes = Fakes(["active"], PermissionError(13, "Permission denied"), (True, True))
    with pytest.raises(PermissionError):
        await build(monkeypatch, fakes).check()
    assert fakes.calls == [("state", UNIT), ("probe",)]
    assert records() == []


async def test_owed_put_back_blocks_the_restart(monkeypatch, records):
    """The previous files of a refused repair could not be put back: the
    daemon is not restarted on the files it refused."""
    fakes = Fakes(["failed"], True, (True, False), owed=True)
    await build(monkeypatch, fakes).check()
    assert records() == [NOT_RUNNING.format("failed"),
                         f"info: Skipping {UNIT} restart until the previous configuration is back"]
    assert fakes.calls == [("state", UNIT), ("repair",)]


async def test_failed_put_back_restarts_nothing(monkeypatch, records):
    """Nothing was put back: no second restart, and no claim about the
    previous configuration."""
    fakes = Fakes(["active"], True, (True, True), [RESTART_FAILED], pending=True, put_back=False)
    await build(monkeypatch, fakes).check()
    assert records() == []
    assert fakes.calls[-2:] == [("restart", UNIT), ("put-back", "syslog-ng does not run the"
                                                    f" repaired configuration: {RESTART_FAILED}")]


NO_MANAGER = "System has not been booted with systemd as init system (PID 1). Can't operate."


@pytest.mark.parametrize("answers, probe, conf, pending, printed, calls", [
    pytest.param(None, True, (True, False), False, ["info: Syslog-ng answers on its control socket"],
                 [("answers",), ("probe",), ("repair",)], id="answers-nothing-to-do"),
    pytest.param(None, True, (True, True), True, ["info: Syslog-ng answers on its control socket"],
                 [("answers",), ("probe",), ("repair",), ("reload",), ("told-success",)],
                 id="repair-read-through-the-control-socket"),
    # The put-back says why (its own record); nothing can take the previous
    # files up either, and that is not said twice.
    pytest.param("no answer on its control socket", True, (True, True), True,
                 ["warning: Syslog-ng does not answer: no answer on its control socket"],
                 [("answers",), ("repair",),
                  ("put-back", "syslog-ng does not run the repaired configuration: it does not"
                               " answer, and the service manager cannot start it")],
                 id="no-daemon-repair-put-back"),
    # A daemon that does not answer is to be restarted, and cannot be.
    pytest.param("no answer on its control socket", True, (True, False), False,
                 ["warning: Syslog-ng does not answer: no answer on its control socket",
                  f"error: {UNIT} cannot be restarted: it does not answer, and the service"
                  " manager cannot start it"],
                 [("answers",), ("repair",)], id="no-daemon-cannot-be-started"),
    pytest.param("no answer on its control socket", True, (False, False), False,
                 ["warning: Syslog-ng does not answer: no answer on its control socket", SKIPPING],
                 [("answers",), ("repair",)], id="no-daemon-and-syntax-errors"),
    pytest.param(None, False, (True, False), False,
                 ["info: Syslog-ng answers on its control socket", HEALTH],
                 [("answers",), ("probe",), ("repair",), ("reload",)], id="probe-failed-reload"),
])
async def test_without_the_service_manager(monkeypatch, records, answers, probe, conf, pending,
                                           printed, calls):
    """systemctl cannot ask the service manager: the daemon is judged by its
    control socket and reads a repair through it; nothing is restarted."""
    fakes = Fakes(["unknown"], probe, conf, pending=pending, unanswered=NO_MANAGER,
                  answers=answers)
    await build(monkeypatch, fakes).check()
    assert records() == printed
    assert fakes.calls == [("state", UNIT)] + calls
