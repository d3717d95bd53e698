"""The event-setup checker: the event-settings tree and the plug-in modules
that the log daemon loads."""
from __future__ import annotations

import asyncio
import importlib
from pathlib import Path
from types import ModuleType

from velto_event_diagnostics.checkers import Checker
from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.account_lock import AccountLock
from velto_event_diagnostics.utils.aio_files import async_is_dir, run_in_executor
from velto_event_diagnostics.utils.one_line_records import one_line_records

_COMMON_MODULE = "syslog_ng_mod_velto.common.mod_velto_common"
_COMMON_CLASS = "ModVeltoCommon"
_EVENTS_MODULE = "syslog_ng_mod_velto.config.mod_velto_events"
_EVENTS_CLASS = "ModVeltoEvents"
# What "Wrong event configuration." is missing.
_NO_AUDIT_EVENTS = 'No events of type "audit" are configured'


def _import_with_one_line_records(module_name: str) -> ModuleType:
    """The module, its records (and those it writes later) one line each on
    standard error, also through a handler its loading added."""
    one_line_records()
    try:
        return importlib.import_module(module_name)
    finally:
        one_line_records()


class SetupProbe(Checker):
    __settings_dir = Path("/usr/share/syslog-ng-mod-velto/")
    __event_settings_dir = __settings_dir / "event-settings"
    __required_event_groups = ["authorization", "security-logs"]
    # A path of its own, not derived from the tree's root.
    __self_diagnostics_dir = Path("/usr/share/syslog-ng-mod-velto/event-settings/self-diagnostics")

    async def check(self) -> None:
        missing = await self.__get_missing_groups()
        if missing:
            logger.critical(f"The following required event groups are missing: {missing}",
                            add_repair_msg=True)
        # Errors of the two module checks are dropped without a record.
        await asyncio.gather(self.__check_mod_velto_common(),
                             self.__check_event_configuration(),
                             return_exceptions=True)

    async def __get_missing_groups(self) -> list[str]:
        names = self.__required_event_groups
        present = await asyncio.gather(
            *(async_is_dir(self.__event_settings_dir / name) for name in names))
        return [name for name, found in zip(names, present) if not found]

    @classmethod
    async def __import_module_async(cls, module_name: str) -> ModuleType:
        return await run_in_executor(_import_with_one_line_records, module_name)

    @classmethod
    async def __import_class(cls, module_name: str, class_name: str) -> type:
        """The class from its module; a look-up failing in any way is an
        import failure."""
        module = await cls.__import_module_async(module_name)
        try:
            return getattr(module, class_name)
        except Exception:
            raise ImportError(f"{class_name} class not found in module") from None

    async def __check_mod_velto_common(self) -> None:
        try:
            await self.__import_class(_COMMON_MODULE, _COMMON_CLASS)
        except ImportError as exc:
            logger.critical(f"Failed to import {_COMMON_CLASS}: {exc}")
            await AccountLock.block_users()

    @classmethod
    async def __get_event_groups_async(cls, mod_velto_events_instance, event_type: str):
        return await run_in_executor(mod_velto_events_instance.get_event_groups, event_type)

    async def __check_event_configuration(self) -> None:
        try:
            events_class = await self.__import_class(_EVENTS_MODULE, _EVENTS_CLASS)
            events = await run_in_executor(events_class)
        except Exception as exc:
            logger.critical(exc)
            await AccountLock.block_users()
            return
        # Any false answer (None, {}, []) means no groups of that type.
        if not await self.__get_event_groups_async(events, "audit"):
            logger.critical(f"Wrong event configuration.\n{_NO_AUDIT_EVENTS}", add_repair_msg=True)
            return
        if await self.__get_event_groups_async(events, "diagnostics"):
            return
        if await async_is_dir(self.__self_diagnostics_dir):
            return
        logger.critical("Self diagnostics event configs are missing", add_repair_msg=True)
        await AccountLock.block_users()
