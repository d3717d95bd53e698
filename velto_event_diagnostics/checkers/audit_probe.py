"""The audit checker: the stack's rules file, its rule lines, and auditd."""
from __future__ import annotations

import functools
import os
import stat
from pathlib import Path

from velto_event_diagnostics.checkers.checker import Checker
from velto_event_diagnostics.logger import WARNING, logger
from velto_event_diagnostics.managers import RulesLoader, UnitControl
from velto_event_diagnostics.utils.aio_files import async_is_file, run_in_executor
from velto_event_diagnostics.utils.run_dir import RUN_DIR, ensure_run_dir
from velto_event_diagnostics.utils.timed_process import OutputTooLarge
from velto_event_diagnostics.utils.whole_file import (
    append_whole,
    made_with_mode,
    read_whole,
    write_whole,
)

_WATCH_RULES = (
    "-w /etc/velto-syslog.conf -p wa -k /etc/velto-syslog.conf",
    "-w /etc/audit/rules.d/velto-syslog.rules -p wa -k /etc/audit/rules.d/velto-syslog.rules",
    "-w /etc/syslog-ng/conf.d/mod-velto.conf -p wa -k /etc/syslog-ng/conf.d/mod-velto.conf",
    "-w /usr/share/syslog-ng-mod-velto/mod-velto.conf -p wa"
    " -k /usr/share/syslog-ng-mod-velto/mod-velto.conf",
)

_AUDIT_LOG = "/var/log/audit/audit.log"
_EVENTS = "/torvik/log/velto/events"


def _machine_rules(arch: str, unlink: str, rename: str, modify: str, openat_arch: str):
    return (
        f"-a always,exit -F arch={arch} -F path={_AUDIT_LOG} -S {unlink} -k remove_audit",
        f"-a always,exit -F arch={arch} -S {rename} -F path={_AUDIT_LOG} -F key=rename_audit",
        f"-a always,exit -F arch={arch} -F path={_EVENTS} -S {unlink} -k remove_events",
        f"-a always,exit -F arch={arch} -S {rename} -F path={_EVENTS} -F key=rename_events",
        f"-a always,exit -F arch={arch} -S {modify} -F path={_EVENTS} -F key=events_modified",
        f"-a always,exit -F arch={openat_arch} -S openat -F a3!=0 -F path={_EVENTS}"
        " -F key=events_modified",
    )


_FULL_CALLS = ("unlink,unlinkat", "rename,renameat,renameat2",
               "chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown")
# aarch64 has no unlink, rename, chmod, chown or lchown system calls.
_AT_CALLS = ("unlinkat", "renameat,renameat2", "fchmod,fchmodat,fchown,fchownat")

_PLATFORM_RULES = {
    "x86_64": _machine_rules("x86_64", *_FULL_CALLS, "b64"),
    "aarch64": _machine_rules("aarch64", *_AT_CALLS, "b64"),
    "armv7l": _machine_rules("armv7l", *_FULL_CALLS, "b32"),
}

# Missing rules are appended and loaded in table order: the watch rules
# first, then the machine's rules.
def _table_order() -> dict[str, int]:
    order = {rule: index for index, rule in enumerate(_WATCH_RULES)}
    for rules in _PLATFORM_RULES.values():
        for index, rule in enumerate(rules):
            order.setdefault(rule, len(_WATCH_RULES) + index)
    return order


_RULE_ORDER = _table_order()


def _words(line: str) -> str:
    """A rule line as auditctl sees it: words split at blanks. A tab is no
    separator here, and a comment stays a word."""
    return " ".join(word for word in line.split(" ") if word)


def _after_rules(current: bytes | None, rules: bytes) -> bytes:
    """The rules as appended after the file's lines: after a line feed when
    it holds any, so that a last line without one never runs into them."""
    return b"\n" + rules if (current or b"").strip(b"\n") else rules


# The list of rules not loaded holds a machine's rules at most.
_NOT_LOADED_LIMIT = 64 << 10
# The rules file holds the stack's rules and those of the events library.
_RULES_FILE_LIMIT = 16 << 20


