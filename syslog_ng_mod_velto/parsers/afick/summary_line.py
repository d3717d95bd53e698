"""The report's summary line ("# Hash database ... N files ..."), read in
linear time.

The line's pattern,

    ^# Hash database ((?P<state>.*) successfully)?.*\\d+ files
    (entered|scanned, (?P<changed>\\d+) changed).*$

backtracks quadratically over long runs of digits. `match_summary` gives
what that pattern's `match` gives, found with a few scans instead:

- the count: the greedy `.*` before `\\d+ files` makes the last " files "
  that has a digit before it and "entered" or "scanned, <digits> changed"
  after it the one that counts;
- the state: the greedy `(?P<state>.*) successfully` makes it the text up to
  the last " successfully" that ends before that count's last digit; with
  none, the optional group takes no part;
- `.` never crosses a line feed, and `$` stands at the end or before a line
  feed that ends the text.
"""
from typing import NamedTuple, Optional

PREFIX = "# Hash database "
FILES = " files "
ENTERED = "entered"
SCANNED = "scanned, "
CHANGED = " changed"
SUCCESSFULLY = " successfully"


class SummaryMatch(NamedTuple):
    text: str  # the whole matched text, the pattern's group 0
    state: Optional[str]  # None where the group takes no part
    changed: Optional[str]


def _changed_count(text: str, at: int, end: int) -> Optional[str]:
    """The digits of "<digits> changed" at `at`, or None."""
    stop = at
    while stop < end and text[stop].isdecimal():  # \d: any Unicode decimal digit
        stop += 1
    if stop > at and text.startswith(CHANGED, stop, end):
        return text[at:stop]
    return None


def _count_after(text: str, files: int, end: int):
    """(qualifies, changed) of the " files " at index `files`."""
    after = files + len(FILES)
    if text.startswith(ENTERED, after, end):
        return True, None
    if text.startswith(SCANNED, after, end):
        changed = _changed_count(text, after + len(SCANNED), end)
        return changed is not None, changed
    return False, None


def match_summary(text: str) -> Optional[SummaryMatch]:
    if not text.startswith(PREFIX):
        return None
    end = text.find("\n")
    if end == -1:
        end = len(text)
    elif end != len(text) - 1:
        return None
    start = len(PREFIX)
    bound = end
    while True:
        files = text.rfind(FILES, start, bound)
        if files < start + 1:  # a digit must stand between the prefix and " files "
            return None
        if text[files - 1].isdecimal():
            qualifies, changed = _count_after(text, files, end)
            if qualifies:
                break
        bound = files + len(FILES) - 1  # the next may share this one's first blank
    successfully = text.rfind(SUCCESSFULLY, start, files - 1)
    state = text[start:successfully] if successfully != -1 else None
    return SummaryMatch(text[:end], state, changed)
