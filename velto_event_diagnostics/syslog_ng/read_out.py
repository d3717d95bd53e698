"""A configuration as syslog-ng reads it, in the daemon's own words: the text
it writes out of it (`--preprocess-into`: the files it includes, its
definitions and blocks resolved) and the files it reads on the way, as its
debug messages name them.

The written-out text runs the files together as they are: an included file
whose last line lacks a line feed goes on the same line as what follows it,
so that a comment at its end would seem to take in the next statement. The
daemon read that statement, since a comment ends with its file: the line
feed is put back where such a file ends."""
from __future__ import annotations

import bisect
import collections
import os
import re
from typing import NamedTuple

from velto_event_diagnostics.utils.timed_process import OutputTooLarge, run_timed
from velto_event_diagnostics.utils.whole_file import read_whole

# What the daemon writes out of a configuration (its includes in it).
READ_OUT_LIMIT = 32 << 20
# An included file is read whole, up to this size.
FILE_LIMIT = 16 << 20
_TIME_STAMP = re.compile(r"\[[^\]]*\] ")
# The debug messages that name a file read, in the order the daemon reads.
_STARTED = re.compile(r"Starting to read include file; filename='((?:[^'\\]|\\.)*)'")
_FINISHED = re.compile(r"Finishing include; filename='((?:[^'\\]|\\.)*)'")
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{2}|.)", re.DOTALL)
# A reference to a definition, which the daemon replaces by its value
# everywhere in a file, its comments too.
_REFERENCE = re.compile(r"`[^`\n]*`")


class Refused(Exception):
    """The daemon cannot read a configuration; the text says why."""


class ReadOutTooLarge(OSError):
    """The daemon's read-out of a configuration passes the tool's bound: the
    daemon may read and run it all the same."""


class ReadOutTimedOut(OSError):
    """The daemon did not finish its read-out within the tool's time limit
    (a busy machine, say): it refused nothing."""


class ReadOut(NamedTuple):
    text: str              # the configuration as the daemon reads it, bytes as Latin-1
    files: tuple[str, ...]  # the files it includes, in the order it starts them
    written: str = ""      # `text` as the daemon wrote it out, no line feed put back

    def reads(self, path: str | os.PathLike) -> bool:
        """Whether the daemon reads the file at `path` (the same file by
        another name too)."""
        wanted = os.path.realpath(path)
        return any(os.path.realpath(name) == wanted for name in self.files)


def lines(output: str) -> list[str]:
    """The daemon's lines, its time stamps dropped: a line feed ends one."""
    found = [_TIME_STAMP.sub("", line, count=1).strip() for line in output.split("\n")]
    return [line for line in found if line]


def problem_line(errors: str) -> str:
    """The line of the daemon's complaint that names the problem: its first
    error, not the warnings before it."""
    found = lines(errors)
    for wanted in (lambda line: line.startswith("Error"),
                   lambda line: not line.startswith("WARNING")):
        for line in found:
            if wanted(line):
                return line
    return found[0] if found else "Unknown syntax error"


async def read_out(syslog_ng: str, path: str, timeout: float) -> ReadOut:
    """The configuration at `path` as the daemon reads it; `Refused` when it
    cannot read it. Bytes of any encoding stay as they are, one character
    each."""
    done = await _run(syslog_ng, path, timeout, "--debug", "--stderr")
    if done.returncode != 0:
        # Its complaint alone, without the debug messages around it.
        done = await _run(syslog_ng, path, timeout)
        if done.returncode != 0:
            raise Refused(problem_line(done.stderr.decode("utf-8", "replace")))
        raise Refused("it reads the configuration only without its debug messages")
    account = done.stderr.decode("latin-1")
    started = tuple(_unescaped(name) for name in _STARTED.findall(account))
    finished = [_unescaped(name) for name in _FINISHED.findall(account)]
    written = done.stdout.decode("latin-1")
    return ReadOut(with_file_ends(written, finished, _last_line_unended), started, written)


