"""Loading audit rules into the kernel through auditctl and augenrules.

Nothing here writes a log record: every outcome comes back as a value."""
from __future__ import annotations

import asyncio
import os
import re
import stat
import tempfile
from pathlib import Path
from typing import Iterable, NamedTuple

from velto_event_diagnostics.utils.aio_files import async_read
from velto_event_diagnostics.utils.run_dir import RUN_DIR, ensure_run_dir
from velto_event_diagnostics.utils.timed_process import decode_output, run_captured

_ERROR_MARK = "There was an error"
# What auditctl says for a rule that the kernel already holds.
_RULE_EXISTS = "Error sending add rule data request (Rule exists)"
_ERROR_REPORT = re.compile(r"There was an error in line (\d+) of (.+)")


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
    # Where the rules handed to auditctl are written for it; a run killed
    # meanwhile leaves its file there, for the next run to remove.
    TEMP_DIR = RUN_DIR
    TEMP_PREFIX = "velto-audit-"
    TEMP_SUFFIX = ".rules"

    __last_load_success = True
    __audit_ctl_bin = "/usr/sbin/auditctl"
    __augenrules_bin = "/usr/sbin/augenrules"
    __merged_rules = "/etc/audit/audit.rules"

    @classmethod
    async def load_rules_auditctl(cls, rules: Iterable[str]) -> AuditctlOutcome:
        """Load the rules with auditctl: which of them the kernel does not
        hold afterwards, and what auditctl wrote (none of them when there
        are no rules)."""
        rules = list(rules)
        if not rules:
            return AuditctlOutcome([], "")
        status, output = await cls.__auditctl_rules(rules)
        if status == 0:
            return AuditctlOutcome([], output)
        if len(rules) == 1:
            return AuditctlOutcome([] if _RULE_EXISTS in output else rules, output)
        # auditctl stops at the first rule that fails: those before it are
        # loaded, and a rule that someone else loaded meanwhile (auditd when
        # it starts, say) fails as one that exists. Each rule alone tells.
        not_loaded = []
        for rule in rules:
            status, alone = await cls.__auditctl_rules([rule])
            if status != 0 and _RULE_EXISTS not in alone:
                not_loaded.append(rule)
        return AuditctlOutcome(not_loaded, output)

    @classmethod
    async def __auditctl_rules(cls, rules: list[str]) -> tuple[int, str]:
        """auditctl's status and its two outputs, in the order written, for
        the rules (a failure to start it is raised).

        auditctl reads rules only from a named file (it takes "-" for a file
        name), so they go through a private temporary file."""
        data = "\n".join(rules).encode("utf-8")
        fd, path = tempfile.mkstemp(prefix=cls.TEMP_PREFIX, suffix=cls.TEMP_SUFFIX,
                                    dir=ensure_run_dir(cls.TEMP_DIR))
        try:
            with os.fdopen(fd, "wb") as stream:
                stream.write(data)
            proc = await asyncio.create_subprocess_exec(
                cls.__audit_ctl_bin, "-R", path,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
            output, _ = await proc.communicate()
            return proc.returncode, output.decode("utf-8", "surrogateescape")
        finally:
            os.unlink(path)

    @classmethod
    def remove_leftovers(cls) -> None:
        """Removes the rules files of runs that ended before they could: this
        process's own kind (name and owner), regular files only. Call it
        while holding the run lock, so that no running load loses its file."""
        # A file that cannot be removed stays: it must not stop the run.
        try:
            names = os.listdir(cls.TEMP_DIR)
        except OSError:
            return
        for name in names:
            if not (name.startswith(cls.TEMP_PREFIX) and name.endswith(cls.TEMP_SUFFIX)):
                continue
            path = Path(cls.TEMP_DIR) / name
            try:
                info = path.lstat()
                if stat.S_ISREG(info.st_mode) and info.st_uid == os.geteuid():
                    path.unlink()
            except OSError:
                pass

    @classmethod
    async def load_rules(cls) -> AugenrulesResult:
        """Rebuild and load the rules directory; after a failed run also load
        the merged rules file directly, and judge by that alone."""
        try:
            done = await run_captured(cls.__augenrules_bin, "--load")
            errors = decode_output(done.stderr)
            if not cls.__last_load_success:
                done = await run_captured(cls.__audit_ctl_bin, "-R", cls.__merged_rules)
                errors = decode_output(done.stderr)
            message, broken_rule = await cls._parse_output(errors)
            success = _ERROR_MARK not in errors
            cls.__last_load_success = success
            return AugenrulesResult(success, message, broken_rule)
        except FileNotFoundError:
            return AugenrulesResult.from_error_message("augenrules command not found")
        except Exception as exc:
            return AugenrulesResult.from_error_message(f"Unexpected error: {exc}")

    @staticmethod
    async def _parse_output(output: str) -> tuple[str | None, str | None]:
        """(explanation, broken rule) of the first error report in `output`:
        the explanation is the line before the report, the rule is read from
        the file the report names."""
        lines = output.strip().splitlines()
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
        """The stripped line (1-based), or a note on why it cannot be had."""
        try:
            text = await async_read(file_path)
        except OSError as exc:
            return f"Cannot read file: {exc}"
        except UnicodeDecodeError as exc:
            return f"Unicode decode error: {exc}"
        lines = text.splitlines()
        if 1 <= line_number <= len(lines):
            return lines[line_number - 1].strip()
        return f"Line {line_number} not found (file has {len(lines)} lines)"
