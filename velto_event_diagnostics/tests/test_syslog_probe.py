"""The log-daemon checker in process, its unit control, echo probe and
configuration repair replaced by recording fakes."""
from __future__ import annotations

from pathlib import Path

import pytest

from velto_event_diagnostics.checkers import syslog_probe
from velto_event_diagnostics.checkers.syslog_probe import SyslogProbe
from velto_event_diagnostics.config import Config
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState

from .conftest import CONFIG_DATA

UNIT = "syslog-ng.service"


class Fakes:
    """Answers and calls of the three collaborators."""

    def __init__(self, states, probe, conf) -> None:
        self.states = [SystemdServiceState(word) for word in states]
        self.probe = probe
        self.conf = conf
        self.calls: list[tuple] = []

    # UnitControl
    async def get_service_state(self, unit):
        self.calls.append(("state", unit))
        return self.states.pop(0)

    async def wait_for_stable_state(self, unit, **kwargs):
        self.calls.append(("wait", unit, kwargs))
        return self.states.pop(0)

    async def restart_service(self, unit):
        self.calls.append(("restart", unit))
        return False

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


def build(monkeypatch, fakes: Fakes) -> SyslogProbe:
    monkeypatch.setattr(syslog_probe, "UnitControl", fakes)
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


async def test_probe_error_ends_the_check(monkeypatch, records):
    fakes = Fakes(["active"], PermissionError(13, "Permission denied"), (True, True))
    with pytest.raises(PermissionError):
        await build(monkeypatch, fakes).check()
    assert fakes.calls == [("state", UNIT), ("probe",)]
    assert records() == []
