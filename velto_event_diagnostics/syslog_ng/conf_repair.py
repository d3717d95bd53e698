"""Keeps syslog-ng's configuration in the shape the log plug-ins need: the
conf.d fragment includes the package configuration, the main configuration
declares the components that configuration uses, and the daemon accepts the
result. Repairs only ever append, and a repaired file is written whole (a new
file renamed over it) only once the daemon has accepted the configuration
with the repair."""
from __future__ import annotations

import asyncio
import functools
import locale
import os
import re
from pathlib import Path

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.config_text import declared_headers
from velto_event_diagnostics.utils.aio_files import async_is_file, run_in_executor
from velto_event_diagnostics.utils.timed_process import run_timed
from velto_event_diagnostics.utils.whole_file import append_whole, replace_with, staged_beside

# The repaired main configuration waits for the daemon's verdict beside the
# main configuration, so that relative includes resolve as they do for it;
# the repaired fragment is written beside the fragment. Hidden and without
# ".conf", so that no include pattern takes either in.
_CANDIDATE_PREFIX = ".syslog-ng.conf.velto-"
_FRAGMENT_PREFIX = ".mod-velto.conf.velto-"
_CANDIDATE_SUFFIX = ".candidate"
_TIME_STAMP = re.compile(r"\[[^\]]*\] ")


def _on_own_line(current_text: str, addition: str) -> str:
    """`addition`, after a line feed when the text it follows lacks one."""
    if current_text and not current_text.endswith("\n"):
        return "\n" + addition
    return addition


def _read_text(path: str) -> str:
    """The file's text in the system's default encoding, as a file opened
    as text reads, with its line ends as they are."""
    return Path(path).read_bytes().decode(locale.getpreferredencoding(False))


def _encoded(text: str) -> bytes:
    return text.encode(locale.getpreferredencoding(False))


def _problem_line(errors: str) -> str:
    """The line of the daemon's complaint that names the problem: its first
    error, not the warnings before it."""
    lines = [_TIME_STAMP.sub("", line, count=1).strip() for line in errors.splitlines()]
    lines = [line for line in lines if line]
    for wanted in (lambda line: line.startswith("Error"),
                   lambda line: not line.startswith("WARNING")):
        for line in lines:
            if wanted(line):
                return line
    return lines[0] if lines else "Unknown syntax error"


