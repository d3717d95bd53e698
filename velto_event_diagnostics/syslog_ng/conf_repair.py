"""Keeps syslog-ng's configuration in the shape the log plug-ins need: the
conf.d fragment includes the package configuration, the main configuration
declares the components that configuration uses, and the daemon accepts the
result.

What counts as declared is what the daemon reads: syslog-ng writes the
configuration out as it reads it (its includes and definitions resolved),
and that text is searched. Each missing part is judged on its own: a
component the daemon would refuse at start (a second internal() or system()
source) is never added, and the include directive is written only when the
components the package configuration uses are all there, when the daemon
does not take the package configuration in already, and only into a
fragment that the daemon reads. Repairs only ever append; a repaired file is
written whole (a new file renamed over it), and only once the daemon has
accepted the configuration with the repair. The repair stays pending until
the log-daemon checker has seen the restarted daemon run it; otherwise the
previous files are put back. A pending repair is recorded in the tool's
run-time folder before its files are written, and the record stays until the
previous files are back or the repair is judged: the next run finishes the
judgement of one whose run was stopped, and puts back again what could not
be put back (a full disk, say).

This module decides what to repair and drives the steps, each in a module
of its own: the daemon's verdict (`repair_judging`), the staged files
(`repair_staging`), the installing of a changed file (`repair_change`), the
record (`repair_record`) and the putting back (`repair_put_back`), with the
rule of the repair's lines in a shared file in `repair_lines`."""
from __future__ import annotations

import errno
import os

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.config_text import (
    UnreadableText,
    declared_headers,
    single_source_drivers,
)
from velto_event_diagnostics.syslog_ng.read_out import (
    FILE_LIMIT as _FILE_LIMIT,
    ReadOut,
    Refused,
    problem_line,
    read_out,
)
from velto_event_diagnostics.syslog_ng.repair_change import (
    CREATED_MODE,
    Change,
    changed_meanwhile,
)
from velto_event_diagnostics.syslog_ng.repair_judging import (
    DIRECTIVE as _DIRECTIVE,
    SOURCE,
    RepairJudge,
    lacking,
)
from velto_event_diagnostics.syslog_ng.repair_lines import on_own_line
from velto_event_diagnostics.syslog_ng.repair_put_back import LEFT, OTHERS_KEPT
from velto_event_diagnostics.syslog_ng.repair_record import PendingRepair
from velto_event_diagnostics.syslog_ng.repair_staging import (
    CANDIDATE_PREFIX as _CANDIDATE_PREFIX,
    FRAGMENT_PREFIX as _FRAGMENT_PREFIX,
    remove_leftover_candidates,
)
from velto_event_diagnostics.utils.aio_files import async_is_file, run_in_executor
from velto_event_diagnostics.utils.timed_process import run_timed
from velto_event_diagnostics.utils.whole_file import read_whole

_NOT_RECORDED = "the repair cannot be recorded, so nothing is written"


