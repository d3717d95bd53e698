"""Reading the statement headers of a log-daemon configuration's text: names
as the daemon reads them, strings kept whole. Whether the daemon agrees is
judged by the daemon itself in test_conf_repair_generated.py; these rows pin
the reading of each layout."""
from __future__ import annotations

import random

import pytest

from velto_event_diagnostics.syslog_ng.config_text import (
    UnreadableText,
    declared_headers,
    normalize,
)

F_DBG = "{ level(debug); };"


@pytest.mark.parametrize("text, headers", [
    # Names written as the daemon takes them.
    pytest.param(f'filter "f_dbg" {F_DBG}', {"filter f_dbg"}, id="double-quoted-name"),
    pytest.param(f"filter 'f_dbg' {F_DBG}", {"filter f_dbg"}, id="single-quoted-name"),
    pytest.param(f"@define n f_dbg\nfilter `n` {F_DBG}", {"filter f_dbg"}, id="define"),
    pytest.param(f'  @define n "f_d"\nfilter `n`bg {F_DBG}', {"filter f_dbg"},
                 id="quoted-define-value-joined"),
    pytest.param(f'@define a f_\n@define b dbg\nfilter "`a``b`" {F_DBG}', {"filter f_dbg"},
                 id="references-inside-a-string"),
    pytest.param(f"filter f_`VELTO_TEST_NAME` {F_DBG}", {"filter f_dbg"},
                 id="reference-to-the-environment"),
    pytest.param(f"filter f_`nowhere` {F_DBG}", {"filter f_"}, id="undefined-reference-is-empty"),
    pytest.param(f"filter `n` {F_DBG}\n@define n f_dbg\n", {"filter"}, id="defined-only-later"),
    pytest.param(f'@define n f_dbg # the debug filter\nfilter `n` {F_DBG}', {"filter f_dbg"},
                 id="comment-after-a-define"),
    pytest.param(f'@define n "f_\\x64bg" # c\nfilter `n` {F_DBG}', {"filter f_dbg"},
                 id="escape-in-a-quoted-define"),
    pytest.param(f"@define m f_dbg\n@define n `m`\nfilter `n` {F_DBG}", {"filter f_dbg"},
                 id="define-of-a-reference"),
    # A definition takes the values that stood where it was defined.
    pytest.param(f"@define m f_dbg\n@define n `m`\n@define m f_kern\nfilter `n` {F_DBG}",
                 {"filter f_dbg"}, id="define-keeps-what-it-referred-to"),
    pytest.param(f"@define n `m`\n@define m f_dbg\nfilter `n`x `m` {F_DBG}",
                 {"filter x f_dbg"}, id="define-before-what-it-refers-to"),
    # Escapes of double-quoted names, as the daemon reads them.
    pytest.param(f'filter "f\\x5fdbg" {F_DBG}', {"filter f_dbg"}, id="hexadecimal-escape"),
    pytest.param(f'filter "f_\\o144bg" {F_DBG}', {"filter f_dbg"}, id="octal-escape"),
    pytest.param(f'filter "\\f_dbg" {F_DBG}', {"filter f_dbg"}, id="escaped-letter-is-the-letter"),
    pytest.param(f'filter "f_d\\\nbg" {F_DBG}', {"filter f_dbg"}, id="escaped-line-feed-is-dropped"),
    # What parts the words of a header, and what does not.
    pytest.param(f"filter,f_dbg {F_DBG}", {"filter f_dbg"}, id="comma-parts-words"),
    pytest.param(f"filter\tf_dbg\r\n{F_DBG}", {"filter f_dbg"}, id="tab-and-line-break-part-words"),
    pytest.param(f"filter f_dbg\f{F_DBG}", {"filter f_dbg\f"}, id="form-feed-is-in-the-name"),
    pytest.param(f"filter f_dbg\v {F_DBG}", {"filter f_dbg\v"}, id="vertical-tab-is-in-the-name"),
    pytest.param(f"filter \xa0f_dbg {F_DBG}", {"filter \xa0f_dbg"},
                 id="no-break-space-is-in-the-name"),
    # Strings are kept whole: what they hold declares nothing.
    pytest.param('destination d_x { file("/dev/null" template("}; filter f_kern { x")); };',
                 {"destination d_x"}, id="statement-end-inside-a-string"),
    pytest.param('destination d_x { file("/dev/null" template("a\n# b\n@c \'q\n")); };\n'
                 "filter f_kern { x; };", {"destination d_x", "filter f_kern"},
                 id="string-lines-beginning-with-hash-or-at"),
    pytest.param("destination d_x { file('/var/log/#c'); }; # it's \"f\nfilter f_dbg { x; };",
                 {"destination d_x", "filter f_dbg"}, id="hash-inside-quotes"),
    pytest.param('destination d_x { file("a\\"}; filter f_kern {"); };',
                 {"destination d_x"}, id="escaped-quote"),
    # Statement ends the daemon takes.
    pytest.param("filter f_a { x; } ;\nfilter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="blank-before-semicolon"),
    pytest.param("filter f_a { x; };; filter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="semicolon-run"),
    pytest.param("filter f_a { x; } # c\n ; filter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="comment-before-semicolon"),
    pytest.param("filter f_a { x; }; # c\nfilter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="after-trailing-comment"),
    pytest.param("filter f_a { x; } filter f_b { y; };", {"filter f_a", "filter f_b"},
                 id="no-semicolon"),
    pytest.param("filter f_dbg # x\n{ level(debug); };", {"filter f_dbg"},
                 id="comment-between-header-and-brace"),
    pytest.param("log { source { system(); }; filter { level(debug); }; };", {"log"},
                 id="nested-statements-declare-nothing"),
    pytest.param("block source b() { source s_src { system(); }; };", {"block source b()"},
                 id="block-body-declares-nothing"),
    # Comments and "@" lines.
    pytest.param('# filter f_a { x; };\n@include "f"\n  @version: 3.38\nfilter   f_b\n{ y; };',
                 {"filter f_b"}, id="comment-and-pragma-lines"),
    pytest.param("filter f_a { x; }; @define f f\nfilter f_b { y; };",
                 {"filter f_a", "@define f f filter f_b"},
                 id="at-sign-within-a-line-is-text"),
    # Text the daemon refuses is still read in one pass.
    pytest.param('a "x # y\nfilter f_b { y; };', {'a "x filter f_b'},
                 id="unclosed-quote-is-a-character"),
    pytest.param("}}; filter f_a { x; };", {"filter f_a"}, id="stray-closing-braces"),
    pytest.param("filter f_a { x; { y; };", {"filter f_a"}, id="unclosed-brace"),
])
def test_declared_headers(monkeypatch, text, headers):
    monkeypatch.setenv("VELTO_TEST_NAME", "dbg")
    assert declared_headers(text) == headers


def doubling_defines(count: int) -> str:
    """Definitions each twice the one before: a kilobyte that would expand
    to 2 ** count bytes."""
    lines = ['@define a0 "x"'] + [f'@define a{n} "`a{n - 1}``a{n - 1}`"' for n in range(1, count)]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("text, outcome", [
    # Definitions no header uses are never expanded.
    pytest.param(doubling_defines(40) + f"filter f_dbg {F_DBG}", {"filter f_dbg"},
                 id="unused-definitions"),
    pytest.param(doubling_defines(40) + 'filter "f_`a12`" { x; };', {"filter f_" + "x" * 4096},
                 id="used-within-the-limit"),
    pytest.param(doubling_defines(40) + 'filter "f_`a39`" { x; };',
                 "a backtick reference expands to more than 8192 bytes, which syslog-ng refuses",
                 id="used-past-the-limit"),
    pytest.param("".join(f"@define b{n} `a13`\n" for n in range(600))
                 + doubling_defines(14) + "".join(f"filter `b{n}` {{ }};\n" for n in range(600)),
                 {"filter"}, id="defined-before-what-they-refer-to"),
    pytest.param(doubling_defines(14) + "".join(f"@define b{n} `a13`\n" for n in range(600))
                 + "".join(f"filter `b{n}` {{ }};\n" for n in range(600)),
                 "its definitions expand to more than 4194304 bytes in all",
                 id="many-expansions-in-all"),
    # Each use counts: a name of references to one long value, over lines.
    pytest.param(doubling_defines(14) + "filter " + "`a13`\n" * 1000 + "{ };\n",
                 "its definitions expand to more than 4194304 bytes in all",
                 id="many-uses-in-all"),
])
def test_expansion_is_bounded(text, outcome):
    if isinstance(outcome, set):
        assert declared_headers(text) == outcome
    else:
        with pytest.raises(UnreadableText, match=f"^{outcome}$"):
            declared_headers(text)


@pytest.mark.parametrize("text, normalized", [
    pytest.param("filter   f_a\n{  x;\n  # c\n  y; } ;\nsource s_b { z(); };",
                 "filter f_a { x; y; };\nsource s_b { z(); };", id="one-statement-a-line"),
    pytest.param('destination d { file("a  b\n#c"); };',
                 'destination d { file("a  b\\n#c"); };', id="string-kept-whole"),
    pytest.param('filter "f_dbg" { x; };', "filter f_dbg { x; };", id="header-as-read"),
])
def test_normalize(text, normalized):
    assert normalize(text) == normalized


# Every character that starts or ends a string, a comment, an escape, a
# reference, a directive or a statement.
PIECES = ['"', "'", "`", "\\", "#", "@", "{", "}", ";", " ", "\n", "\t", "a", "filter f_dbg",
          "@define n f_dbg\n", "`n`", '"f_dbg"', "};", "} ;", '"x#y"', "'#'", "\n#c\n", "\n@x\n"]


def test_any_text_is_read():
    """Random texts of those pieces: the reading ends and agrees with
    itself whatever comes after a statement."""
    chooser = random.Random(20260101)
    for _ in range(3000):
        text = "".join(chooser.choice(PIECES) for _ in range(chooser.randint(0, 40)))
        headers = declared_headers(text)
        assert headers <= declared_headers(text + "\n}}}}\n;")
        assert isinstance(normalize(text), str)
