"""The log-daemon checker: the daemon's unit, an echo probe through it, and
its configuration; a restart only over a configuration that passes the
daemon's syntax check, and a repair counted done only once the restarted
daemon runs it (otherwise the previous configuration is put back).

Where the service manager cannot be asked (no systemd runs, or systemctl
ignores every command in a chroot), the daemon is judged by what answers:
its control socket; and it is made to read a repaired configuration through
that socket, since no restart can be had. A daemon that does not answer is
to be restarted there too, and, since nothing can start it, that is an
error."""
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
        answer = await UnitControl.query(unit)
        with_manager = answer.unanswered is None
        if with_manager:
            runs, restart_wanted = await self.__unit_runs(unit, answer.state)
        else:
            runs = await self.__daemon_answers()
            restart_wanted = not runs
        if runs and not await self.__echoprobe.check():
            logger.warning("Syslog-ng health check failed")
            restart_wanted = True
        syntax_valid, needs_restart = await self.__conf_repair.validate_and_fix()
        if self.__conf_repair.owes_put_back:
            # A restart would start the daemon on a configuration it refused.
            logger.info(f"Skipping {unit} restart until the previous configuration is back")
            return
        restart_wanted = restart_wanted or needs_restart
        if restart_wanted and syntax_valid:
            if with_manager:
                await self.__restart(unit)
            else:
                await self.__reload(unit, runs)
        elif not syntax_valid:
            logger.info(f"Skipping {unit} restart due to syntax errors")

    @staticmethod
    async def __unit_runs(unit: str, state: SystemdServiceState) -> tuple[bool, bool]:
        """(whether the unit is active, whether it is to be restarted)."""
        if SystemdServiceState.is_transitional(state):
            logger.info(f"Syslog-ng service is transitioning (state: {state.value}),"
                        " waiting for stable state")
            state = await UnitControl.wait_for_stable_state(unit, timeout=_STABLE_STATE_TIMEOUT)
            logger.info(f"Syslog-ng service reached state: {state.value}")
        if state == SystemdServiceState.ACTIVE:
            return True, False
        logger.warning(f"Syslog-ng service is not running (state: {state.value})")
        return False, True

    @staticmethod
    async def __daemon_answers() -> bool:
        why = await DaemonControl.answers()
        if why is None:
            logger.info("Syslog-ng answers on its control socket")
            return True
        logger.warning(f"Syslog-ng does not answer: {why}")
        return False

    async def __restart(self, unit: str) -> None:
        await self.__applied(unit, lambda held: DaemonControl.restart(unit, held),
                             "does not run after its restart")

    async def __reload(self, unit: str, runs: bool) -> None:
        """Without a service manager: the daemon that answers reads the
        configuration anew through its control socket; one that does not
        answer cannot be started."""
        await self.__applied(unit, DaemonControl.reload if runs else self.__not_started,
                             "cannot be restarted")

    @staticmethod
    async def __not_started(held) -> str:
        return "it does not answer, and the service manager cannot start it"

    async def __applied(self, unit: str, apply, unapplied: str) -> None:
        """Has the daemon take up the configuration on disk (`apply`, given
        the files what it runs must hold, says why it did not) and sees it
        run; a repair it does not run is put back, and taken up once more."""
        pending = self.__conf_repair.take_pending()
        failure = await apply(pending.held_texts if pending is not None else [])
        if failure is None:
            if pending is not None:
                pending.report_success()
            return
        if pending is None:
            logger.error(f"{unit} {unapplied}: {failure}")
            return
        if not await self.__conf_repair.put_back(
                pending, f"syslog-ng does not run the repaired configuration: {failure}"):
            return  # nothing to take up until the previous files are back
        if apply is self.__not_started:
            return  # said once: nothing can take the previous files up either
        # Another writer may have changed the files meanwhile: a daemon that
        # runs is not stopped for files it would refuse.
        if not await self.__conf_repair.syntax_valid():
            logger.info(f"Skipping {unit} restart due to syntax errors")
            return
        failure = await apply([])
        if failure is not None:
            logger.error(f"{unit} does not run with the previous configuration either: {failure}")
