"""Records of the shared logger, kept in a list instead of written out; usable
in the tests' own process and in the child processes they start."""
from __future__ import annotations

from velto_event_diagnostics.logger import DiagnosticLogger

REPAIR_HINT = DiagnosticLogger._DiagnosticLogger__repair_msg

LEVELS = ("debug", "info", "warning", "error", "critical")


class LogRecords(list):
    """(level name, text) pairs; a CRITICAL with the repair hint carries it
    as the logger writes it, after a line feed."""

    def install(self, setattr_, logger) -> "LogRecords":
        for level in LEVELS:
            setattr_(logger, level, self.__recorder(level))
        return self

    def __recorder(self, level: str):
        def record(msg, add_repair_msg: bool = False) -> None:
            text = str(msg)
            if add_repair_msg:
                text = f"{text}\n{REPAIR_HINT}"
            self.append((level, text))
        return record
