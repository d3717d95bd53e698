"""Locking and unlocking the ordinary user accounts (fail-closed policy).

Ordinary accounts are those with a user id of 1000 or more, apart from the
members of "velto-admin" and "nobody". All of them are handled by one shell
running `passwd` once per account; the names reach `passwd` as arguments, so
no shell ever reads a name. Each `passwd` has a time limit of its own: one
account that hangs holds up the others only for that limit, and the rest are
still locked. The shell reports each account on a line of its own, by its
place among the arguments: the place, a blank, the exit status of its
`passwd` (137 when the limit killed it). Names never come back through the
output, so no name (one holding a line break of any kind, say) can pass for
another account's report.

The names go to the shell in batches that fit the system's limit on the
arguments of a program: any number of accounts, however long their names,
are each tried. A name longer than one argument may be (128 KiB) can reach
no program, and is named as one that could not be tried.
"""
from __future__ import annotations

import asyncio
import grp
import os
import pwd
import re
import subprocess
import warnings
from typing import Iterator, NamedTuple

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.aio_files import run_in_executor
from velto_event_diagnostics.utils.timed_process import (
    OUTPUT_LIMIT,
    CommandTimedOut,
    decode_output,
    run_timed,
)

# Fixed text; the limit in seconds is "$1", the accounts follow as "$2", ...
# `timeout` kills the whole process group of a `passwd` that outlives the
# limit; the braces keep the shell's notice of that kill off its output.
_PASSWD_LOOP = (
    'limit=$1; shift; place=0; for user in "$@"; do '
    '{{ timeout -s KILL "$limit" passwd {option} -- "$user" >/dev/null 2>&1; status=$?; }} '
    '2>/dev/null; printf "%d %d\\n" "$place" "$status"; place=$((place + 1)); '
    'done'
)
_REPORT = re.compile(rb"(\d+) (\d+)")
# The longest report line: a place and a status of up to ten digits each.
_REPORT_SIZE = 22
_KILLED_STATUS = "137"
# The longest argument the kernel passes to a program, its NUL included.
_ARGUMENT_LIMIT = 32 * 4096
# Room left in the argument space for what the shell adds on its way.
_ARGUMENT_SLACK = 16 << 10
# A name longer than this is shown by its start and its length.
_SHOWN_NAME = 256
# The C library's reader of the account databases, where Python has no
# module for the shadow one.
_GETENT = "/usr/bin/getent"
_GETENT_TIMEOUT = 30.0


class _LoopOutcome(NamedTuple):
    done: set[str]           # accounts passwd changed
    hung: set[str]           # accounts whose passwd was killed at its limit
    not_done: set[str]       # the others passwd refused, or that the run never reached
    timed_out: bool          # the shell as a whole outlived its limit
    complaint: str | None    # what the shell said when it failed as a whole
    returncode: int | None
    untried: set[str] = set()  # names too long to reach any program
    # passwd said done, but the hash authentication reads, in the passwd
    # file, is not locked
    open_in_passwd: set[str] = set()
    locked_in_passwd: set[str] = set()  # locked in the passwd file (no shadow line)


def _argument_size(text: str) -> int:
    """What an argument takes of the argument space: its bytes, its NUL and
    its pointer."""
    return len(os.fsencode(text)) + 1 + 8


def _batches(names: list[str], fixed: int) -> Iterator[list[str]]:
    """`names` in runs whose arguments fit the system's limit, beside the
    environment and `fixed` bytes of other arguments."""
    budget = os.sysconf("SC_ARG_MAX") - fixed - _ARGUMENT_SLACK - sum(
        _argument_size(f"{key}={value}") for key, value in os.environb.items()
        if isinstance(key, bytes) and isinstance(value, bytes))
    batch, size = [], 0
    for name in names:
        cost = _argument_size(name)
        if batch and size + cost > budget:
            yield batch
            batch, size = [], 0
        batch.append(name)
        size += cost
    if batch:
        yield batch


class _Read(NamedTuple):
    """What authentication reads for an account: the hash a password is
    checked against (None: none at all), and whether it stands in the
    passwd file (else in the shadow file); and whether the shadow database
    has an entry for it, which passwd locks then rather than the passwd
    file's field (True where the database cannot be read)."""
    hash: str | None
    in_passwd: bool
    shadow_entry: bool = True


