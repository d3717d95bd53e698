"""The statements a syslog-ng configuration declares in its own text.

Normalisation drops comments and "@" lines (include directives among them),
keeps quoted strings whole, makes every run of white space one blank and
ends each statement on a line of its own. Each step is one linear pass over
the text: a configuration is read in every cycle, and no layout of it may
make a cycle take longer than the reading.
"""
from __future__ import annotations

import re

_QUOTE_OR_COMMENT = re.compile(r"[\"'#]")
_DOUBLE_QUOTED_STOP = re.compile(r'[\\"]')
_WHITESPACE_RUN = re.compile(r"\s+")
# "}" and a run of ";" with blanks between them closes a statement: the
# daemon takes "} ;" and "};;" as it takes "};".
_STATEMENT_END = re.compile(r"\}(?: ?;)+")


def normalize(text: str) -> str:
    """`text` as one statement a line; what precedes "{" on a line is the
    header of the statement that the line declares."""
    text = _without_lines_starting_with(text, "#")
    text = strip_comments(text)
    text = _without_lines_starting_with(text, "@")
    text = _WHITESPACE_RUN.sub(" ", text)
    return _STATEMENT_END.sub(r"\g<0>\n", text)


def declared_headers(normalized: str) -> set[str]:
    """Headers of the statements of a normalised text."""
    return {line.split("{", 1)[0].strip() for line in normalized.splitlines() if "{" in line}


def _without_lines_starting_with(text: str, mark: str) -> str:
    return "\n".join(line for line in text.split("\n") if not line.lstrip().startswith(mark))


def strip_comments(text: str) -> str:
    """`text` without its comments ("#" to the line's end); a "#" inside a
    quoted string is no comment. A double-quoted string takes backslash
    escapes, a single-quoted one none. A quote that no later quote closes is
    an ordinary character."""
    kept: list[str] = []
    start = position = 0
    # Once a quote of a kind is left unclosed, no later quote of that kind
    # can be closed either: every later one lies inside the text that the
    # unclosed string would have taken.
    closable = {'"': True, "'": True}
    while match := _QUOTE_OR_COMMENT.search(text, position):
        at = match.start()
        char = text[at]
        if char == "#":
            kept.append(text[start:at])
            line_end = text.find("\n", at)
            start = position = len(text) if line_end < 0 else line_end
            continue
        end = _string_end(text, at) if closable[char] else -1
        if end < 0:
            closable[char] = False
            position = at + 1
        else:
            position = end
    kept.append(text[start:])
    return "".join(kept)


def _string_end(text: str, opening: int) -> int:
    """Index past the quote closing the string that opens at `opening`, or
    -1 when none closes it."""
    if text[opening] == "'":
        close = text.find("'", opening + 1)
        return -1 if close < 0 else close + 1
    position = opening + 1
    while stop := _DOUBLE_QUOTED_STOP.search(text, position):
        if text[stop.start()] == '"':
            return stop.start() + 1
        position = stop.start() + 2
    return -1
