"""Whether the log daemon runs a configuration: the daemon answering on its
control socket, running the configuration that is on disk, and taking in
the files a repair took in. A restart that systemctl reports done proves
none of these by itself: a daemon may stop right after it started, or
refuse at start what its syntax check accepted; and the daemon's own check
of its configuration compares the main file only, not the files it
includes. So what it runs, as it read it, is compared with what it reads
out of the files on disk, whose files it names as it reads them: as they
were when it was to take them up, or as they are now (another writer may
change them in between, before or after the daemon read them)."""
from __future__ import annotations

import asyncio

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.managers import UnitControl
from velto_event_diagnostics.syslog_ng.read_out import READ_OUT_LIMIT, ReadOut, Refused, read_out
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState
from velto_event_diagnostics.utils.timed_process import OutputTooLarge, run_timed

_RUNS_WHAT_IS_ON_DISK = "Configuration file matches active configuration"
# Why a call gave no outcome when the limit cut it.
_CUT_BY_LIMIT = "no answer on its control socket"


def _same_text(running: str, reading: ReadOut) -> bool:
    # The control socket's answer ends in a line feed of its own.
    return running.rstrip("\n") == reading.written.rstrip("\n")


def _runs(running: str, reading: ReadOut, held: list[str]) -> bool:
    """Whether `running` is `reading`, which takes in each file of `held`."""
    return _same_text(running, reading) and all(reading.reads(path) for path in held)


