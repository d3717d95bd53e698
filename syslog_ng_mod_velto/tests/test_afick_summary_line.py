"""The summary line is read in linear time, with the matches and groups of
its pattern."""
import random
import re

import pytest

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.afick.afick_prefilter import AfickPrefilter
from syslog_ng_mod_velto.parsers.afick.summary_line import match_summary

# The line's pattern as the report format defines it: the reference.
PATTERN = re.compile(r"^# Hash database ((?P<state>.*) successfully)?.*\d+ files "
                     r"(entered|scanned, (?P<changed>\d+) changed).*$")
SEED = 20261212
PIECES = ["# Hash database ", " successfully", "successfully", " files ", " files", "entered",
          "scanned, ", "scanned", " changed", "1", "\u0663", "12", "0", " ", "x", "\n", ":"]


def reference(text):
    match = PATTERN.match(text)
    return None if match is None else (match[0], match["state"], match["changed"])


def found(text):
    match = match_summary(text)
    return None if match is None else tuple(match)


EDGES = [
    "# Hash database updated successfully : 1234 files scanned, 2 changed",
    "# Hash database : 1234 files scanned, 0 changed",
    "# Hash database created successfully : 1234 files entered",
    "# Hash database  successfully 1 files entered",  # an empty state
    "# Hash database successfully 1 files entered",  # " successfully" inside the prefix
    "# Hash database a successfully b successfully 1 files entered",
    "# Hash database a successfully 1 files entered b successfully",
    "# Hash database a successfully1 files entered",  # no digit after the state
    "# Hash database 1 files scanned, 2 changed 3 files entered",
    "# Hash database 1 files entered 3 files scanned, x changed",
    "# Hash database 1 files scanned, 2 changedX",
    "# Hash database 1 files scanned, changed",
    "# Hash database \u0663 files scanned, \u0664\u0665 changed",  # any decimal digit
    "# Hash database 1 files files entered",
    "# Hash database 1 files  files entered",
    "# Hash database 12 files entered\n",
    "# Hash database 12 files entered\n\n",
    "# Hash database 12\nfiles entered",
    "# Hash database x files entered",
    "# Hash database files entered",
    "# Hash database 1 files entere",
    "#Hash database 1 files entered",
    " # Hash database 1 files entered",
]


@pytest.mark.parametrize("text", EDGES)
def test_edges_match_as_the_pattern_does(text):
    assert found(text) == reference(text)


def generated(rng):
    def piece():
        roll = rng.random()
        if roll < 0.3:
            count = rng.choice(["2", "\u0663", "", "1x", "12"])
            return (rng.choice(["1", "12", "x1", "\u0663"]) + " files "
                    + rng.choice(["entered", "scanned", f"scanned, {count} changed",
                                  f"scanned, {count} chang"]))
        if roll < 0.5:
            return rng.choice(["ok", "", " ", "a b"]) + " successfully" + rng.choice(["", ":"])
        return rng.choice(PIECES)
    head = "# Hash database " if rng.random() < 0.95 else rng.choice(PIECES)
    return head + "".join(piece() for _ in range(rng.randint(0, 7)))


def test_generated_lines_match_as_the_pattern_does():
    rng = random.Random(SEED)
    lines = [generated(rng) for _ in range(30000)]
    matched = 0
    for text in lines:
        expected = reference(text)
        assert found(text) == expected, text
        matched += expected is not None
    assert matched > 5000  # the corpus exercises matches, not only refusals


class CountedText(str):
    """A line that counts the characters the reader's scans of it cover."""

    def __new__(cls, text):
        line = super().__new__(cls, text)
        line.scanned = 0
        return line

    def _bounds(self, start, end):
        return start or 0, len(self) if end is None else end

    def find(self, sub, start=None, end=None):
        start, end = self._bounds(start, end)
        at = super().find(sub, start, end)
        self.scanned += (end if at == -1 else at + len(sub)) - start
        return at

    def rfind(self, sub, start=None, end=None):
        start, end = self._bounds(start, end)
        at = super().rfind(sub, start, end)
        self.scanned += end - (start if at == -1 else at)
        return at

    def startswith(self, prefix, start=None, end=None):
        self.scanned += len(prefix)
        return super().startswith(prefix, start, end)

    def __getitem__(self, key):
        self.scanned += len(range(*key.indices(len(self)))) if isinstance(key, slice) else 1
        return super().__getitem__(key)


# The few scans of the line: a reader that backtracks goes over it again
# for each run of digits or each " files ", which a long line multiplies.
SCANS = 8


@pytest.mark.parametrize("body", ["9" * 60000, "1 files scanned, " * 4000,
                                  " successfully 1" * 5000, "1" * 60000 + " files scanned, ",
                                  " 1 files scanned, 2 changed" * 4000],
                         ids=["digits", "unfinished counts", "states", "digits then count",
                              "counts"])
def test_a_long_line_is_read_at_once(body):
    line = CountedText("# Hash database " + body)
    match = match_summary(line)
    # Read through, and only a few times over.
    assert len(line) <= line.scanned <= SCANS * len(line), line.scanned / len(line)
    prefilter = AfickPrefilter()
    msg = ModVeltoLogMessage.from_dict({"MESSAGE": str(line)})
    prefilter.parse(msg)
    assert msg["afick.summary"] == (match.text if match else "")
    assert (match is not None) == body.endswith("changed")
