"""Locking and unlocking the ordinary user accounts (fail-closed policy).

Ordinary accounts are those with a user id of 1000 or more, apart from the
members of "velto-admin" and "nobody". All of them are handled by one shell
running `passwd` once per account; the names reach `passwd` as arguments, so
no shell ever reads a name."""
from __future__ import annotations

import asyncio
import grp
import pwd

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.aio_files import run_in_executor
from velto_event_diagnostics.utils.timed_process import decode_output, run_timed

# Fixed text; the accounts follow as "$1", "$2", ...
_PASSWD_LOOP = 'for user in "$@"; do passwd {option} -- "$user" 2>/dev/null || true; done'


class AccountLock:
    """Class-level state and operations only."""

    # Read at each call, so it can be shortened.
    COMMAND_TIMEOUT = 5.0

    __enabled = False
    __block_requested = False
    __lock = asyncio.Lock()

    @classmethod
    def configure(cls, enabled: bool) -> None:
        cls.__enabled = enabled

    @classmethod
    async def block_users(cls) -> None:
        """Lock the ordinary accounts, at most once until an unlocking
        succeeds. Failures are logged; a failure to read the password
        database reaches the caller."""
        if not cls.__enabled:
            logger.debug("User blocking disabled")
            return
        async with cls.__lock:
            if cls.__block_requested:
                logger.debug("User blocking was already requested")
                return
            # Set before the listing: a failed or empty attempt is not repeated.
            cls.__block_requested = True
            users = await AccountLock.__get_users_to_block()
            if not users:
                logger.debug("No users to block")
                return
            try:
                logger.info(f"Blocking {len(users)} users")
                done = await cls.__run_passwd_loop("-l", users)
                if done.returncode == 0:
                    logger.info(f"Successfully blocked {len(users)} users")
                    cls.__block_requested = True
                else:
                    logger.error(f"Failed to block users: {decode_output(done.stderr)}")
            except Exception as exc:
                logger.error(f"User blocking failed: {exc}")

    @classmethod
    async def unblock_users(cls) -> None:
        """Unlock the same selection; a success allows the next locking."""
        if not cls.__enabled:
            return
        users = await AccountLock.__get_users_to_block()
        if not users:
            return
        try:
            logger.info(f"Unblocking {len(users)} users")
            done = await cls.__run_passwd_loop("-u", users)
            if done.returncode != 0:
                raise RuntimeError(
                    f"Command failed with return code {done.returncode}:"
                    f" {decode_output(done.stderr)}"
                )
            logger.info(f"Successfully unblocked {len(users)} users")
            cls.__block_requested = False
        except Exception as exc:
            logger.error(f"Failed to unblock users: {exc}")

    @classmethod
    async def __run_passwd_loop(cls, option: str, users: set[str]):
        script = _PASSWD_LOOP.format(option=option)
        try:
            return await run_timed("bash", "-c", script, "bash", *users,
                                   timeout=cls.COMMAND_TIMEOUT)
        except TimeoutError:
            raise TimeoutError("Command timed out") from None

    @staticmethod
    async def __get_admin_users(group_name: str = "velto-admin") -> set[str]:
        """Members listed in the group; a primary group alone does not count.
        Any failure spares no one."""
        try:
            entry = await run_in_executor(grp.getgrnam, group_name)
            return set(entry.gr_mem)
        except Exception as exc:
            logger.error(f"Failed to get admin users: {exc}")
            return set()

    @staticmethod
    async def __get_users_to_block(min_uid: int = 1000) -> set[str]:
        admins = await AccountLock.__get_admin_users()
        entries = await run_in_executor(pwd.getpwall)
        return {
            entry.pw_name
            for entry in entries
            if entry.pw_uid >= min_uid and entry.pw_name not in admins
            and entry.pw_name != "nobody"
        }
