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
be put back (a full disk, say)."""
from __future__ import annotations

import base64
import binascii
import errno
import json
import os
import re
from pathlib import Path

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
from velto_event_diagnostics.utils.aio_files import async_is_file, run_in_executor
from velto_event_diagnostics.utils.run_dir import RUN_DIR
from velto_event_diagnostics.utils.timed_process import OutputTooLarge, run_timed
from velto_event_diagnostics.utils.whole_file import (
    read_if_present,
    read_whole,
    replace_with,
    staged_beside,
    write_whole,
)

# The repaired main configuration waits for the daemon's verdict beside the
# main configuration, so that relative includes resolve as they do for it;
# the repaired fragment is written beside the fragment. Hidden and without
# ".conf", so that no include pattern takes either in.
_CANDIDATE_PREFIX = ".syslog-ng.conf.velto-"
_FRAGMENT_PREFIX = ".mod-velto.conf.velto-"
_CANDIDATE_SUFFIX = ".candidate"
_DIRECTIVE = object()  # the include directive among the parts of a repair
# The component that holds the sources the daemon runs once only.
_SOURCE = "source s_src"
_NOT_RECORDED = "the repair cannot be recorded, so nothing is written"
# What putting a repair back did to a file.
BACK, OTHERS_KEPT, LEFT = "back", "others kept", "left"
# A file written again and again while it is put back is left as it is.
_PUT_BACK_TRIES = 3
# The daemon's refusal of an object declared twice, where the second stands.
_DUPLICATE = re.compile(r"duplicate (?P<kind>\w+) definition in (?P<path>.+):(?P<line>\d+):\d+-")
# The record of a pending repair: each file's content before and after it,
# in base64, so at most the two files' limits twice over, a third more.
_PENDING_LIMIT = 4 * _FILE_LIMIT * 4 // 3 + (1 << 16)


def _on_own_line(current: bytes, addition: bytes) -> bytes:
    """`addition`, after a line feed when the text it follows lacks one."""
    if current and not current.endswith(b"\n"):
        return b"\n" + addition
    return addition


def _lacking(headers) -> str:
    """Why the daemon refuses the include directive without `headers`."""
    return f"the package configuration uses {', '.join(headers)}, which the configuration lacks"


def _declared_already(refusal: str, header: str, main_path: str, main: bytes) -> bool:
    """Whether the daemon refused the component `header`, appended to the
    main configuration, for declaring its object a second time: then the
    configuration declares it already, where the scan of the read-out did
    not see it (after an included file that ends in a comment without a
    line feed, say)."""
    found = _DUPLICATE.search(refusal)
    if found is None or found["kind"] != header.split()[0] or found["path"] != main_path:
        return False
    # The second definition is the appended one, after the lines of the file.
    return int(found["line"]) > main.count(b"\n")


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


def _line_starts_of(addition: bytes, text: bytes) -> list[int]:
    """Where `addition` (lines) stands in `text` as lines of their own, not
    inside another line (a directive in a comment line, say)."""
    places, at = [], text.find(addition)
    while at != -1:
        if at == 0 or text[at - 1:at] == b"\n" or addition.startswith(b"\n"):
            places.append(at)
        at = text.find(addition, at + 1)
    return places


def _changed_meanwhile(name: str) -> str:
    return f"{name} changed while syslog-ng checked the repair; it is left as it is now"


def _existing(path: str) -> str | None:
    """`path` when it exists (its mode and owners are then kept)."""
    return path if os.path.lexists(path) else None


def _encoded(data: bytes | None) -> str | None:
    return None if data is None else base64.b64encode(data).decode("ascii")


def _decoded(text: str | None) -> bytes | None:
    return None if text is None else base64.b64decode(text.encode("ascii"), validate=True)


def _optional_text(record: dict, key: str) -> str | None:
    value = record.get(key)
    if value is not None and not isinstance(value, str):
        raise ValueError(f"{key} is no text")
    return value


class _Change:
    """A file the repair wrote: what it held before (None: it was not
    there), what the repair wrote, what tells its success, and the file
    whose text the running daemon's configuration holds once the change is
    in effect ("": none to look for)."""

    def __init__(self, path: str, before: bytes | None, written: bytes,
                 success: str = "", holds: str = "") -> None:
        self.path = path
        self.before = before
        self.written = written
        self.success = success
        self.holds = holds

    def as_record(self) -> dict:
        return {"path": self.path, "before": _encoded(self.before),
                "written": _encoded(self.written), "success": self.success,
                "holds": self.holds}

    @classmethod
    def from_record(cls, record: dict) -> "_Change":
        if not isinstance(record.get("path"), str) or not isinstance(record.get("success"), str):
            raise ValueError("a change without its path or its record")
        return cls(record["path"], _decoded(record.get("before")), _decoded(record["written"]),
                   record["success"], _optional_text(record, "holds") or "")

    @property
    def addition(self) -> bytes:
        """What the repair appended (empty when it did not append)."""
        before = self.before or b""
        return self.written[len(before):] if self.written.startswith(before) else b""

    def __without_repair(self, current: bytes | None):
        """(what the file is to hold once the repair is out of it, None: no
        file; whether what else was written to it since stays), or None when
        the repair cannot be told apart in it (gone, or there twice)."""
        if current == self.written:
            return self.before, False
        if current is None or not self.addition:
            return None
        if current.startswith(self.written):
            return (self.before or b"") + current[len(self.written):], True
        places = _line_starts_of(self.addition, current)
        if len(places) != 1:
            return None
        return current[:places[0]] + current[places[0] + len(self.addition):], True

    def holds_the_repair(self) -> bool:
        """Whether the file holds what the repair wrote, alone or among what
        another writer wrote since."""
        try:
            return self.__without_repair(read_if_present(self.path, _FILE_LIMIT)) is not None
        except OSError:
            return False

    def install(self, name: str, prefix: str) -> None:
        """The change's text takes the place of the file (`name` to the
        administrator), unless the file no longer holds what the change
        was worked out from: an edit made while the daemon judged the repair
        is kept, and the next cycle repairs the edited text. The file is
        looked at again just before the rename. A text past the size the
        tool reads is not written: the tool could neither judge the file
        again nor put the repair back."""
        if len(self.written) > _FILE_LIMIT:
            raise RuntimeError(f"{name} would be larger than the {_FILE_LIMIT} bytes this tool"
                               " reads (its bound, not syslog-ng's)")
        self.__as_before(name)
        staged = staged_beside(self.path, self.written, prefix=prefix, suffix=_CANDIDATE_SUFFIX,
                               like=_existing(self.path), mode=0o644)
        try:
            self.__as_before(name)
        except BaseException:
            os.unlink(staged)
            raise
        replace_with(self.path, staged)

    def __as_before(self, name: str) -> None:
        # A missing file and the empty one made to ask the daemon are alike.
        if (read_if_present(self.path, _FILE_LIMIT) or b"") != (self.before or b""):
            raise RuntimeError(_changed_meanwhile(name))

    def remove_if_made_empty(self) -> None:
        """A file that was not there and is empty was made only to ask the
        daemon whether it reads it (by a run stopped before it wrote into
        it): it goes."""
        if self.before is not None:
            return
        try:
            if os.stat(self.path, follow_symlinks=False).st_size == 0:
                os.unlink(self.path)
        except OSError:
            pass

    def put_back(self) -> str:
        """The repair taken out of the file: BACK when it holds what it held
        before, OTHERS_KEPT when what another writer wrote since stays in
        it, LEFT when the repair cannot be told apart in it any more (it is
        left as it is). The file is looked at again just before the rename:
        a write meanwhile is worked in. Errors name the file."""
        for _ in range(_PUT_BACK_TRIES):
            current = read_if_present(self.path, _FILE_LIMIT)
            planned = self.__without_repair(current)
            if planned is None:
                return LEFT
            data, others_kept = planned
            if data is None:
                os.unlink(self.path)
                return BACK
            staged = staged_beside(self.path, data, prefix=_CANDIDATE_PREFIX,
                                   suffix=_CANDIDATE_SUFFIX, like=self.path)
            if read_if_present(self.path, _FILE_LIMIT) == current:
                replace_with(self.path, staged)
                return OTHERS_KEPT if others_kept else BACK
            os.unlink(staged)
        return LEFT


class PendingRepair:
    """The files a repair changed, and the records that tell its success,
    written once the daemon runs the repaired configuration. It is recorded
    in RECORD until the daemon's verdict, or, when the daemon refused it and
    the previous files could not be put back, until they are (`owed` then
    says why they are to be): a run stopped meanwhile leaves it to the next
    run."""

    RECORD = RUN_DIR / "syslog-ng-repair-pending"

    def __init__(self, changes: list[_Change] | None = None, owed: str | None = None) -> None:
        self.changes: list[_Change] = changes or []
        self.owed = owed

    @property
    def successes(self) -> list[str]:
        return [change.success for change in self.changes if change.success]

    @property
    def held_texts(self) -> list[str]:
        """The files whose text the running daemon's configuration must hold
        for the repair to be in effect."""
        return [change.holds for change in self.changes if change.holds]

    def report_success(self) -> None:
        # A change to the administrator's files is shown whatever the
        # threshold of the records.
        for change in self.changes:
            if change.success:
                logger.change(change.success)
        self.settle()

    def put_back(self) -> dict[str, list[str]]:
        """Takes the repair out of its files, the last written first: the
        paths by what became of them (BACK, OTHERS_KEPT, LEFT)."""
        outcome: dict[str, list[str]] = {BACK: [], OTHERS_KEPT: [], LEFT: []}
        for change in reversed(self.changes):
            outcome[change.put_back()].append(change.path)
        return outcome

    def record(self, planned: list[_Change] = ()) -> None:
        """Records this repair with the changes about to be written. A record
        that cannot be written raises: nothing is to be written without it,
        since a run stopped afterwards would leave no trace of what to put
        back."""
        data = json.dumps({"changes": [c.as_record() for c in self.changes + list(planned)],
                           "owed": self.owed})
        write_whole(self.RECORD, data.encode("ascii"))

    def rerecord(self) -> None:
        """Records this repair as it stands now (files of it gone, or owed);
        a record that cannot be written is reported, and the one before it
        stays: it names more files, and a later run leaves out those that do
        not hold what it names."""
        try:
            self.record()
        except OSError as exc:
            logger.error(f"Failed to record the pending syslog-ng repair: {exc}")

    def owe(self, why: str) -> None:
        """Records that the previous files are to be put back, and why."""
        self.owed = why
        self.rerecord()

    @classmethod
    def settle(cls) -> None:
        try:
            os.unlink(cls.RECORD)
        except FileNotFoundError:
            pass
        except OSError as exc:
            logger.error(f"Failed to remove the record of the syslog-ng repair: {exc}")

    @classmethod
    def left_by_a_stopped_run(cls) -> "PendingRepair | None":
        """The repair a stopped run left unjudged, or whose previous files it
        could not put back: its changes that the files still hold (one it had
        not written yet, or that was edited or put back since, is none of its
        own any more). None when there is none."""
        try:
            data = read_whole(cls.RECORD, _PENDING_LIMIT, follow_links=False)
        except FileNotFoundError:
            return None
        except OSError as exc:
            logger.error(f"Failed to read the record of the syslog-ng repair: {exc}")
            cls.settle()
            return None
        try:
            record = json.loads(data)
            changes = [_Change.from_record(r) for r in record["changes"]]
            owed = _optional_text(record, "owed")
        except (ValueError, TypeError, KeyError, AttributeError, binascii.Error) as exc:
            logger.error(f"Failed to read the record of the syslog-ng repair {cls.RECORD}: {exc}")
            cls.settle()
            return None
        for change in changes:
            change.remove_if_made_empty()
        changes = [change for change in changes if change.holds_the_repair()]
        if not changes:
            cls.settle()
            return None
        return cls(changes, owed)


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
        if await self.__source_declared_unseen(main, missing, drivers):
            missing.remove(_SOURCE)
        parts = [header for header in missing if self.__addable(header, drivers)]
        if wants_directive:
            if len(parts) == len(missing):
                parts.append(_DIRECTIVE)
            else:
                self.__refused(_DIRECTIVE, _lacking(h for h in missing if h not in parts))
        if not parts:
            return None
        if any(part is not _DIRECTIVE for part in parts):
            logger.info("Adding missing syslog-ng components")
        accepted = await self.__judged(main, parts, missing)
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
                self.__refused(_DIRECTIVE, f"{_NOT_RECORDED}: {exc}", verdict=False)
                return False
            made.append(self.__velto_conf_d)
            try:
                await run_in_executor(self.__make_empty_fragment)
            except FileExistsError:
                # Another writer made it meanwhile (empty still, maybe, until
                # it writes): it is that writer's, and stays.
                made.clear()
                await self.__recorded_as(left)
                self.__refused(_DIRECTIVE, _changed_meanwhile(self.__velto_conf_d),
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
                self.__refused(_DIRECTIVE, str(exc))
                return False
            except OSError as exc:
                self.__refused(_DIRECTIVE, str(exc), verdict=False)
                return False
        self.__refused(_DIRECTIVE, f"syslog-ng does not read {self.__velto_conf_d}: nothing"
                       f" {self.__main_config} includes names it (Debian's takes in every file"
                       ' of conf.d with @include "/etc/syslog-ng/conf.d/*.conf")', verdict=False)
        return False

    def __make_empty_fragment(self) -> None:
        os.close(os.open(self.__velto_conf_d, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))

    def __remove_made_fragment(self) -> None:
        """The empty fragment made to ask the daemon goes, unless something
        was written into it since."""
        try:
            if os.stat(self.__velto_conf_d, follow_symlinks=False).st_size == 0:
                os.unlink(self.__velto_conf_d)
        except OSError:
            pass

    def __addable(self, header: str, drivers) -> bool:
        """Whether the daemon can start with the component's standard body
        added: it runs one internal() and one system() source only."""
        if header != _SOURCE:
            return True
        held = [f"{name}()" for name in ("internal", "system") if drivers[name]]
        if held:
            logger.error(f"Failed to restore components: syslog-ng would not start with"
                         f" {header} added: the configuration has a source with"
                         f" {' and '.join(held)} already, and syslog-ng runs one only")
            return False
        return True

    async def __source_declared_unseen(self, main: bytes, missing: list[str], drivers) -> bool:
        """Whether the source that the scan of the read-out did not find, in
        a configuration with an internal() or system() source, is declared
        all the same (after an included file that ends in a comment without
        a line feed): the daemon refuses it as declared twice."""
        if _SOURCE not in missing or not (drivers["internal"] or drivers["system"]):
            return False
        try:
            refusal = await self.__refusal(main, [_SOURCE], missing)
        except (OSError, OutputTooLarge):
            return False
        return refusal is not None and _declared_already(refusal, _SOURCE, self.__main_config,
                                                         main)

    async def __judged(self, main: bytes, parts: list, missing: list[str]) -> list:
        """The parts the daemon takes: all of them together; or else each
        component on its own, then those it takes together, and the include
        directive with them when they are all it needs. Each refused part is
        reported; a component the daemon says it has already is none to
        add, whatever the scan of its read-out found."""
        try:
            refusal = await self.__refusal(main, parts, missing)
            if refusal is None:
                return parts
            components = [part for part in parts if part is not _DIRECTIVE]
            if not components:
                self.__refused(_DIRECTIVE, refusal)
                return []
            accepted, declared = [], []
            for part in components:
                alone = refusal if parts == [part] else await self.__refusal(main, [part], missing)
                if alone is None:
                    accepted.append(part)
                elif _declared_already(alone, part, self.__main_config, main):
                    declared.append(part)
                else:
                    self.__refused(part, alone)
            if len(accepted) > 1:
                together = await self.__refusal(main, accepted, missing)
                if together is not None:
                    for part in accepted:
                        self.__refused(part, together)
                    accepted = []
            if _DIRECTIVE in parts:
                if len(accepted) + len(declared) < len(components):
                    self.__refused(_DIRECTIVE, _lacking(
                        c for c in components if c not in accepted and c not in declared))
                else:
                    refusal = await self.__refusal(
                        main, accepted + [_DIRECTIVE],
                        [header for header in missing if header not in declared])
                    if refusal is None:
                        accepted.append(_DIRECTIVE)
                    else:
                        self.__refused(_DIRECTIVE, refusal)
            return accepted
        except (OSError, OutputTooLarge) as exc:
            for part in parts:
                self.__refused(part, str(exc), verdict=False)
            return []

    def __refused(self, part, why: str, verdict: bool = True) -> None:
        said = "syslog-ng refuses {}: " if verdict else ""
        if part is _DIRECTIVE:
            logger.error("Failed to write include directive: "
                         + said.format(self.__include_directive.decode()) + why)
        else:
            logger.error("Failed to restore components: " + said.format(part) + why)

    def __candidate_text(self, main: bytes, parts: list) -> bytes:
        """The main configuration with the parts: the components appended,
        and the include directive after them, as the conf.d fragment takes
        the package configuration in after the main configuration's text."""
        text = main
        components = [part for part in parts if part is not _DIRECTIVE]
        if components:
            text += _on_own_line(text, self.__generate_missing_components_content(
                components).encode())
        if _DIRECTIVE in parts:
            text += _on_own_line(text, self.__include_directive + b"\n")
        return text

    async def __refusal(self, main: bytes, parts: list, missing: list[str]) -> str | None:
        """None when the daemon reads the main configuration with `parts` and
        would start with it, else why not: the line of its complaint (the
        main configuration named in it, not the candidate)."""
        text = self.__candidate_text(main, parts)
        candidate = await run_in_executor(self.__stage_candidate, text)
        try:
            judged = await self.__read_out(str(candidate))
        except Refused as refused:
            return str(refused).replace(str(candidate), self.__main_config)
        finally:
            candidate.unlink(missing_ok=True)
        drivers = await run_in_executor(single_source_drivers, judged.text)
        for name, count in sorted(drivers.items()):
            if count > 1:
                return f"it would hold {count} {name}() sources, and syslog-ng runs one only"
        if _DIRECTIVE in parts:
            # A component appended here is read by the daemon whatever the
            # scan of the read-out finds: it stands at the top level of the
            # main configuration, after all it includes (a comment at the
            # end of an included file ends there, though the read-out runs
            # it into the text that follows).
            declared = await run_in_executor(declared_headers, judged.text)
            lacking = [header for header in missing
                       if header not in declared and header not in parts]
            if lacking:
                return _lacking(lacking)
        return None

    async def __read_out(self, path: str) -> ReadOut:
        return await read_out(self.__syslog_ng_bin, path, self.SYNTAX_CHECK_TIMEOUT)

    def __stage_candidate(self, data: bytes) -> Path:
        return staged_beside(self.__main_config, data, prefix=_CANDIDATE_PREFIX,
                             suffix=_CANDIDATE_SUFFIX, like=self.__main_config)

    async def __written(self, main: bytes, fragment: bytes | None, parts: list,
                        left: PendingRepair | None) -> PendingRepair | None:
        """Writes the accepted parts: the components first, so that the
        directive never stands without them. The repair is recorded, with
        what it is about to write, before it writes."""
        pending = PendingRepair(list(left.changes) if left is not None else [])
        components = [part for part in parts if part is not _DIRECTIVE]
        restore = (_Change(os.path.realpath(self.__main_config), main,
                           self.__candidate_text(main, components),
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
                self.__refused(_DIRECTIVE, f"{_NOT_RECORDED}: {exc}", verdict=False)
            return pending if pending.changes else None
        if restore is not None:
            try:
                await run_in_executor(restore.install, self.__main_config, _CANDIDATE_PREFIX)
                pending.changes.append(restore)
            except Exception as exc:
                logger.error(f"Failed to restore components: {exc}")
                if include is not None:
                    self.__refused(_DIRECTIVE, _lacking(components))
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

    def __include_change(self, fragment: bytes | None) -> _Change:
        """The directive appended to the fragment as it is (None: missing)."""
        addition = _on_own_line(fragment or b"", self.__include_directive + b"\n")
        return _Change(os.path.realpath(self.__velto_conf_d), fragment,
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
        """Removes the candidates of runs that were killed before they could;
        the run lock keeps any other run from repairing meanwhile."""
        # A put-back stages its file with the candidates' prefix, in either folder.
        for folder in (os.path.dirname(cls.__main_config), os.path.dirname(cls.__velto_conf_d)):
            try:
                names = os.listdir(folder)
            except OSError:
                continue
            for name in names:
                if (name.startswith((_CANDIDATE_PREFIX, _FRAGMENT_PREFIX))
                        and name.endswith(_CANDIDATE_SUFFIX)):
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