async def _run(syslog_ng: str, path: str, timeout: float, *options: str):
    try:
        return await run_timed(syslog_ng, "--preprocess-into=/dev/stdout", f"--cfgfile={path}",
                               *options, timeout=timeout, output_limit=READ_OUT_LIMIT)
    except TimeoutError:
        # The candidate's name is the tool's: the message names none.
        raise ReadOutTimedOut("syslog-ng did not finish reading the configuration out within"
                              f" the {timeout:g} s this tool waits (its bound, not syslog-ng's)"
                              ) from None
    except OutputTooLarge:
        raise ReadOutTooLarge(f"{path} reads out, as syslog-ng reads it, to more than the"
                              f" {READ_OUT_LIMIT} bytes this tool reads (its bound, not"
                              " syslog-ng's)") from None


def _unescaped(name: str) -> str:
    """A file name as the daemon's message quotes it."""
    return _ESCAPE.sub(lambda m: chr(int(m[1][1:], 16)) if len(m[1]) == 3 else m[1], name)


def _last_line_unended(path: str) -> str | None:
    """The last line of the file when no line feed ends it, else None (also
    when the file cannot be read: then nothing is put back for it)."""
    try:
        data = read_whole(path, FILE_LIMIT)
    except OSError:
        return None
    if not data or data.endswith(b"\n"):
        return None
    return data[data.rfind(b"\n") + 1:].decode("latin-1")


def with_file_ends(text: str, finished: list[str], last_line_unended) -> str:
    """`text` with a line feed after each included file whose last line
    lacks one. The files end in the text in the order the daemon finished
    them (`finished`); each one's last line is looked for after the end of
    the one before, at a line's start and followed by more than a line
    feed. A reference to a definition in it (`name`) stands for the value
    the daemon put in its place; a last line that ends in a reference (whose
    value's end is not known) or that is an include is not looked for. The
    places of every last line are found in one pass over the text's lines,
    so that a last line not found costs no more than one found."""
    wanted = []
    for path in finished:
        last = last_line_unended(path)
        if last is None or last.lstrip().startswith("@include"):
            continue
        pieces = tuple(_REFERENCE.split(last))
        if len(pieces) > 1 and not pieces[-1]:
            continue
        wanted.append(pieces)
    if not wanted:
        return text
    places = _places(text, set(wanted))
    out, position = [], 0
    for pieces in wanted:
        starts, ends = places[pieces]
        at = bisect.bisect_left(starts, position)
        if at == len(starts):
            continue
        out += [text[position:ends[at]], "\n"]
        position = ends[at]
    out.append(text[position:])
    return "".join(out)


class _Node(dict):
    """A node of the tree of last lines' first pieces: the next character's
    node by character, the last lines without a reference that end here,
    and those with references whose first piece ends here."""
    __slots__ = ("ending", "referenced")

    def __init__(self) -> None:
        super().__init__()
        self.ending: list[tuple[str, ...]] = []
        self.referenced: list[tuple[str, ...]] = []


class _Automaton:
    """Every place where one of `keys` ends in a text, found in one pass
    over it whatever the number of keys (Aho-Corasick)."""

    def __init__(self, keys) -> None:
        goto: list[dict[str, int]] = [{}]
        out: list[tuple[str, ...]] = [()]
        for key in keys:
            state = 0
            for char in key:
                following = goto[state].get(char)
                if following is None:
                    following = goto[state][char] = len(goto)
                    goto.append({})
                    out.append(())
                state = following
            out[state] += (key,)
        # Where to go on when the next character continues no key from a
        # state: the longest end of what was read that begins a key.
        fail = [0] * len(goto)
        queue = collections.deque(goto[0].values())
        while queue:
            state = queue.popleft()
            for char, following in goto[state].items():
                queue.append(following)
                back = fail[state]
                while back and char not in goto[back]:
                    back = fail[back]
                back = fail[following] = goto[back].get(char, 0)
                if out[back]:
                    out[following] += out[back]
        self.goto, self.fail, self.out = goto, fail, out

    def keys_in(self, text: str, start: int, end: int) -> set[str]:
        """The keys that stand in text[start:end]."""
        goto, fail, out = self.goto, self.fail, self.out
        state, found = 0, set()
        for at in range(start, end):
            char = text[at]
            while state and char not in goto[state]:
                state = fail[state]
            state = goto[state].get(char, 0)
            if out[state]:
                found.update(out[state])
        return found