class SyslogNgConfRepair:
    SYNTAX_CHECK_TIMEOUT = 30.0

    __config_dir = "/etc/syslog-ng/conf.d/"
    __velto_dir = "/usr/share/syslog-ng-mod-velto/"
    __velto_main_config = os.path.join(__velto_dir, "mod-velto.conf")
    __velto_conf_d = os.path.join(__config_dir, "mod-velto.conf")
    __main_config = "/etc/syslog-ng/syslog-ng.conf"
    __syslog_ng_bin = "/usr/sbin/syslog-ng"
    __required_config_components = {
        "source s_src": frozenset({"system()", "internal()"}),
        "filter f_syslog3": frozenset({"not facility(auth, authpriv, mail)", "not filter(f_dbg)"}),
        "filter f_dbg": frozenset({"level(debug)"}),
        "filter f_kern": frozenset({"facility(kern)", "not filter(f_dbg)"}),
        "filter f_auth": frozenset({"facility(auth, authpriv)", "not filter(f_dbg)",
                                    "not filter(f_audit)"}),
        "filter f_audit": frozenset({'program("audit")'}),
    }

    async def validate_and_fix(self) -> tuple[bool, bool]:
        """(syntax_valid, needs_restart): whether syslog-ng accepts the
        configuration as repaired, and whether this call changed it."""
        await run_in_executor(self.remove_leftover_candidates)
        file_result, include_result = await asyncio.gather(
            self.__check_and_fix_file_existence(),
            self.__check_and_fix_include_directive(),
            return_exceptions=True)
        needs_restart = self.__check_result(file_result, "File check failed: ")
        needs_restart |= self.__check_result(include_result, "Include check failed: ")
        if await self.__check_and_fix_config_components():
            needs_restart = True
        syntax_valid = await self.__check_syntax()
        return syntax_valid, needs_restart

    @staticmethod
    def __check_result(result, failure_prefix: str) -> bool:
        if isinstance(result, Exception):
            logger.error(f"{failure_prefix}{result}")
            return False
        if isinstance(result, BaseException):
            raise result
        return result

    # -- package configuration and conf.d fragment ---------------------------

    @property
    def __include_directive(self) -> str:
        return f'@include "{self.__velto_main_config}"'

    async def __check_and_fix_file_existence(self) -> bool:
        # The package configuration belongs to the plug-in package: it is
        # reported, never restored here.
        try:
            if not await async_is_file(self.__velto_main_config):
                logger.critical(f"Main configuration file missing: {self.__velto_main_config}",
                                add_repair_msg=True)
        except Exception as exc:
            logger.error(f"Error checking file existence: {exc}")
        return False

    async def __check_and_fix_include_directive(self) -> bool:
        text = ""
        try:
            if await async_is_file(self.__velto_conf_d):
                text = await run_in_executor(_read_text, self.__velto_conf_d)
                if self.__include_directive in text:
                    return False
        except Exception as exc:
            logger.error(f"Failed to check include directive: {exc}")
            return False
        return await self.__add_include_directive(text)

    async def __add_include_directive(self, current_text: str) -> bool:
        """Writes the fragment with the directive once the daemon accepts
        the main configuration with the package configuration included once
        more (it refuses it when the package configuration is included
        elsewhere already); the fragment keeps its content otherwise."""
        directive = self.__include_directive
        try:
            main_text = await run_in_executor(_read_text, self.__main_config)
            refusal = await self.__verdict(main_text + _on_own_line(main_text, directive + "\n"))
            if refusal is None:
                await run_in_executor(
                    functools.partial(append_whole, self.__velto_conf_d,
                                      _encoded(_on_own_line(current_text, directive + "\n")),
                                      prefix=_FRAGMENT_PREFIX, suffix=_CANDIDATE_SUFFIX,
                                      limit=16 << 20))
        except Exception as exc:
            logger.error(f"Failed to write include directive: {exc}")
            return False
        if refusal is not None:
            logger.error(f"Failed to write include directive: syslog-ng refuses {directive}:"
                         f" {refusal}")
            return False
        logger.info(f"Successfully wrote include directive to {self.__velto_conf_d}")
        return True

    # -- required components of the main configuration -----------------------

    async def __check_and_fix_config_components(self) -> bool:
        try:
            text = await run_in_executor(_read_text, self.__main_config)
            declared = await run_in_executor(declared_headers, text)
        except Exception as exc:
            logger.error(f"Failed to check config components: {exc}")
            return False
        missing = [header for header in self.__required_config_components
                   if header not in declared]
        if not missing:
            return False
        return await self.__add_missing_components(missing, text)

    async def __add_missing_components(self, missing_components, current_text: str = "") -> bool:
        """Appends the components, once the daemon has accepted the text
        with them; the file keeps its content otherwise."""
        logger.info("Adding missing syslog-ng components")
        try:
            content = await run_in_executor(self.__generate_missing_components_content,
                                            missing_components)
            refusal = await self.__verdict(current_text + _on_own_line(current_text, content),
                                           replacing=current_text)
        except Exception as exc:
            logger.error(f"Failed to restore components: {exc}")
            return False
        if refusal is not None:
            logger.error(f"Failed to restore components: syslog-ng refuses"
                         f" {', '.join(missing_components)}: {refusal}")
            return False
        logger.info("Successfully restored required syslog-ng components")
        return True

    async def __verdict(self, text: str, replacing: str | None = None) -> str | None:
        """The daemon's verdict on `text` as the main configuration: None
        when it accepts it, else the line that names what it refuses. With
        `replacing` (the text `text` was made from), an accepted text
        replaces the main configuration."""
        candidate = await run_in_executor(self.__stage_candidate, _encoded(text))
        try:
            refusal = await self.__refusal(candidate)
            if refusal is None and replacing is not None:
                await run_in_executor(self.__install, candidate, replacing)
        finally:
            candidate.unlink(missing_ok=True)
        return refusal

    def __stage_candidate(self, data: bytes) -> Path:
        return staged_beside(self.__main_config, data, prefix=_CANDIDATE_PREFIX,
                             suffix=_CANDIDATE_SUFFIX, like=self.__main_config)

    def __install(self, candidate: Path, replacing: str) -> None:
        """The accepted candidate takes the place of the main configuration
        (of the file it links to, when it is a symbolic link), unless that
        no longer holds `replacing`: an edit made while the daemon checked
        the candidate is kept, and the next cycle repairs the edited text."""
        target = os.path.realpath(self.__main_config)
        if _read_text(target) != replacing:
            raise RuntimeError(f"{self.__main_config} changed while syslog-ng checked the"
                               " repair; it is left as it is now")
        if os.path.dirname(target) != os.path.dirname(candidate):
            candidate = staged_beside(target, candidate.read_bytes(), prefix=_CANDIDATE_PREFIX,
                                      suffix=_CANDIDATE_SUFFIX, like=target)
        replace_with(target, candidate)

    async def __refusal(self, candidate: Path) -> str | None:
        """None when the daemon accepts the configuration at `candidate`,
        else the line that names what it refuses (the main configuration
        named in it, not the candidate)."""
        try:
            status, _, stderr = await run_timed(
                self.__syslog_ng_bin, "-s", f"--cfgfile={candidate}",
                timeout=self.SYNTAX_CHECK_TIMEOUT)
        except TimeoutError:
            return "its syntax check timed out"
        if status == 0:
            return None
        errors = stderr.decode("utf-8", "replace").replace(str(candidate), self.__main_config)
        return _problem_line(errors)

    @classmethod
    def remove_leftover_candidates(cls) -> None:
        """Removes the candidates of runs that were killed before they could;
        the run lock keeps any other run from repairing meanwhile."""
        for folder, prefix in ((os.path.dirname(cls.__main_config), _CANDIDATE_PREFIX),
                               (os.path.dirname(cls.__velto_conf_d), _FRAGMENT_PREFIX)):
            try:
                names = os.listdir(folder)
            except OSError:
                continue
            for name in names:
                if name.startswith(prefix) and name.endswith(_CANDIDATE_SUFFIX):
                    try:
                        os.unlink(os.path.join(folder, name))
                    except OSError:
                        pass

    def __generate_missing_components_content(self, missing_components) -> str:
        lines = []
        for header in missing_components:
            joiner = " and " if header.startswith("filter") else "; "
            body = joiner.join(sorted(self.__required_config_components[header]))
            lines.append(f"{header} {{ {body}; }};")
        return "\n".join(lines) + "\n"

    # -- the daemon's own verdict ---------------------------------------------

    @classmethod
    async def __check_syntax(cls) -> bool:
        try:
            # Killed with its group on a time-out or a cancellation: a SIGINT
            # must leave no check running.
            status, _, stderr = await run_timed(
                cls.__syslog_ng_bin, "-s", timeout=cls.SYNTAX_CHECK_TIMEOUT)
        except TimeoutError:
            logger.error("Syntax check timed out")
            return False
        except Exception as exc:
            logger.error(f"Failed to perform syntax check: {exc}")
            return False
        try:
            errors = stderr.decode("utf-8")
        except UnicodeDecodeError as exc:
            logger.error(f"Failed to perform syntax check: {exc}")
            return False
        if status == 0:
            return True
        lines = errors.splitlines()
        logger.critical("Syntax error in syslog-ng:\n" + (lines[0] if lines else "Unknown syntax error"))
        return False