class AuditProbe(Checker):
    # Rules appended to the rules file that the kernel did not take. In the
    # run-time folder, which is emptied at boot, when the rules file is
    # loaded whole.
    NOT_LOADED_FILE = RUN_DIR / "audit-rules-not-loaded"

    __platform_based_audit_rules = {arch: frozenset(rules) for arch, rules in _PLATFORM_RULES.items()}
    # Only grows: each construction adds the machine's rules.
    __audit_rules = set(_WATCH_RULES)
    __audit_rules_file = Path("/etc/audit/rules.d/velto-syslog.rules")
    __service_name = "auditd.service"

    def __init__(self) -> None:
        machine = self.machine_word()
        rules = self.__platform_based_audit_rules.get(machine)
        if rules is None:
            logger.info(f"Platform {machine} has no specific rules set")
            return
        AuditProbe.__audit_rules |= rules

    @staticmethod
    def machine_word() -> str:
        return os.uname().machine

    async def check(self) -> None:
        await self.__restore_rules_file()
        await self.__restore_rules()
        await UnitControl.check_and_restart_if_inactive(self.__service_name, self.__auditd_runs)

    @staticmethod
    async def __auditd_runs() -> bool:
        """Without a service manager: whether the kernel has an audit daemon
        to send its records to, which nothing here can start."""
        try:
            pid = await RulesLoader.audit_daemon_pid()
        except (OSError, TimeoutError, OutputTooLarge) as exc:
            logger.error(f"Cannot tell whether auditd runs: {exc}")
            return False
        if pid:
            logger.info(f"auditd runs (pid {pid})")
            return True
        logger.error("auditd does not run, and it cannot be started without the service manager")
        return False

    async def __restore_rules_file(self) -> None:
        path = self.__audit_rules_file
        if await async_is_file(path):
            return
        logger.critical(f"auditd rules file is missing: {path}")
        try:
            # 0640 whatever the umask: auditd's group reads the rules.
            await run_in_executor(made_with_mode, path, 0o640)
            logger.change(f"Audit rules file {path} was restored", WARNING)
        except OSError as exc:
            logger.error(f"Could not create audit file: {exc}")

    async def __restore_rules(self) -> None:
        path = self.__audit_rules_file
        try:
            # Lines as auditctl reads them: a line feed ends one, nothing
            # else does. A byte that does not decode stays in its line (which
            # then is no rule) and the rules around it are still found.
            data = await run_in_executor(read_whole, path, _RULES_FILE_LIMIT)
            current = set(data.decode("utf-8", "surrogateescape").split("\n")) - {""}
        except Exception as exc:
            logger.error(f"Failed to read audit rules: {exc}")
            current = set()
        try:
            present = {_words(line) for line in current}
            missing = self.__in_table_order(
                rule for rule in self.__audit_rules if _words(rule) not in present)
            # Rules of the file that an earlier load left out of the kernel:
            # tried again until a load succeeds.
            listed, stale = await run_in_executor(self.__read_not_loaded)
            not_loaded = self.__in_table_order(set(listed) - set(missing))
            if not missing and not not_loaded:
                if stale:
                    await self.__record_not_loaded([])
                return
            # Listed before the rules file changes: a run that ends before
            # the load (killed, say) never leaves rules in the file alone,
            # which no later cycle would load. The list is bookkeeping only:
            # a list that cannot be written never stops the restore.
            await self.__record_not_loaded(missing + not_loaded)
            if missing:
                text = ("\n".join(missing) + "\n").encode()
                await run_in_executor(functools.partial(
                    append_whole, path, lambda now: _after_rules(now, text),
                    prefix=f".{path.name}.velto-", suffix=".new", mode=0o640,
                    limit=_RULES_FILE_LIMIT))
            outcome = await RulesLoader.load_rules_auditctl(missing + not_loaded)
            await self.__record_not_loaded(outcome.not_loaded)
            if outcome.not_loaded:
                said = outcome.output.strip()
                logger.error("failed to restore missing auditd rules:"
                             " auditctl could not load the rules" + (f": {said}" if said else ""))
                return
            logger.change("Missing audit rules were restored", WARNING)
        except (OSError, OutputTooLarge) as exc:
            logger.error(f"failed to restore missing auditd rules: {exc}")

    def __in_table_order(self, rules) -> list[str]:
        return sorted((rule for rule in rules if rule in self.__audit_rules),
                      key=_RULE_ORDER.__getitem__)

    @classmethod
    def __read_not_loaded(cls) -> tuple[list[str], bool]:
        """The rules listed, and whether what stands in the list's place is
        no list of ours, to be replaced or removed. Only a regular file of a
        list's size is read: no link is followed and no pipe waited on, since
        a cycle must not hang on what stands there."""
        try:
            data = read_whole(cls.NOT_LOADED_FILE, _NOT_LOADED_LIMIT, follow_links=False)
        except FileNotFoundError:
            return [], False
        except OSError:
            return [], True
        return [line for line in data.decode("utf-8", "replace").split("\n") if line], False

    @classmethod
    async def __record_not_loaded(cls, rules: list[str]) -> None:
        """Lists `rules` (none: removes the list); a failure is reported and
        goes no further."""
        try:
            await run_in_executor(cls.__write_not_loaded, rules)
        except OSError as exc:
            logger.error(f"Failed to record the audit rules not loaded: {exc}")

    @classmethod
    def __write_not_loaded(cls, rules: list[str]) -> None:
        path = Path(cls.NOT_LOADED_FILE)
        # What is no regular file there (a folder, a pipe, a link) goes
        # first: a list is never written into or through it.
        try:
            info = path.lstat()
        except FileNotFoundError:
            info = None
        if info is not None and not stat.S_ISREG(info.st_mode):
            if stat.S_ISDIR(info.st_mode):
                path.rmdir()
            else:
                path.unlink()
        if rules:
            ensure_run_dir(path.parent)
            write_whole(path, "".join(f"{rule}\n" for rule in rules).encode())
        else:
            path.unlink(missing_ok=True)
