"""Loading audit rules into the kernel through auditctl and augenrules.

Nothing here writes a log record: every outcome comes back as a value."""
from __future__ import annotations

import asyncio
import os
import re
from typing import Iterable, NamedTuple

from velto_event_diagnostics.utils.aio_files import run_in_executor
from velto_event_diagnostics.utils.timed_process import CommandTimedOut, decode_output, run_timed
from velto_event_diagnostics.utils.whole_file import read_whole

_ERROR_MARK = "There was an error"
# What auditctl says for a rule that the kernel already holds.
_RULE_EXISTS = "Error sending add rule data request (Rule exists)"
_ERROR_REPORT = re.compile(r"There was an error in line (\d+) of (.+)")
# The merged rules of a machine stay far below this.
_RULES_FILE_LIMIT = 16 << 20


class _Deadline:
    """One limit for several calls, each given what is left of it."""

    def __init__(self, seconds: float) -> None:
        self.__end = asyncio.get_running_loop().time() + seconds

    def remaining(self) -> float:
        return max(0.0, self.__end - asyncio.get_running_loop().time())


class AugenrulesResult:
    def __init__(self, success: bool, error_message: str | None = None,
                 broken_rule: str | None = None) -> None:
        self.__success = success
        self.__error_message = error_message
        self.__broken_rule = broken_rule

    @property
    def success(self) -> bool:
        return self.__success

    @property
    def error_message(self) -> str | None:
        return self.__error_message

    @property
    def error_object(self) -> str | None:
        """The broken rule's text, or why it could not be read."""
        return self.__broken_rule

    @classmethod
    def from_error_message(cls, msg: str) -> AugenrulesResult:
        return cls(False, msg)


class AuditctlOutcome(NamedTuple):
    not_loaded: list[str]   # rules the kernel does not hold after the load
    output: str             # what auditctl wrote, both outputs in one


class RulesLoader:
    # The auditctl calls of one load (all the rules, then each alone) share
    # this limit; augenrules and the load of the merged file share the other.
    LOAD_TIMEOUT = 30.0
    AUGENRULES_TIMEOUT = 60.0

    __last_load_success = True
    __audit_ctl_bin = "/usr/sbin/auditctl"
    __augenrules_bin = "/usr/sbin/augenrules"
    __merged_rules = "/etc/audit/audit.rules"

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
    async def load_rules(cls) -> AugenrulesResult:
        """Rebuild and load the rules directory; after a failed run also load
        the merged rules file directly, and judge by that alone."""
        try:
            deadline = _Deadline(cls.AUGENRULES_TIMEOUT)
            done = await run_timed(cls.__augenrules_bin, "--load", timeout=deadline.remaining())
            errors = decode_output(done.stderr)
            if not cls.__last_load_success:
                done = await run_timed(cls.__audit_ctl_bin, "-R", cls.__merged_rules,
                                       timeout=deadline.remaining())
                errors = decode_output(done.stderr)
            message, broken_rule = await cls._parse_output(errors)
            success = _ERROR_MARK not in errors
            cls.__last_load_success = success
            return AugenrulesResult(success, message, broken_rule)
        except FileNotFoundError:
            return AugenrulesResult.from_error_message("augenrules command not found")
        except CommandTimedOut:
            return AugenrulesResult.from_error_message(
                f"augenrules did not finish within {cls.AUGENRULES_TIMEOUT:g} s")
        except Exception as exc:
            return AugenrulesResult.from_error_message(f"Unexpected error: {exc}")

    @staticmethod
    async def _parse_output(output: str) -> tuple[str | None, str | None]:
        """(explanation, broken rule) of the first error report in `output`:
        the explanation is the line before the report, the rule is read from
        the file the report names."""
        # Lines as auditctl writes them: a line feed ends one, nothing else.
        lines = output.strip().split("\n")
        for index, line in enumerate(lines):
            report = line.strip()
            match = _ERROR_REPORT.search(report)
            if match is None:
                continue
            message = None
            if index > 0:
                previous = lines[index - 1].strip()
                if previous and previous != report:
                    message = previous
            line_number, file_path = int(match.group(1)), match.group(2)
            broken_rule = None
            if file_path and line_number != 0:
                broken_rule = await RulesLoader.__read_file_line(file_path, line_number)
            return message, broken_rule
        return None, None

    @staticmethod
    async def __read_file_line(file_path: str, line_number: int) -> str:
        """The stripped line (1-based), or a note on why it cannot be had.
        The file is the one auditctl names: lines as auditctl reads them, and
        only a regular file of a rules file's size is read."""
        try:
            data = await run_in_executor(read_whole, file_path, _RULES_FILE_LIMIT)
            lines = data.decode("utf-8").split("\n")
        except OSError as exc:
            return f"Cannot read file: {exc}"
        except UnicodeDecodeError as exc:
            return f"Unicode decode error: {exc}"
        if lines[-1] == "":
            lines.pop()
        if 1 <= line_number <= len(lines):
            return lines[line_number - 1].strip()
        return f"Line {line_number} not found (file has {len(lines)} lines)"
