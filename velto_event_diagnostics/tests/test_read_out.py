"""Where included files end in the daemon's read-out: a line feed is put back
after each one whose last line lacks it, found in the order the daemon
finished the files."""
from __future__ import annotations

import pytest

from velto_event_diagnostics.syslog_ng.read_out import with_file_ends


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
    # One that ends in a reference, or that is an include, is not looked for.
    pytest.param("x\n# see localfilter f { };\n", {"a": "# see `site`"},
                 "x\n# see localfilter f { };\n", id="ends-in-a-reference"),
    # At the very end of the read-out nothing follows to be kept apart.
    pytest.param("x\n# a", {"a": "# a"}, "x\n# a", id="at-the-end"),
])
def test_file_ends_put_back(text, lasts, expected):
    assert with_file_ends(text, list(lasts), lasts.get) == expected
