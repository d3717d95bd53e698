"""Querying, awaiting and restarting systemd units through systemctl."""
from __future__ import annotations

import asyncio
from typing import Awaitable, Callable, NamedTuple

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState
from velto_event_diagnostics.utils.timed_process import decode_output, run_timed


class UnitAnswer(NamedTuple):
    state: SystemdServiceState
    # systemctl's own words when the service manager could not be asked
    # (no systemd runs; in a chroot it ignores every command): the unit's
    # state is then not known, and nothing can be restarted through it.
    unanswered: str | None = None


def _unanswered(service_name: str, said: str) -> UnitAnswer:
    logger.warning(f"The service manager cannot be asked about {service_name}: {said}")
    return UnitAnswer(SystemdServiceState.UNKNOWN, said)


class UnitControl:
    """Class-level operations only; every failure becomes a log record and a
    failure value (false, or `UNKNOWN`)."""

    SYSTEMCTL_PATH = "/usr/bin/systemctl"
    # Read at each call, so they can be shortened.
    RESTART_TIMEOUT = 30.0
    QUERY_TIMEOUT = 10.0

    @classmethod
    async def restart_service(cls, service_name: str) -> bool:
        try:
            done = await run_timed(cls.SYSTEMCTL_PATH, "restart", service_name,
                                   timeout=cls.RESTART_TIMEOUT)
            stderr = decode_output(done.stderr)
            if done.returncode == 0:
                # A restart is a change to the system: shown whatever the
                # threshold.
                logger.change(f"Service {service_name} restarted")
                return True
            logger.error(f"Failed to restart {service_name}: {stderr.strip()}")
            return False
        except TimeoutError:
            logger.error(f"Timeout restarting {service_name}")
            return False
        except Exception as exc:
            logger.error(f"Error restarting {service_name}: {exc}")
            return False

    @classmethod
    async def get_service_state(cls, service_name: str) -> SystemdServiceState:
        return (await cls.query(service_name)).state

    @classmethod
    async def query(cls, service_name: str) -> UnitAnswer:
        """The unit's state, and whether the service manager answered at
        all: a systemctl that prints no state word, only its complaint (or
        nothing), could not ask it, and neither can one that cannot be run."""
        try:
            done = await run_timed(cls.SYSTEMCTL_PATH, "is-active", service_name,
                                   timeout=cls.QUERY_TIMEOUT)
            # The word decides, whatever the exit status.
            word = decode_output(done.stdout).strip()
            if not word:
                return _unanswered(service_name, decode_output(done.stderr).strip() or (
                    f"systemctl said nothing (exit status {done.returncode})"))
            try:
                return UnitAnswer(SystemdServiceState(word))
            except ValueError:
                logger.warning(f"Unknown systemd state '{word}' for {service_name}")
                return UnitAnswer(SystemdServiceState.UNKNOWN)
        except TimeoutError:
            logger.warning(f"Timeout checking {service_name}")
            return UnitAnswer(SystemdServiceState.UNKNOWN)
        except OSError as exc:
            # No systemctl to run (a system without systemd's package): no
            # service manager to ask either.
            return _unanswered(service_name, str(exc))
        except Exception as exc:
            logger.error(f"Error checking {service_name}: {exc}")
            return UnitAnswer(SystemdServiceState.UNKNOWN)

    @classmethod
    async def is_service_active(cls, service_name: str) -> bool:
        return await cls.get_service_state(service_name) == SystemdServiceState.ACTIVE

    @classmethod
    async def wait_for_stable_state(
        cls, service_name: str, timeout: float = 60.0, poll_interval: float = 2.0
    ) -> SystemdServiceState:
        """The first stable state read, or the last one read once `timeout`
        has passed; the limit is tested after each query."""
        loop = asyncio.get_running_loop()
        start = loop.time()
        while True:
            state = await cls.get_service_state(service_name)
            if SystemdServiceState.is_stable(state):
                return state
            if loop.time() - start >= timeout:
                logger.warning(
                    f"Timeout waiting for {service_name} to reach stable state"
                    f" (current: {state.value})"
                )
                return state
            await asyncio.sleep(poll_interval)

    @classmethod
    async def check_and_restart_if_inactive(
        cls, service_name: str,
        runs_without_manager: Callable[[], Awaitable[bool]] | None = None,
    ) -> bool:
        """True when the unit is active at the end. When the service manager
        cannot be asked, nothing is restarted: `runs_without_manager` judges
        the service by what answers."""
        try:
            answer = await cls.query(service_name)
            if answer.state == SystemdServiceState.ACTIVE:
                return True
            if answer.unanswered is not None:
                if runs_without_manager is None:
                    return False
                return await runs_without_manager()
            logger.debug(f"Service {service_name} inactive, restarting...")
            if not await cls.restart_service(service_name):
                return False
            if await cls.is_service_active(service_name):
                return True
            logger.warning(f"Service {service_name} restarted but still inactive")
            return False
        except Exception as exc:
            logger.error(f"Error in check_and_restart for {service_name}: {exc}")
            return False
