"""Loading audit rules into the kernel through auditctl, and asking it
whether the audit daemon runs.

Nothing here writes a log record: every outcome comes back as a value."""
from __future__ import annotations

import asyncio
import os
import re
from typing import Iterable, NamedTuple

from velto_event_diagnostics.utils.timed_process import CommandTimedOut, decode_output, run_timed

# What auditctl says for a rule that the kernel already holds.
_RULE_EXISTS = "Error sending add rule data request (Rule exists)"
# The audit daemon's line of `auditctl -s`.
_PID = re.compile(r"^pid (\d+)$", re.MULTILINE)


class _Deadline:
    """One limit for several calls, each given what is left of it."""

    def __init__(self, seconds: float) -> None:
        self.__end = asyncio.get_running_loop().time() + seconds

    def remaining(self) -> float:
        return max(0.0, self.__end - asyncio.get_running_loop().time())


class AuditctlOutcome(NamedTuple):
    not_loaded: list[str]   # rules the kernel does not hold after the load
    output: str             # what auditctl wrote, both outputs in one


class RulesLoader:
    # The auditctl calls of one load (all the rules, then each alone) share
    # this limit.
    LOAD_TIMEOUT = 30.0

    __audit_ctl_bin = "/usr/sbin/auditctl"

    @classmethod
    async def load_rules_auditctl(cls, rules: Iterable[str]) -> AuditctlOutcome:
        """Load the rules with auditctl: which of them the kernel does not
        hold afterwards, and what auditctl wrote (none of them when there
        are no rules). Rules that the limit leaves untried are not loaded."""
        rules = list(rules)
        if not rules:
            return AuditctlOutcome([], "")
        deadline = _Deadline(cls.LOAD_TIMEOUT)
        status, output = await cls.__auditctl_rules(rules, deadline)
        if status == 0:
            return AuditctlOutcome([], output)
        if len(rules) == 1 or status is None:
            return AuditctlOutcome([] if _RULE_EXISTS in output else rules, output)
        # auditctl stops at the first rule that fails: those before it are
        # loaded, and a rule that someone else loaded meanwhile (auditd when
        # it starts, say) fails as one that exists. Each rule alone tells.
        not_loaded = []
        for index, rule in enumerate(rules):
            status, alone = await cls.__auditctl_rules([rule], deadline)
            if status is None:
                return AuditctlOutcome(not_loaded + rules[index:], output + alone)
            if status != 0 and _RULE_EXISTS not in alone:
                not_loaded.append(rule)
        return AuditctlOutcome(not_loaded, output)

    @classmethod
    async def __auditctl_rules(cls, rules: list[str],
                               deadline: "_Deadline") -> tuple[int | None, str]:
        """auditctl's status (None when the limit stopped it) and its two
        outputs, in the order written, for the rules (a failure to start it
        is raised).

        auditctl reads rules only from a named regular file, owned by root
        and written by no one else: a private file in memory, named through
        the descriptor auditctl inherits, so that no folder has to take it."""
        data = "\n".join(rules).encode("utf-8")
        fd = os.memfd_create("velto-audit-rules", os.MFD_CLOEXEC)
        try:
            os.fchmod(fd, 0o600)
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            done = await run_timed(cls.__audit_ctl_bin, "-R", f"/proc/self/fd/{fd}",
                                   timeout=deadline.remaining(), merge_stderr=True,
                                   pass_fds=(fd,))
        except CommandTimedOut as stop:
            said = stop.stdout.decode("utf-8", "surrogateescape")
            return None, said + f"auditctl did not finish within {cls.LOAD_TIMEOUT:g} s"
        finally:
            os.close(fd)
        return done.returncode, done.stdout.decode("utf-8", "surrogateescape")

    @classmethod
    async def audit_daemon_pid(cls) -> int:
        """The process id of the audit daemon the kernel sends its records
        to (`auditctl -s`), 0 when none; a failure to ask is raised."""
        done = await run_timed(cls.__audit_ctl_bin, "-s", timeout=cls.LOAD_TIMEOUT)
        status = _PID.search(done.stdout.decode("utf-8", "replace"))
        if done.returncode != 0 or status is None:
            said = decode_output(done.stderr).strip() or f"exit status {done.returncode}"
            raise OSError(f"auditctl -s: {said}")
        return int(status[1])
