"""Normalisation of a log-daemon configuration's text: the linear scanner
agrees with the regular-expression pipeline it replaced, and reads every
statement header wherever it stands."""
from __future__ import annotations

import random

import pytest

from velto_event_diagnostics.syslog_ng.config_text import (
    declared_headers,
    normalize,
    strip_comments,
)

from .regex_normalize import regex_normalize

# Pieces of the random texts: every character that starts or ends a string,
# a comment, an escape, a directive or a statement, and the headers looked for.
PIECES = ['"', "'", "\\", "#", "@", "{", "}", ";", " ", "  ", "\n", "\t", "\r", "a", "=",
          "filter f_dbg", "source s_src", "};", "} ;", '"x#y"', "'#'", '\\"', "\n#c\n",
          "\n@x\n", "\n  @include \"f\"\n"]


def canonical(normalized: str) -> list[str]:
    """Lines with their blanks made single and trimmed, empty lines gone:
    where the two normalisations may differ in white space alone (a comment
    line is dropped with the blank lines before it, or kept as one)."""
    lines = (" ".join(line.split()) for line in normalized.split("\n"))
    return [line for line in lines if line]


def random_texts(count: int, seed: int = 20260101):
    chooser = random.Random(seed)
    for _ in range(count):
        yield "".join(chooser.choice(PIECES) for _ in range(chooser.randint(0, 40)))


def test_scanner_agrees_with_the_regular_expressions():
    for text in random_texts(5000):
        expected = regex_normalize(text)
        got = normalize(text)
        assert canonical(got) == canonical(expected), repr(text)
        assert declared_headers(got) == declared_headers(expected), repr(text)


@pytest.mark.parametrize("text, expected", [
    pytest.param('a "x # y" # z\nb', 'a "x # y" \nb', id="hash-in-double-quotes"),
    pytest.param("a 'x # y' # z", "a 'x # y' ", id="hash-in-single-quotes"),
    pytest.param('a "x \\" # y" # z', 'a "x \\" # y" ', id="escaped-quote"),
    pytest.param("a 'x \\' # y", "a 'x \\' ", id="no-escape-in-single-quotes"),
    pytest.param('a "x # y', 'a "x ', id="unclosed-quote-is-a-character"),
    pytest.param('a "x # y\nb" c', 'a "x # y\nb" c', id="string-over-two-lines"),
    pytest.param('"\\\\" # z', '"\\\\" ', id="escaped-backslash-ends-before-quote"),
    pytest.param('a "\\', 'a "\\', id="backslash-at-the-end"),
])
def test_comment_stripping(text, expected):
    assert strip_comments(text) == expected


@pytest.mark.parametrize("text, headers", [
    pytest.param("filter f_a { x; } ;\nfilter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="blank-before-semicolon"),
    pytest.param("filter f_a { x; };; filter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="semicolon-run"),
    pytest.param("filter f_a { x; } # c\n ; filter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="comment-before-semicolon"),
    pytest.param("filter f_a { x; }; # c\nfilter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="after-trailing-comment"),
    pytest.param("# filter f_a { x; };\n@include \"f\"\nfilter   f_b\n{ y; };", {"filter f_b"},
                 id="comment-and-directive-lines"),
])
def test_declared_headers(text, headers):
    assert declared_headers(normalize(text)) == headers