class DaemonControl:
    """Class-level operations only."""

    SYSLOG_NG_CTL_PATH = "/usr/sbin/syslog-ng-ctl"
    SYSLOG_NG_PATH = "/usr/sbin/syslog-ng"
    MAIN_CONFIG = "/etc/syslog-ng/syslog-ng.conf"
    # How long the daemon may take to read the configuration on disk out.
    READ_OUT_TIMEOUT = 30.0
    # How long a restarted daemon may take to answer; read at each call.
    ANSWER_TIMEOUT = 10.0
    __poll_interval = 0.5

    @classmethod
    async def restart(cls, unit: str, held: list[str] = ()) -> str | None:
        """Restarts the unit; None once the daemon runs the configuration
        on disk with the files `held` in it, else why it does not."""
        taken_up = await cls.__reading(held)
        if not await UnitControl.restart_service(unit):
            return "systemctl restart failed"
        state = await UnitControl.get_service_state(unit)
        if state != SystemdServiceState.ACTIVE:
            return f"systemctl is-active says {state.value}"
        return await cls.runs_what_is_on_disk(held, taken_up)

    @classmethod
    async def reload(cls, held: list[str] = ()) -> str | None:
        """Has the daemon read its configuration anew through its control
        socket (where no service manager can restart it); None once it runs
        the configuration on disk with the files `held` in it, else why not.
        A daemon that cannot take the new configuration keeps the one it
        runs."""
        taken_up = await cls.__reading(held)
        done, why = await cls.__ctl("reload")
        if done is None:
            return why
        if done.returncode != 0:
            return f"syslog-ng-ctl reload failed: {cls.__first_line(done) or 'it said nothing'}"
        # As a restart, a change to the system: shown whatever the threshold.
        logger.change("Syslog-ng read its configuration anew (syslog-ng-ctl reload)")
        return await cls.runs_what_is_on_disk(held, taken_up)

    @classmethod
    async def answers(cls) -> str | None:
        """None when the daemon answers on its control socket, else why not."""
        done, why = await cls.__ctl("stats")
        if done is None:
            return why
        if done.returncode != 0:
            said = cls.__first_line(done)
            return "no answer on its control socket" + (f": {said}" if said else "")
        return None

    @classmethod
    async def runs_what_is_on_disk(cls, held: list[str] = (),
                                   taken_up: ReadOut | None = None) -> str | None:
        """None when the daemon answers on its control socket that it runs
        the main configuration on disk, and what it runs takes in each file
        of `held`: it is the daemon's reading of the files now, or
        `taken_up`, its reading of them when it was to take them up; else
        why not. A daemon that does not answer yet is asked again until
        ANSWER_TIMEOUT has passed."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + cls.ANSWER_TIMEOUT
        said = ""
        while True:
            done, why = await cls.__ctl("config", "--verify",
                                        timeout=max(0.0, deadline - loop.time()))
            if done is None:
                # A try cut by the limit says less than the refusal before it;
                # any other reason (the program gone, too much output) is its own.
                return f"{_CUT_BY_LIMIT}: {said}" if said and why == _CUT_BY_LIMIT else why
            answer = done.stdout.decode("utf-8", "replace").strip()
            if done.returncode == 0:
                if answer != _RUNS_WHAT_IS_ON_DISK:
                    return f"it answers on its control socket: {answer or 'nothing'}"
                return await cls.__holds(held, max(0.0, deadline - loop.time()), taken_up)
            said = cls.__first_line(done)
            if loop.time() + cls.__poll_interval >= deadline:
                return "no answer on its control socket" + (f": {said}" if said else "")
            await asyncio.sleep(cls.__poll_interval)

    @classmethod
    async def __reading(cls, held: list[str]) -> ReadOut | None:
        """The daemon's reading of the files on disk, where what it runs is
        to take in `held`; None when it has none to give."""
        if not held:
            return None
        try:
            return await read_out(cls.SYSLOG_NG_PATH, cls.MAIN_CONFIG, cls.READ_OUT_TIMEOUT)
        except (Refused, OSError):
            return None

    @classmethod
    async def __holds(cls, held: list[str], timeout: float,
                      taken_up: ReadOut | None) -> str | None:
        """None when the configuration the daemon runs, as it read it, is
        `taken_up` or the one it reads out of the files on disk now, and it
        reads each file of `held` on the way."""
        if not held:
            return None
        done, why = await cls.__ctl("config", "--preprocessed", timeout=timeout,
                                    limit=READ_OUT_LIMIT)
        if done is None:
            return why
        if done.returncode != 0:
            said = cls.__first_line(done)
            return "no answer on its control socket" + (f": {said}" if said else "")
        running = done.stdout.decode("latin-1")
        if taken_up is not None and _runs(running, taken_up, held):
            return None
        try:
            on_disk = await read_out(cls.SYSLOG_NG_PATH, cls.MAIN_CONFIG, cls.READ_OUT_TIMEOUT)
        except Refused as exc:
            return f"it cannot read {cls.MAIN_CONFIG} as it is now: {exc}"
        except OSError as exc:
            return f"{cls.MAIN_CONFIG} cannot be read out: {exc}"
        if not _same_text(running, on_disk):
            return f"the configuration it runs is not {cls.MAIN_CONFIG} as it reads it now"
        for path in held:
            if not on_disk.reads(path):
                return f"the configuration it runs does not take in {path}"
        return None

    @classmethod
    async def __ctl(cls, *args: str, timeout: float | None = None, limit: int | None = None):
        """(syslog-ng-ctl's outcome, None), or (None, why it gave none)."""
        options = {} if limit is None else {"output_limit": limit}
        try:
            done = await run_timed(cls.SYSLOG_NG_CTL_PATH, *args,
                                   timeout=cls.ANSWER_TIMEOUT if timeout is None else timeout,
                                   **options)
        except TimeoutError:
            return None, _CUT_BY_LIMIT
        except OutputTooLarge as exc:
            return None, f"its control socket cannot be asked: {exc}"
        except OSError as exc:
            return None, f"its control socket cannot be asked: {exc}"
        return done, None

    @staticmethod
    def __first_line(done) -> str:
        """What syslog-ng-ctl said: its complaint, or else the daemon's
        answer (a refused reload is told on standard output)."""
        for said in (done.stderr, done.stdout):
            text = said.decode("utf-8", "replace").strip()
            if text:
                return text.split("\n")[0]
        return ""