def _match_end(text: str, start: int, end: int, pieces: tuple[str, ...]) -> int | None:
    """Where the last line of `pieces` ends when it stands at the line that
    follows the line feed at `start` and ends at `end`: each reference is
    the shortest text of the line that lets the pieces follow (the first
    place of each piece after the one before); None when it does not."""
    at = start + 1
    if not text.startswith(pieces[0], at, end):
        return None
    at += len(pieces[0])
    for piece in pieces[1:]:
        found = text.find(piece, at, end)
        if found == -1:
            return None
        at = found + len(piece)
    return at


# At most this many last lines beginning like a line are tried on it one by
# one; past it, those tried are found through the pieces the line holds.
_TRIED_DIRECTLY = 16


def _pieces_found_by(wanted) -> dict[str, list[tuple[str, ...]]]:
    """Last lines with references by the piece (after the first) that finds
    each: the one the fewest of them hold, so that last lines alike in all
    but one piece are found by that one."""
    holding = collections.Counter(piece for pieces in wanted
                                  for piece in set(pieces[1:]) if piece)
    found_by = collections.defaultdict(list)
    for pieces in wanted:
        found_by[min((piece for piece in pieces[1:] if piece), key=holding.__getitem__)].append(
            pieces)
    return found_by


def _places(text: str, wanted: set[tuple[str, ...]]) -> dict:
    """For each last line (its pieces between references), the places where
    it stands in `text`: (the line feed before it, its end), in the text's
    order. A line holds a last line when it begins with it and goes on past
    it, each reference standing for some text of the line. One with
    references is tried on a line that begins with its first piece; when many
    begin alike, only on one that also holds the piece that finds it (those
    of either kind being the fewer): many last lines that begin alike, end
    alike, or both, are not each tried on every line."""
    root = _Node()
    referenced = []
    for pieces in wanted:
        node = root
        for char in pieces[0]:
            node = node.setdefault(char, _Node())
        if len(pieces) > 1:
            referenced.append(pieces)
            node.referenced.append(pieces)
        else:
            node.ending.append(pieces)
    found_by = _pieces_found_by(referenced)
    finding = _Automaton(found_by)
    places = {pieces: ([], []) for pieces in wanted}
    size = len(text)

    def found(pieces, start: int, end: int) -> None:
        if end < size and text[end] != "\n":
            starts, ends = places[pieces]
            starts.append(start)
            ends.append(end)

    def found_with_references(start: int, begun: list[_Node]) -> None:
        end = text.find("\n", start + 1)
        end = size if end == -1 else end
        beginning = sum(len(node.referenced) for node in begun)
        tried = (pieces for node in begun for pieces in node.referenced)
        if beginning > _TRIED_DIRECTLY:
            keys = finding.keys_in(text, start + 1, end)
            if sum(len(found_by[key]) for key in keys) < beginning:
                tried = (pieces for key in keys for pieces in found_by[key])
        for pieces in tried:
            match_end = _match_end(text, start, end, pieces)
            if match_end is not None:
                found(pieces, start, match_end)

    start = text.find("\n")
    while start != -1:
        node, at, begun = root, start + 1, []
        while True:
            for pieces in node.ending:
                found(pieces, start, at)
            if node.referenced:
                begun.append(node)
            if at == size:
                break
            node = node.get(text[at])
            if node is None:
                break
            at += 1
        if begun:
            found_with_references(start, begun)
        start = text.find("\n", start + 1)
    return places
