"""Records of Python's logging in this process (those the plug-in modules
write while they load or read their settings) go to standard error one line
each: a failure's traceback becomes its last line, the failure's type and
text, after the record's own text."""
from __future__ import annotations

import logging
import sys


class _OneLine(logging.Formatter):
    def format(self, record: logging.LogRecord) -> str:
        text = f"{record.levelname}: {record.getMessage()}"
        failure = record.exc_info[1] if record.exc_info else None
        if failure is not None:
            text += f": {type(failure).__name__}: {failure}"
        return " ".join(part.strip() for part in text.split("\n") if part.strip())


def one_line_records() -> None:
    """Every handler of the root logger writes one line per record, and one
    that writes to standard error is there; warnings are records too. Called
    again after a module that may add a handler of its own has loaded."""
    logging.captureWarnings(True)
    root = logging.getLogger()
    if not root.handlers:
        root.addHandler(logging.StreamHandler(sys.stderr))
    for handler in root.handlers:
        if not isinstance(handler.formatter, _OneLine):
            handler.setFormatter(_OneLine())
