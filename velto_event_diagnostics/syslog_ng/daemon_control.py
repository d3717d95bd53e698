"""Whether the log daemon runs after a restart: its unit active, the daemon
answering on its control socket, and running the configuration that is on
disk. A restart that systemctl reports done proves none of these by itself:
a daemon may stop right after it started, or refuse at start what its
syntax check accepted."""
from __future__ import annotations

import asyncio

from velto_event_diagnostics.managers import UnitControl
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState
from velto_event_diagnostics.utils.timed_process import run_timed

_RUNS_WHAT_IS_ON_DISK = "Configuration file matches active configuration"


class DaemonControl:
    """Class-level operations only."""

    SYSLOG_NG_CTL_PATH = "/usr/sbin/syslog-ng-ctl"
    # How long a restarted daemon may take to answer; read at each call.
    ANSWER_TIMEOUT = 10.0
    __poll_interval = 0.5

    @classmethod
    async def restart(cls, unit: str) -> str | None:
        """Restarts the unit; None once the daemon runs, else why it does
        not."""
        if not await UnitControl.restart_service(unit):
            return "systemctl restart failed"
        state = await UnitControl.get_service_state(unit)
        if state != SystemdServiceState.ACTIVE:
            return f"systemctl is-active says {state.value}"
        return await cls.runs_what_is_on_disk()

    @classmethod
    async def runs_what_is_on_disk(cls) -> str | None:
        """None when the daemon answers on its control socket that it runs
        the configuration on disk, else why not. A daemon that does not
        answer yet is asked again until ANSWER_TIMEOUT has passed."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + cls.ANSWER_TIMEOUT
        while True:
            try:
                done = await run_timed(cls.SYSLOG_NG_CTL_PATH, "config", "--verify",
                                       timeout=max(0.0, deadline - loop.time()))
            except TimeoutError:
                return "no answer on its control socket"
            except OSError as exc:
                return f"its control socket cannot be asked: {exc}"
            answer = done.stdout.decode("utf-8", "replace").strip()
            if done.returncode == 0:
                if answer == _RUNS_WHAT_IS_ON_DISK:
                    return None
                return f"it answers on its control socket: {answer or 'nothing'}"
            if loop.time() + cls.__poll_interval >= deadline:
                said = done.stderr.decode("utf-8", "replace").strip().split("\n")[0]
                return "no answer on its control socket" + (f": {said}" if said else "")
            await asyncio.sleep(cls.__poll_interval)
