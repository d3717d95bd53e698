"""The package checker: the distribution packages that event logging needs.

Not run by the diagnostics loop; it needs the package manager's library."""
from __future__ import annotations

import asyncio
import enum
import threading

import apt

from velto_event_diagnostics.checkers import Checker
from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.account_lock import AccountLock
from velto_event_diagnostics.utils.aio_files import run_in_executor


class Packages(enum.IntFlag):
    NONE = 0
    SYSLOG_NG = 1
    SYSLOG_NG_MOD_VELTO = 2
    AUDITD = 4
    ALL_REQUIRED = SYSLOG_NG | SYSLOG_NG_MOD_VELTO | AUDITD


class PackageProbe(Checker):
    """Class-level operations only."""

    __required_packages = {
        "syslog-ng": Packages.SYSLOG_NG,
        "syslog-ng-mod-velto": Packages.SYSLOG_NG_MOD_VELTO,
        "auditd": Packages.AUDITD,
    }
    # The package library promises no concurrent reads of one cache.
    __cache_lock = threading.Lock()

    @classmethod
    async def check(cls) -> None:
        packages = Packages.NONE
        cache = await cls.__get_package_cache()
        results = await asyncio.gather(
            *(cls.__check_package(cache, name) for name in cls.__required_packages))
        for name, installed, is_broken in results:
            if not installed:
                logger.critical(f"{name} package is not installed")
            elif is_broken:
                logger.critical(f"{name} package is broken")
            else:
                packages |= cls.__required_packages[name]
        if packages != Packages.ALL_REQUIRED:
            await AccountLock.block_users()

    @classmethod
    async def __get_package_cache(cls) -> apt.Cache:
        return await run_in_executor(apt.Cache)

    @classmethod
    async def __check_package(cls, cache: apt.Cache, name: str) -> tuple[str, bool, bool]:
        def inspect() -> tuple[str, bool, bool]:
            with cls.__cache_lock:
                # Indexing an unknown name raises; test membership first.
                if name not in cache:
                    return name, False, False
                package = cache[name]
                return name, package.installed is not None, package.is_now_broken

        return await run_in_executor(inspect)
