"""The regular-expression normalisation that the linear scanner of
`syslog_ng.config_text` replaced, kept as the reference that the scanner must
agree with, and for the benchmark. Backtracking makes it quadratic on some
texts (runs of blank lines, an unclosed string of escaped quotes): small
inputs only.

Its last step ends statements at "}" and a run of ";" like the scanner does;
the old one split at "};" alone, which misread "} ;"."""
from __future__ import annotations

import re

_COMMENT_LINE = re.compile(r"^\s*#.*\n?", re.MULTILINE)
_DIRECTIVE_LINE = re.compile(r"^\s*@.*\n?", re.MULTILINE)
_STRING_OR_COMMENT = re.compile(r"\"(?:[^\"\\]|\\.)*\"|'[^']*'|#[^\n]*", re.DOTALL)
_WHITESPACE_RUN = re.compile(r"\s+")
_STATEMENT_END = re.compile(r"\}(?: ?;)+")


def regex_normalize(text: str) -> str:
    text = _COMMENT_LINE.sub("", text)
    text = _STRING_OR_COMMENT.sub(
        lambda match: "" if match.group().startswith("#") else match.group(), text)
    text = _DIRECTIVE_LINE.sub("", text)
    text = _WHITESPACE_RUN.sub(" ", text)
    return _STATEMENT_END.sub(r"\g<0>\n", text)