def _shadow_hashes() -> dict[str, str] | None:
    """Each account's hash as the system's shadow database has it (the
    first entry of a name counts, as for a look-up by name); None where it
    cannot be read. Without the `spwd` module, the C library's own reader
    answers (getent), never a program's exit status."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            import spwd
        entries = [(entry.sp_namp, entry.sp_pwdp) for entry in spwd.getspall()]
    except ImportError:
        entries = _shadow_by_getent()
    except OSError:
        return None
    if not entries:
        # An unreadable database enumerates as an empty one.
        return None
    hashes: dict[str, str] = {}
    for name, hashed in entries:
        hashes.setdefault(name, hashed)
    return hashes


def _shadow_by_getent() -> list[tuple[str, str]]:
    try:
        done = subprocess.run([_GETENT, "shadow"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=_GETENT_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired):
        return []
    if done.returncode != 0:
        return []
    entries = []
    for line in done.stdout.split(b"\n"):
        fields = os.fsdecode(line).split(":")
        if len(fields) >= 2:
            entries.append((fields[0], fields[1]))
    return entries


def _what_authentication_reads() -> dict[str, _Read]:
    """Per account, what the system's password check (PAM's unix module)
    reads: the passwd file's field unless it is "x" (or "##" and the name),
    which sends it to the shadow file. An account whose shadow hash is
    needed but cannot be read is left out."""
    shadow = _shadow_hashes()
    read: dict[str, _Read] = {}
    for entry in pwd.getpwall():
        name, field = entry.pw_name, entry.pw_passwd
        if name in read:
            continue
        if field not in ("x", f"##{name}"):
            read[name] = _Read(field, True, shadow is None or name in shadow)
        elif shadow is not None:
            read[name] = _Read(shadow.get(name), False)
    return read


def _refuses_every_password(read: _Read) -> bool:
    """No password passes: no hash to check, or one locked ("!") or
    disabled ("*")."""
    return read.hash is None or read.hash.startswith(("!", "*"))


async def _run_passwd_loop(option: str, users: set[str], timeout: float) -> _LoopOutcome:
    """Every account tried, batch after batch; the outcomes of the batches
    together. An account counts as done when passwd said so and what
    authentication reads shows it so: every password refused after "-l",
    a hash to check after "-u"."""
    outcome = await _run_passwd_batches(option, users, timeout)
    read = await run_in_executor(_what_authentication_reads)
    locking = option == "-l"
    seen = {name for name in outcome.done
            if name in read and _refuses_every_password(read[name]) == locking}
    # passwd locks the shadow line, which authentication does not read when
    # the hash stands in the passwd file.
    open_in_passwd = {name for name in outcome.done - seen
                      if locking and name in read and read[name].in_passwd}
    # Locked by passwd in the passwd file: it has no shadow entry to lock.
    in_passwd = {name for name in seen
                 if locking and read[name].in_passwd and not read[name].shadow_entry}
    return outcome._replace(done=seen,
                            not_done=outcome.not_done | (outcome.done - seen - open_in_passwd),
                            open_in_passwd=open_in_passwd, locked_in_passwd=in_passwd)


async def _run_passwd_batches(option: str, users: set[str], timeout: float) -> _LoopOutcome:
    script = _PASSWD_LOOP.format(option=option)
    untried = {name for name in users if len(os.fsencode(name)) + 1 > _ARGUMENT_LIMIT}
    fixed = sum(_argument_size(arg) for arg in ("bash", "-c", script, "bash", f"{timeout:g}"))
    outcomes = []
    # In name order, the same in every call.
    for batch in _batches(sorted(users - untried), fixed):
        outcomes.append(await _run_passwd_batch(script, batch, timeout))
    done = set().union(*(o.done for o in outcomes))
    hung = set().union(*(o.hung for o in outcomes))
    failed = [o for o in outcomes if o.timed_out or o.complaint is not None]
    return _LoopOutcome(done, hung, users - done - hung - untried,
                        any(o.timed_out for o in outcomes),
                        next((o.complaint for o in failed if o.complaint is not None), None),
                        next((o.returncode for o in failed), 0), untried)


async def _run_passwd_batch(script: str, ordered: list[str], timeout: float) -> _LoopOutcome:
    # The shell as a whole is bounded only as a guard, by the sum of the
    # limits of its accounts.
    users = set(ordered)
    try:
        done = await run_timed("bash", "-c", script, "bash", f"{timeout:g}", *ordered,
                               timeout=timeout * (len(ordered) + 1),
                               output_limit=max(OUTPUT_LIMIT, _REPORT_SIZE * len(ordered)))
        stdout, stderr, returncode, timed_out = done.stdout, done.stderr, done.returncode, False
    except CommandTimedOut as stop:
        stdout, stderr, returncode, timed_out = stop.stdout, stop.stderr, None, True
    # Each line names its account by its place: only a line feed ends one,
    # and a line that is no report counts for no account.
    statuses = {}
    for line in stdout.split(b"\n"):
        report = _REPORT.fullmatch(line)
        if report is not None and int(report[1]) < len(ordered):
            statuses[ordered[int(report[1])]] = report[2].decode()
    changed = {name for name, status in statuses.items() if status == "0"}
    hung = {name for name, status in statuses.items() if status == _KILLED_STATUS}
    complaint = None
    if not timed_out and (stderr or returncode != 0):
        # The accounts are reported on standard output only: the shell itself
        # failed.
        complaint = decode_output(stderr)
    return _LoopOutcome(changed, hung, users - changed - hung, timed_out, complaint, returncode)


def _shown(name: str) -> str:
    """A name as a record shows it: a long one by its start and its size."""
    if len(name) <= _SHOWN_NAME:
        return name
    return f"{name[:_SHOWN_NAME]}... ({len(os.fsencode(name))} bytes)"


def _names(accounts: set[str]) -> str:
    return ", ".join(_shown(name) for name in sorted(accounts))


class AccountLock:
    """Class-level state and operations only."""

    # Time limit of each account's passwd; read at each call, so it can be
    # shortened.
    COMMAND_TIMEOUT = 5.0

    __enabled = False
    # Set once every selected account is locked; until then each call locks
    # the accounts that are not locked yet.
    __block_requested = False
    __locked: set[str] = set()
    __lock = asyncio.Lock()

    @classmethod
    def configure(cls, enabled: bool) -> None:
        cls.__enabled = enabled

    @classmethod
    async def block_users(cls) -> None:
        """Lock the ordinary accounts, once all of them until an unlocking
        succeeds. Failures are logged; a failure to read the password
        database reaches the caller."""
        if not cls.__enabled:
            logger.debug("User blocking disabled")
            return
        async with cls.__lock:
            if cls.__block_requested:
                logger.debug("User blocking was already requested")
                return
            users = await AccountLock.__get_users_to_block()
            if not users:
                logger.debug("No users to block")
                return
            pending = users - cls.__locked
            try:
                if pending:
                    logger.info(f"Blocking {len(pending)} users")
                    outcome = await _run_passwd_loop("-l", pending, cls.COMMAND_TIMEOUT)
                    cls.__locked |= outcome.done
                    cls.__report_blocking(outcome)
                cls.__block_requested = users <= cls.__locked
            except Exception as exc:
                logger.error(f"User blocking failed: {exc}")

    @staticmethod
    def __report_blocking(outcome: _LoopOutcome) -> None:
        if outcome.done:
            logger.change(f"Successfully blocked {len(outcome.done)} users")
        if outcome.locked_in_passwd:
            logger.change("Blocked in the passwd file, as the shadow file has no valid line for"
                          f" them: {_names(outcome.locked_in_passwd)}")
        if outcome.open_in_passwd:
            logger.error("Failed to block users: not locked where authentication reads the"
                         " password (its hash stands in the passwd file):"
                         f" {_names(outcome.open_in_passwd)}")
        if outcome.untried:
            logger.error("User blocking failed: names too long for any program, not tried:"
                         f" {_names(outcome.untried)}")
        if outcome.timed_out:
            logger.error("User blocking failed: Command timed out")
        elif outcome.complaint is not None:
            logger.error(f"Failed to block users: {outcome.complaint}")
        else:
            if outcome.hung:
                logger.error(f"User blocking failed: Command timed out: {_names(outcome.hung)}")
            if outcome.not_done:
                logger.error(f"Failed to block users: {_names(outcome.not_done)}")

    @classmethod
    async def unblock_users(cls) -> None:
        """Unlock the same selection; each account unlocked is locked again
        by the next locking."""
        if not cls.__enabled:
            return
        users = await AccountLock.__get_users_to_block()
        if not users:
            return
        try:
            logger.info(f"Unblocking {len(users)} users")
            outcome = await _run_passwd_loop("-u", users, cls.COMMAND_TIMEOUT)
            if outcome.untried:
                logger.error("Failed to unblock users: names too long for any program, not"
                             f" tried: {_names(outcome.untried)}")
            if outcome.done:
                logger.change(f"Successfully unblocked {len(outcome.done)} users")
                cls.__locked -= outcome.done
                cls.__block_requested = False
            if outcome.timed_out:
                raise TimeoutError("Command timed out")
            if outcome.complaint is not None:
                raise RuntimeError(f"Command failed with return code {outcome.returncode}:"
                                   f" {outcome.complaint}")
            if outcome.hung:
                logger.error(f"Failed to unblock users: Command timed out: {_names(outcome.hung)}")
            if outcome.not_done:
                raise RuntimeError(_names(outcome.not_done))
        except Exception as exc:
            logger.error(f"Failed to unblock users: {exc}")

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
