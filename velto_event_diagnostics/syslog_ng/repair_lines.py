"""The repair's lines in a file that other writers write too: appended on
lines of their own, and taken out again as exactly those lines, so that
every other writer's line stays whole and on a line of its own, whether the
file ended with a line feed or not, and whatever was written above or below
them since."""
from __future__ import annotations


def on_own_line(text: bytes, lines: bytes) -> bytes:
    """`lines` as appended to `text`: after a line feed when `text` lacks
    one at its end."""
    if text and not text.endswith(b"\n"):
        return b"\n" + lines
    return lines


def without_lines(current: bytes, before: bytes, addition: bytes) -> bytes | None:
    """`current` with the repair's lines taken out, where `addition` is what
    the repair appended to `before` (`on_own_line`); None when they cannot
    be told apart any more (gone, or there twice). They are looked for where
    the repair put them, else anywhere as lines of their own. The line feed
    the repair put before them (the text it followed lacked one) now ends
    that line for what follows: it goes only when nothing follows and the
    text before it ends as `before` did, so that the last line is as it was."""
    fed = addition.startswith(b"\n")
    lines = addition[1:] if fed else addition
    if current.startswith(before + addition):
        at = len(before) + len(addition) - len(lines)
    else:
        places = _line_starts_of(lines, current)
        if len(places) != 1:
            return None
        at = places[0]
    end = at + len(lines)
    if fed and end == len(current) and current[:at - 1].endswith(before):
        at -= 1
    return current[:at] + current[end:]


def _line_starts_of(lines: bytes, text: bytes) -> list[int]:
    """Where `lines` stand in `text` as lines of their own, not inside
    another line (a directive in a comment line, say)."""
    places, at = [], text.find(lines)
    while at != -1:
        if at == 0 or text[at - 1:at] == b"\n":
            places.append(at)
        at = text.find(lines, at + 1)
    return places
