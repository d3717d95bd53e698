"""The diagnostics loop: one logger session per cycle, the checks of a cycle
run concurrently, every failed checker reported by its class name."""
from __future__ import annotations

import asyncio

from velto_event_diagnostics.checkers import AuditProbe, Checker, SetupProbe, SyslogProbe
from velto_event_diagnostics.config import Config
from velto_event_diagnostics.logger import logger


class VeltoEventDiagnostics:
    def __init__(self, config: Config) -> None:
        self.__timeout_sec = config.check_timeout
        self.__running = False
        self.__checkers: list[Checker] = [
            AuditProbe(),
            SetupProbe(),
            SyslogProbe(config.syslog_ng),
        ]

    async def run(self, continuous: bool = True) -> None:
        """One cycle, or cycles `check_timeout` seconds apart until an
        interrupt. An error outside the checks is reported after the session
        and the cycle is tried again after the pause, in once mode too."""
        self.__running = True
        while self.__running:
            try:
                with logger.diagnostics_session():
                    await self.__run_checks()
                    if not continuous:
                        self.__running = False
                        return
                await asyncio.sleep(self.__timeout_sec)
            except KeyboardInterrupt:
                self.__running = False
                return
            except Exception as exc:
                logger.error(f"Unexpected error in diagnostics loop: {exc}")
                await asyncio.sleep(self.__timeout_sec)

    async def __run_checks(self) -> None:
        results = await asyncio.gather(*(checker.check() for checker in self.__checkers),
                                       return_exceptions=True)
        for checker, result in zip(self.__checkers, results):
            # A check that ended cancelled on its own counts as completed.
            if isinstance(result, Exception):
                logger.error(f"Diagnostic Checker {type(checker).__name__} failed: {result}")
