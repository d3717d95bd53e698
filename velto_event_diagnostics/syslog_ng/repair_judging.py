"""The daemon's verdict on a repair before anything is written: the main
configuration with the missing parts (components, the include directive)
staged beside it and read out by syslog-ng. Each part is judged on its own
when the daemon refuses them together; a component it would refuse at start
(a second internal() or system() source) is never added. A refusal that the
configuration without any part meets too is no verdict on the repair:
another writer changed a file the daemon reads meanwhile, and that is what
is told, once."""
from __future__ import annotations

import re

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.config_text import declared_headers, single_source_drivers
from velto_event_diagnostics.syslog_ng.read_out import Refused
from velto_event_diagnostics.syslog_ng.repair_lines import on_own_line
from velto_event_diagnostics.syslog_ng.repair_staging import stage_candidate
from velto_event_diagnostics.utils.aio_files import run_in_executor
from velto_event_diagnostics.utils.timed_process import OutputTooLarge

DIRECTIVE = object()  # the include directive among the parts of a repair
# The component that holds the sources the daemon runs once only.
SOURCE = "source s_src"
# The daemon's refusal of an object declared twice, where the second stands.
_DUPLICATE = re.compile(r"duplicate (?P<kind>\w+) definition in (?P<path>.+):(?P<line>\d+):\d+-")
# The file a refusal names, where the daemon met what it could not read.
_NAMED_FILE = re.compile(r" in (/[^\n]+?):\d+:\d+")


def lacking(headers) -> str:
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


