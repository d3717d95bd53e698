"""Keeps syslog-ng's configuration in the shape the log plug-ins need: the
conf.d fragment includes the package configuration, the main configuration
declares the components that configuration uses, and the daemon accepts the
result. Repairs only ever append."""
from __future__ import annotations

import asyncio
import os

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.config_text import declared_headers, normalize
from velto_event_diagnostics.utils.aio_files import (
    async_append,
    async_is_file,
    async_read,
    run_in_executor,
)
from velto_event_diagnostics.utils.timed_process import run_timed


def _on_own_line(current_text: str, addition: str) -> str:
    """`addition`, after a line feed when the text it follows lacks one."""
    if current_text and not current_text.endswith("\n"):
        return "\n" + addition
    return addition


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
                text = await async_read(self.__velto_conf_d)
                if self.__include_directive in text:
                    return False
        except Exception as exc:
            logger.error(f"Failed to check include directive: {exc}")
            return False
        return await self.__add_include_directive(text)

    async def __add_include_directive(self, current_text: str = "") -> bool:
        try:
            await async_append(self.__velto_conf_d,
                               _on_own_line(current_text, self.__include_directive + "\n"))
        except Exception as exc:
            logger.error(f"Failed to write include directive: {exc}")
            return False
        logger.info(f"Successfully wrote include directive to {self.__velto_conf_d}")
        return True

    # -- required components of the main configuration -----------------------

    async def __check_and_fix_config_components(self) -> bool:
        try:
            text = await async_read(self.__main_config)
            normalized = await run_in_executor(normalize, text)
        except Exception as exc:
            logger.error(f"Failed to check config components: {exc}")
            return False
        declared = declared_headers(normalized)
        missing = [header for header in self.__required_config_components
                   if header not in declared]
        if not missing:
            return False
        return await self.__add_missing_components(missing, text)

    async def __add_missing_components(self, missing_components, current_text: str = "") -> bool:
        logger.info("Adding missing syslog-ng components")
        try:
            content = await run_in_executor(self.__generate_missing_components_content,
                                            missing_components)
            await async_append(self.__main_config, _on_own_line(current_text, content))
        except Exception as exc:
            logger.error(f"Failed to restore components: {exc}")
            return False
        logger.info("Successfully restored required syslog-ng components")
        return True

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
                cls.__syslog_ng_bin, "-s", timeout=cls.SYNTAX_CHECK_TIMEOUT, kill_on_cancel=True)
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
