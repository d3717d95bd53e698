"""The log-daemon checker: the daemon's unit, an echo probe through it, and
its configuration; a restart only over a configuration that passes the
daemon's syntax check, and a repair counted done only once the restarted
daemon runs it (otherwise the previous configuration is put back)."""
from __future__ import annotations

from pathlib import Path

from velto_event_diagnostics.checkers.checker import Checker
from velto_event_diagnostics.config import SyslogNgConfig
from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.managers import UnitControl
from velto_event_diagnostics.syslog_ng.conf_repair import SyslogNgConfRepair
from velto_event_diagnostics.syslog_ng.daemon_control import DaemonControl
from velto_event_diagnostics.utils.echoprobe import Echoprobe
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState

_STABLE_STATE_TIMEOUT = 60.0


class SyslogProbe(Checker):
    __service_name = "syslog-ng.service"

    def __init__(self, config: SyslogNgConfig) -> None:
        self.__conf_repair = SyslogNgConfRepair()
        probe = config.echoprobe
        self.__echoprobe = Echoprobe(Path(probe.source), Path(probe.destination), probe.max_latency)

    async def check(self) -> None:
        unit = self.__service_name
        restart_wanted = False
        state = await UnitControl.get_service_state(unit)
        if SystemdServiceState.is_transitional(state):
            logger.info(f"Syslog-ng service is transitioning (state: {state.value}),"
                        " waiting for stable state")
            state = await UnitControl.wait_for_stable_state(unit, timeout=_STABLE_STATE_TIMEOUT)
            logger.info(f"Syslog-ng service reached state: {state.value}")
        if state == SystemdServiceState.ACTIVE:
            if not await self.__echoprobe.check():
                logger.warning("Syslog-ng health check failed")
                restart_wanted = True
        else:
            logger.warning(f"Syslog-ng service is not running (state: {state.value})")
            restart_wanted = True
        syntax_valid, needs_restart = await self.__conf_repair.validate_and_fix()
        restart_wanted = restart_wanted or needs_restart
        if restart_wanted and syntax_valid:
            await self.__restart(unit)
        elif not syntax_valid:
            logger.info(f"Skipping {unit} restart due to syntax errors")

    async def __restart(self, unit: str) -> None:
        """Restarts the daemon and sees it run; a repair it does not run is
        put back, and the daemon restarted once more."""
        pending = self.__conf_repair.take_pending()
        failure = await DaemonControl.restart(unit)
        if failure is None:
            if pending is not None:
                pending.report_success()
            return
        if pending is None:
            logger.error(f"{unit} does not run after its restart: {failure}")
            return
        await self.__conf_repair.put_back(
            pending, f"syslog-ng does not run the repaired configuration: {failure}")
        failure = await DaemonControl.restart(unit)
        if failure is not None:
            logger.error(f"{unit} does not run with the previous configuration either: {failure}")