def _read_if_regular(path: str) -> bytes | None:
    """The file's bytes; None when it is missing or no regular file (the
    write that follows says what is wrong with it)."""
    try:
        return read_whole(path, _FILE_LIMIT)
    except (FileNotFoundError, IsADirectoryError):
        return None
    except OSError as exc:
        if exc.errno == errno.EINVAL:
            return None
        raise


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

    def __init__(self) -> None:
        self.__pending: PendingRepair | None = None
        self.__owed = False
        self.__judge = RepairJudge(self.__main_config, self.__include_directive,
                                   self.__required_config_components, self.__read_out)

    def take_pending(self) -> PendingRepair | None:
        """The repair of the last `validate_and_fix`, until it is taken."""
        pending, self.__pending = self.__pending, None
        return pending

    @property
    def owes_put_back(self) -> bool:
        """Whether the last `validate_and_fix` left the previous files of a
        refused repair not put back: the daemon is not to be restarted on
        the files as they are."""
        return self.__owed

    async def validate_and_fix(self) -> tuple[bool, bool]:
        """(syntax_valid, needs_restart): whether syslog-ng accepts the
        configuration as repaired, and whether this call changed it (the
        change then waits in `take_pending` for the restarted daemon) or put
        back the files of a refused repair."""
        self.__pending = None
        self.__owed = False
        await run_in_executor(self.remove_leftover_candidates)
        await self.__report_missing_package_config()
        left = await run_in_executor(PendingRepair.left_by_a_stopped_run)
        put_back_now = False
        if left is not None and left.owed is not None:
            if not await self.put_back(left, left.owed):
                self.__owed = True
                return await self.__check_syntax(), False
            left, put_back_now = None, True
        pending = await self.__repair(left)
        if left is not None and pending is None:
            pending = left
        syntax_valid = await self.__check_syntax()
        if pending is not None and not syntax_valid:
            if not await self.put_back(pending, "syslog-ng refuses the configuration as repaired"):
                self.__owed = True
            pending = None
        self.__pending = pending
        return syntax_valid, pending is not None or put_back_now

    # -- package configuration ------------------------------------------------

    @property
    def __include_directive(self) -> bytes:
        return f'@include "{self.__velto_main_config}"'.encode()

    async def __report_missing_package_config(self) -> None:
        # The package configuration belongs to the plug-in package: it is
        # reported, never restored here.
        try:
            if not await async_is_file(self.__velto_main_config):
                logger.critical(f"Main configuration file missing: {self.__velto_main_config}",
                                add_repair_msg=True)
        except Exception as exc:
            logger.error(f"Error checking file existence: {exc}")

    # -- the repair ------------------------------------------------------------

    async def __repair(self, left: PendingRepair | None) -> PendingRepair | None:
        """Judges each missing part (component or include directive) and
        writes those the daemon takes, as a continuation of `left` (a
        stopped run's repair) when given; None when nothing was written. A
        fragment made (empty) only to ask the daemon whether it reads it is
        removed again unless the directive was written into it."""
        made = []
        try:
            pending = await self.__judged_and_written(left, made)
        except Exception:
            await self.__unmade(made, left)
            raise
        # Cancelled (SIGINT) or interrupted: the record and the files stay as
        # they are. A file write handed to a worker thread goes on after the
        # cancellation, so the record may not be taken back here; the next run
        # finds in the files what of the repair was written, and finishes it.
        await self.__unmade(made, left)
        return pending

    async def __unmade(self, made: list, kept: PendingRepair | None) -> None:
        """The empty fragment made to ask the daemon goes, and the record
        that names it becomes that of `kept`."""
        if not made:
            return
        made.clear()
        await run_in_executor(self.__remove_made_fragment)
        await self.__recorded_as(kept)

    @staticmethod
    async def __recorded_as(kept: PendingRepair | None) -> None:
        """The record becomes that of `kept` (none: no record)."""
        if kept is not None:
            await run_in_executor(kept.rerecord)
        else:
            await run_in_executor(PendingRepair.settle)

    async def __judged_and_written(self, left: PendingRepair | None,
                                   made: list) -> PendingRepair | None:
        try:
            main = await run_in_executor(read_whole, self.__main_config, _FILE_LIMIT)
        except OSError as exc:
            logger.error(f"Failed to check config components: {exc}")
            return None
        fragment_readable = True
        try:
            fragment = await run_in_executor(_read_if_regular, self.__velto_conf_d)
        except OSError as exc:
            logger.error(f"Failed to check include directive: {exc}")
            fragment, fragment_readable = None, False
        try:
            current = await self.__read_out(self.__main_config)
            declared = await run_in_executor(declared_headers, current.text)
            drivers = await run_in_executor(single_source_drivers, current.text)
        except (Refused, UnreadableText) as exc:
            logger.error(f"Failed to check config components: syslog-ng cannot read"
                         f" {self.__main_config}: {exc}")
            return None
        except OSError as exc:
            logger.error(f"Failed to check config components: {exc}")
            return None
        # Whether the directive is wanted is the daemon's to say: it reads
        # the package configuration or not. A directive text in the fragment
        # proves nothing (one commented out, in a fragment the daemon does
        # not read); and where the daemon takes the package configuration in
        # already (the main configuration includes it, say), a second include
        # would declare its objects twice.
        wants_directive = fragment_readable and not current.reads(self.__velto_main_config)
        if wants_directive:
            wants_directive = await self.__fragment_is_read(current, fragment, made, left)
        missing = [header for header in self.__required_config_components
                   if header not in declared]
        if await self.__judge.source_declared_unseen(main, missing, drivers):
            missing.remove(SOURCE)
        parts = [header for header in missing if self.__judge.addable(header, drivers)]
        if wants_directive:
            if len(parts) == len(missing):
                parts.append(_DIRECTIVE)
            else:
                self.__judge.refused(_DIRECTIVE, lacking(h for h in missing if h not in parts))
        if not parts:
            return None
        if any(part is not _DIRECTIVE for part in parts):
            logger.info("Adding missing syslog-ng components")
        accepted = await self.__judge.judged(main, parts, missing)
        if _DIRECTIVE not in accepted:
            await self.__unmade(made, left)
        if not accepted:
            return None
        pending = await self.__written(main, fragment, accepted, left)
        if pending is not None and any(c.holds for c in pending.changes):
            made.clear()  # the directive is in the fragment made for it
        # A fragment made for a directive that could not be written goes; the
        # record is then that of what was written.
        await self.__unmade(made, pending or left)
        return pending

    async def __fragment_is_read(self, current: ReadOut, fragment: bytes | None,
                                 made: list, left: PendingRepair | None) -> bool:
        """Whether the daemon reads the conf.d fragment, in its own words:
        the files it names as it reads the configuration. A missing fragment
        is made empty to ask it (and noted in `made`), once the record of
        the repair names it: a run stopped meanwhile leaves it to the next
        run, which removes it. A path that is no regular file is left to the
        write, which says what is wrong."""
        if current.reads(self.__velto_conf_d):
            return True
        if fragment is None and await run_in_executor(os.path.lexists, self.__velto_conf_d):
            return True
        if fragment is None:
            asking = PendingRepair(list(left.changes) if left is not None else [],
                                   left.owed if left is not None else None)
            try:
                await run_in_executor(asking.record, [self.__include_change(None)])
            except OSError as exc:
                self.__judge.refused(_DIRECTIVE, f"{_NOT_RECORDED}: {exc}", verdict=False)
                return False
            made.append(self.__velto_conf_d)
            try:
                await run_in_executor(self.__make_empty_fragment)
            except FileExistsError:
                # Another writer made it meanwhile (empty still, maybe, until
                # it writes): it is that writer's, and stays.
                made.clear()
                await self.__recorded_as(left)
                self.__judge.refused(_DIRECTIVE, changed_meanwhile(self.__velto_conf_d),
                                     verdict=False)
                return False
            except OSError as exc:
                made.clear()
                await self.__unmade([self.__velto_conf_d], left)
                logger.error(f"Failed to write include directive: {exc}")
                return False
            try:
                if (await self.__read_out(self.__main_config)).reads(self.__velto_conf_d):
                    return True
            except Refused as exc:
                self.__judge.refused(_DIRECTIVE, str(exc))
                return False
            except OSError as exc:
                self.__judge.refused(_DIRECTIVE, str(exc), verdict=False)
                return False
        self.__judge.refused(_DIRECTIVE, f"syslog-ng does not read {self.__velto_conf_d}: nothing"
                       f" {self.__main_config} includes names it (Debian's takes in every file"
                       ' of conf.d with @include "/etc/syslog-ng/conf.d/*.conf")', verdict=False)
        return False

    def __make_empty_fragment(self) -> None:
        fd = os.open(self.__velto_conf_d, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC,
                     CREATED_MODE)
        try:
            # Its mode whatever the umask: the directive is written into it.
            os.fchmod(fd, CREATED_MODE)
        finally:
            os.close(fd)

    def __remove_made_fragment(self) -> None:
        """The empty fragment made to ask the daemon goes, unless something
        was written into it since."""
        try:
            if os.stat(self.__velto_conf_d, follow_symlinks=False).st_size == 0:
                os.unlink(self.__velto_conf_d)
        except OSError:
            pass

    async def __read_out(self, path: str) -> ReadOut:
        return await read_out(self.__syslog_ng_bin, path, self.SYNTAX_CHECK_TIMEOUT)

    async def __written(self, main: bytes, fragment: bytes | None, parts: list,
                        left: PendingRepair | None) -> PendingRepair | None:
        """Writes the accepted parts: the components first, so that the
        directive never stands without them. The repair is recorded, with
        what it is about to write, before it writes."""
        pending = PendingRepair(list(left.changes) if left is not None else [])
        components = [part for part in parts if part is not _DIRECTIVE]
        restore = (Change(os.path.realpath(self.__main_config), main,
                           self.__judge.candidate_text(main, components),
                           "Successfully restored required syslog-ng components in"
                           f" {self.__main_config}: {', '.join(components)}")
                   if components else None)
        include = self.__include_change(fragment) if _DIRECTIVE in parts else None
        try:
            await run_in_executor(pending.record, [c for c in (restore, include) if c is not None])
        except OSError as exc:
            # The record on disk, if any, is still that of the repair left.
            if restore is not None:
                logger.error(f"Failed to restore components: {_NOT_RECORDED}: {exc}")
            if include is not None:
                self.__judge.refused(_DIRECTIVE, f"{_NOT_RECORDED}: {exc}", verdict=False)
            return pending if pending.changes else None
        if restore is not None:
            try:
                await run_in_executor(restore.install, self.__main_config, _CANDIDATE_PREFIX)
                pending.changes.append(restore)
            except Exception as exc:
                logger.error(f"Failed to restore components: {exc}")
                if include is not None:
                    logger.error("Failed to write include directive: not written, since the"
                                 f" components it needs ({', '.join(components)}) were not")
                return self.__pending_or_none(pending)
        if include is not None:
            try:
                await run_in_executor(include.install, self.__velto_conf_d, _FRAGMENT_PREFIX)
                pending.changes.append(include)
            except Exception as exc:
                logger.error(f"Failed to write include directive: {exc}")
                # The record names what was written, not what was not.
                if pending.changes:
                    await run_in_executor(pending.rerecord)
        return self.__pending_or_none(pending)

    def __include_change(self, fragment: bytes | None) -> Change:
        """The directive appended to the fragment as it is (None: missing)."""
        addition = on_own_line(fragment or b"", self.__include_directive + b"\n")
        return Change(os.path.realpath(self.__velto_conf_d), fragment,
                       (fragment or b"") + addition,
                       f"Successfully wrote include directive to {self.__velto_conf_d}",
                       holds=self.__velto_main_config)

    @staticmethod
    def __pending_or_none(pending: PendingRepair) -> PendingRepair | None:
        if pending.changes:
            return pending
        PendingRepair.settle()  # recorded, but nothing of it was written
        return None

    async def put_back(self, pending: PendingRepair, why: str) -> bool:
        """Puts the files `pending` changed back as they were, and says why
        in an ERROR record; True once they are back. When they cannot be
        put back, the record of the repair stays, with `why`, and the next
        cycle tries again."""
        try:
            outcome = await run_in_executor(pending.put_back)
        except OSError as exc:
            await run_in_executor(pending.owe, why)
            logger.error(f"Failed to put the previous configuration back ({why}): {exc};"
                         " it is tried again in the next cycle")
            return False
        await run_in_executor(pending.settle)
        text = f"{why}; the previous configuration was put back"
        if outcome[OTHERS_KEPT]:
            text += f", keeping what else was written to {', '.join(outcome[OTHERS_KEPT])} since"
        if outcome[LEFT]:
            text += f", apart from {', '.join(outcome[LEFT])}, which changed since"
        logger.error(text)
        return True

    @classmethod
    def remove_leftover_candidates(cls) -> None:
        """Removes the candidates of runs that were killed before they could."""
        remove_leftover_candidates((os.path.dirname(cls.__main_config),
                                    os.path.dirname(cls.__velto_conf_d)))

    # -- the daemon's own verdict ---------------------------------------------

    @classmethod
    async def syntax_valid(cls) -> bool:
        """Whether the daemon's syntax check takes the files as they are now
        (its complaint is reported): the only files it may be restarted on."""
        return await cls.__check_syntax()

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
        logger.critical("Syntax error in syslog-ng:\n" + problem_line(errors))
        return False