class RepairJudge:
    """Judges the parts of a repair of `main_config` by the daemon's read-out
    (`read_out`, a coroutine taking a path)."""

    def __init__(self, main_config: str, directive: bytes, components: dict, read_out) -> None:
        self.__main_config = main_config
        self.__directive = directive
        self.__components = components
        self.__read_out = read_out

    def refused(self, part, why: str, verdict: bool = True) -> None:
        logger.error(self.__refusal_text(part, why, verdict))

    def __refusal_text(self, part, why: str, verdict: bool) -> str:
        said = "syslog-ng refuses {}: " if verdict else ""
        if part is DIRECTIVE:
            return ("Failed to write include directive: "
                    + said.format(self.__directive.decode()) + why)
        return "Failed to restore components: " + said.format(part) + why

    def components_text(self, headers) -> str:
        """The components, one line each, their bodies' parts in a fixed order."""
        lines = []
        for header in headers:
            joiner = " and " if header.startswith("filter") else "; "
            body = joiner.join(sorted(self.__components[header]))
            lines.append(f"{header} {{ {body}; }};")
        return "\n".join(lines) + "\n"

    def candidate_text(self, main: bytes, parts: list) -> bytes:
        """The main configuration with the parts: the components appended,
        and the include directive after them, as the conf.d fragment takes
        the package configuration in after the main configuration's text."""
        text = main
        components = [part for part in parts if part is not DIRECTIVE]
        if components:
            text += on_own_line(text, self.components_text(components).encode())
        if DIRECTIVE in parts:
            text += on_own_line(text, self.__directive + b"\n")
        return text

    def addable(self, header: str, drivers) -> bool:
        """Whether the daemon can start with the component's standard body
        added: it runs one internal() and one system() source only."""
        if header != SOURCE:
            return True
        held = [f"{name}()" for name in ("internal", "system") if drivers[name]]
        if held:
            logger.error(f"Failed to restore components: syslog-ng would not start with"
                         f" {header} added: the configuration has a source with"
                         f" {' and '.join(held)} already, and syslog-ng runs one only")
            return False
        return True

    async def source_declared_unseen(self, main: bytes, missing: list[str], drivers) -> bool:
        """Whether the source that the scan of the read-out did not find, in
        a configuration with an internal() or system() source, is declared
        all the same (after an included file that ends in a comment without
        a line feed): the daemon refuses it as declared twice."""
        if SOURCE not in missing or not (drivers["internal"] or drivers["system"]):
            return False
        try:
            refusal = await self.refusal(main, [SOURCE], missing)
        except (OSError, OutputTooLarge):
            return False
        return refusal is not None and _declared_already(refusal, SOURCE, self.__main_config,
                                                         main)

    async def judged(self, main: bytes, parts: list, missing: list[str]) -> list:
        """The parts the daemon takes: all of them together; or else each
        component on its own, then those it takes together, and the include
        directive with them when they are all it needs. Each refused part is
        reported, unless the daemon cannot read the configuration without
        any part either: then that alone is. A component the daemon says it
        has already is none to add, whatever the scan of its read-out
        found."""
        told: list[str] = []
        try:
            accepted = await self.__judged(main, parts, missing, told)
        except (OSError, OutputTooLarge) as exc:
            for text in told:
                logger.error(text)
            for part in parts:
                self.refused(part, str(exc), verdict=False)
            return []
        if told:
            unreadable = await self.__unreadable_now(main)
            if unreadable is not None:
                logger.error(unreadable)
                return []
        for text in told:
            logger.error(text)
        return accepted

    async def __judged(self, main: bytes, parts: list, missing: list[str],
                       told: list[str]) -> list:
        def refused(part, why: str) -> None:
            told.append(self.__refusal_text(part, why, True))

        refusal = await self.refusal(main, parts, missing)
        if refusal is None:
            return parts
        components = [part for part in parts if part is not DIRECTIVE]
        if not components:
            refused(DIRECTIVE, refusal)
            return []
        accepted, declared = [], []
        for part in components:
            alone = refusal if parts == [part] else await self.refusal(main, [part], missing)
            if alone is None:
                accepted.append(part)
            elif _declared_already(alone, part, self.__main_config, main):
                declared.append(part)
            else:
                refused(part, alone)
        if len(accepted) > 1:
            together = await self.refusal(main, accepted, missing)
            if together is not None:
                for part in accepted:
                    refused(part, together)
                accepted = []
        if DIRECTIVE in parts:
            if len(accepted) + len(declared) < len(components):
                refused(DIRECTIVE, lacking(
                    c for c in components if c not in accepted and c not in declared))
            else:
                refusal = await self.refusal(
                    main, accepted + [DIRECTIVE],
                    [header for header in missing if header not in declared])
                if refusal is None:
                    accepted.append(DIRECTIVE)
                else:
                    refused(DIRECTIVE, refusal)
        return accepted

    async def __unreadable_now(self, main: bytes) -> str | None:
        """What to tell when the daemon cannot read the configuration without
        any part of the repair either (another writer broke a file it reads
        since it was read); None when it can, or cannot tell."""
        try:
            refusal = await self.__daemons_refusal(main)
        except (OSError, OutputTooLarge):
            return None
        if refusal is None:
            return None
        named = _NAMED_FILE.search(refusal)
        path = named[1] if named is not None else self.__main_config
        return (f"Failed to repair the syslog-ng configuration: syslog-ng cannot read {path},"
                " which another writer changed while the repair was judged; this tool wrote"
                f" nothing: {refusal}")

    async def refusal(self, main: bytes, parts: list, missing: list[str]) -> str | None:
        """None when the daemon reads the main configuration with `parts` and
        would start with it, else why not: the line of its complaint (the
        main configuration named in it, not the candidate)."""
        text = self.candidate_text(main, parts)
        candidate = await run_in_executor(stage_candidate, self.__main_config, text)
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
        if DIRECTIVE in parts:
            # A component appended here is read by the daemon whatever the
            # scan of the read-out finds: it stands at the top level of the
            # main configuration, after all it includes (a comment at the
            # end of an included file ends there, though the read-out runs
            # it into the text that follows).
            declared = await run_in_executor(declared_headers, judged.text)
            lacking_now = [header for header in missing
                           if header not in declared and header not in parts]
            if lacking_now:
                return lacking(lacking_now)
        return None

    async def __daemons_refusal(self, main: bytes) -> str | None:
        """The daemon's refusal of the main configuration as it was read,
        with the files it includes as they are now; None when it reads it."""
        candidate = await run_in_executor(stage_candidate, self.__main_config, main)
        try:
            await self.__read_out(str(candidate))
        except Refused as refused:
            return str(refused).replace(str(candidate), self.__main_config)
        finally:
            candidate.unlink(missing_ok=True)
        return None
