"""Where included files end in the daemon's read-out: a line feed is put back
after each one whose last line lacks it, found in the order the daemon
finished the files."""
from __future__ import annotations

import pytest

from velto_event_diagnostics.syslog_ng.read_out import with_file_ends


def many_referenced(ending, files: int = 40):
    """Files each ending in its own line with references (`ending`: its last
    line, as the daemon writes it out), one every fourth line among lines
    that begin and end as theirs do; the 8th file's end is followed by a line
    feed already, so nothing is put back after it."""
    text = expected = ""
    lasts = {}
    for n in range(files):
        last, written = ending(n)
        lasts[f"f{n}"] = last
        noise = f"{written[:3]} other {written[-4:]}\n" * 3
        follows = "\n" if n == 8 else f"filter f{n} {{ }};\n"
        text += noise + written + follows
        expected += noise + written + "\n" + (follows if n != 8 else "")
    return "x\n" + text, lasts, "x\n" + expected


@pytest.mark.parametrize("text, lasts, expected", [
    # a.conf ends in a comment; what follows it is a statement of its own.
    pytest.param("@include \"a.conf\"\n# a# local\nfilter f { };\n", {"a": "# a"},
                 "@include \"a.conf\"\n# a\n# local\nfilter f { };\n", id="one-file"),
    # The same text stands earlier as a whole line of the file: not its end.
    pytest.param("x\n# a\nb\n# asource s { };\n", {"a": "# a"},
                 "x\n# a\nb\n# a\nsource s { };\n", id="earlier-whole-line"),
    # a's end is followed by a line feed (nothing to put back), and is not
    # found; b, finished after it, still is.
    pytest.param("x\n# a\n# bsource s { };\n", {"a": "# a", "b": "# b"},
                 "x\n# a\n# b\nsource s { };\n", id="one-not-found-then-one-found"),
    # Many files ending alike, none found, then one found.
    pytest.param("x\n" + "# EOF\n" * 50 + "# lastsource s { };\n",
                 {**{f"f{n}": "# EOF" for n in range(50)}, "z": "# last"},
                 "x\n" + "# EOF\n" * 50 + "# last\nsource s { };\n", id="many-not-found"),
    # Files ending alike, each found in turn.
    pytest.param("x\n# EOFa\n# EOFb\n", {"f1": "# EOF", "f2": "# EOF"},
                 "x\n# EOF\na\n# EOF\nb\n", id="alike-found-in-turn"),
    # A reference stands for the value the daemon put in its place.
    pytest.param("x\n# see local docsfilter f { };\n", {"a": "# see `site` docs"},
                 "x\n# see local docs\nfilter f { };\n", id="reference"),
    # Files whose last lines hold references and begin alike, or end alike,
    # each found in turn; a line that holds the last piece but does not
    # begin with the first holds none of them.
    pytest.param("x\n# local 1 enda\n# 2 local endb\n",
                 {"a": "# `site` 1 end", "b": "# 2 `site` end"},
                 "x\n# local 1 end\na\n# 2 local end\nb\n", id="references-begin-and-end-alike"),
    pytest.param("x\nzz endq\n# q endfilter f { };\n", {"a": "# `site` end"},
                 "x\nzz endq\n# q end\nfilter f { };\n", id="reference-last-piece-elsewhere"),
    # Many whose last lines are alike around their references, or begin with
    # one, each found in turn; one not found (its line ends there) costs the
    # others nothing.
    pytest.param(*many_referenced(lambda n: (f"# `site` file {n} `site` end",
                                             f"# local file {n} local end")),
                 id="many-alike-around-references"),
    pytest.param(*many_referenced(lambda n: (f"`site` file {n} end", f"local file {n} end")),
                 id="many-beginning-with-a-reference"),
    # One that ends in a reference, or that is an include, is not looked for.
    pytest.param("x\n# see localfilter f { };\n", {"a": "# see `site`"},
                 "x\n# see localfilter f { };\n", id="ends-in-a-reference"),
    # At the very end of the read-out nothing follows to be kept apart.
    pytest.param("x\n# a", {"a": "# a"}, "x\n# a", id="at-the-end"),
])
def test_file_ends_put_back(text, lasts, expected):
    assert with_file_ends(text, list(lasts), lasts.get) == expected
