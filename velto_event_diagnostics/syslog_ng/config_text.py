"""The statements a syslog-ng configuration declares in its own text, read as
the daemon reads them.

A statement's header is what stands before its first "{" at the top level:
the keyword and the object's name, which may be written bare, in double or
single quotes, or through backtick references to "@define" values (or to the
environment), as in "filter `name` {". Its words are parted by blanks, tabs,
line breaks and commas only: any other character (a form feed, a no-break
space) belongs to the name it stands in. Comments ("#" to the line's end) and
"@" lines (pragmas: "@define", "@include", "@version", ...) are dropped,
quoted strings are kept whole wherever they stand (a "#", "@", "}" or ";"
inside one is text, and so is a line of one that begins with "#" or "@"),
and a statement ends where its braces close; the ";" after it, with blanks
or comments between, ends nothing more. Files that the text includes are not
read. The text is the file's bytes, each taken as the character of its
value (Latin-1), as the daemon reads them: bytes, whatever their encoding.

A definition is expanded only where a header uses it, as it stood where it
was defined (its references to the definitions before it): no layout of
definitions can make the scan take more than a bounded amount of memory
and time; one whose value would grow past what the daemon takes in a line
makes the text unreadable (`UnreadableText`).

The scan is linear: a configuration is read in every cycle, and no layout of
it may make a cycle take longer than the reading. It jumps from one brace,
quote or comment to the next, and over strings and comments, with the string
searches of the library; what lies between is looked at only when a header
is read from it.
"""
from __future__ import annotations

import bisect
import collections
import os
import re

# What the scan stops at, by whether a double and a single quote still open
# strings. A quote that no later quote closes is an ordinary character, and
# so is every later one of its kind: each of them lies inside the text that
# the unclosed string would have taken.
_STOPS = {
    # Between statements a "}" closes nothing: it is read with the text.
    (inside, double, single): re.compile(
        "[{#" + "}" * inside + '"' * double + "'" * single + "]")
    for inside in (True, False) for double in (True, False) for single in (True, False)
}
# A statement's body up to its closing brace, when it holds no string,
# comment or nested brace.
_SIMPLE_BODY = re.compile(r"[^{}\"'#]*\}")
_BLANKS_TO = re.compile(r"[ \t\r\f\v]*")
# Where the "@" of a line that begins with one stands.
_PRAGMA_LINE = re.compile(r"^[ \t\r\f\v]*@", re.MULTILINE)
_DEFINE = re.compile(r"@define[ \t]+(\S+)[ \t]*([^\n]*)", re.ASCII)
# The value of an "@define": one string or one word; a comment may follow.
_DEFINE_VALUE = re.compile(r"""("(?:[^"\\]|\\.)*")|('[^']*')|([^ \t\r\n,#"']*)""")
_BRACES = re.compile(r"[{}]+")
# Pieces of the text before a "{": strings (of the quotes that still open
# them), references, comments, blanks and the rest (a quote that opens no
# string is a piece of its own).
_HEADER_PIECES = {
    (double, single): re.compile(
        (r'("(?:[^"\\]|\\.)*")' if double else "((?!))") + "|"
        + (r"('[^']*')" if single else "((?!))") + "|"
        + r"""(`[\w.-]*`)|#[^\n]*|[ \t\r\n,]+|[^ \t\r\n,#"'`]+|.""", re.DOTALL | re.ASCII)
    for double in (True, False) for single in (True, False)
}
_PLAIN_HEADER = re.compile(r"""[#"'`]""")
# What parts the words of a header for the daemon.
_HEADER_BLANKS = " \t\r\n,"
_WORD_BREAK = re.compile(r"[ \t\r\n,]+")
_REFERENCE = re.compile(r"`([\w.-]*)`", re.ASCII)
# The daemon substitutes references into a buffer of this size, and refuses
# a line that outgrows it; a scan expands no more than this in all.
SUBSTITUTION_LIMIT = 8192
_EXPANSION_BUDGET = 4 << 20
# Escapes of a double-quoted string as the daemon reads them: "\x" takes up
# to two hexadecimal digits, "\o" up to three octal ones, five letters stand
# for control characters, a line feed after the backslash is dropped, and any
# other character stands for itself ("\f" is "f", "\_" is "_").
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{1,2}|o[0-7]{1,3}|.)", re.DOTALL)
_ESCAPES = {"a": "\a", "n": "\n", "r": "\r", "t": "\t", "v": "\v", "\n": ""}
_BLANKS = re.compile(r"\s+", re.ASCII)


# Source drivers that the daemon runs once only: a second internal() stops
# it, and so does a second system() (their sockets and files are taken).
_SINGLE_DRIVER = re.compile(r"(?<![\w-])(internal|system)[ \t\r\n]*\(", re.ASCII)
# What the daemon writes, as it reads the configuration, where a system()
# source stood: it writes out what the source stands for.
_SYSTEM_EXPANDED = re.compile(r"^#Start Block source generator system$", re.MULTILINE)


class UnreadableText(ValueError):
    """A text that the daemon would refuse before reading its statements."""


class _String(str):
    """A quoted string inside a statement's braces, as written."""


class _Scan:
    """One pass over a text: the headers of its top-level statements and,
    when asked, the statements themselves, one a line."""

    def __init__(self, text: str, keep_statements: bool = False) -> None:
        self.__text = text
        self.__keep = keep_statements
        # name -> the positions of its definitions, in text order; and the
        # value of each, as written
        self.__defines: dict[str, list[int]] = {}
        self.__written: dict[tuple[str, int], str] = {}
        self.__expanded: dict[tuple[str, int], str] = {}
        self.__budget = _EXPANSION_BUDGET
        self.__double, self.__single = True, True
        self.headers: list[str] = []
        self.statements: list[str] = []
        # Source drivers of which the daemon runs one only, by the times the
        # statements (outside strings and comments) call them.
        self.single_drivers: collections.Counter[str] = collections.Counter()
        self.__body: list[str] = []
        self.__run()

    def __run(self) -> None:
        text, end = self.__text, len(self.__text)
        self.__pragmas = [match.end() - 1 for match in _PRAGMA_LINE.finditer(text)]
        self.__next_pragma = 0   # index in __pragmas
        position = depth = 0
        region = 0               # where the text before the next "{" begins
        stop, stops = None, None
        while position < end:
            # The next stop stays where it is until the scan passes it (an
            # "@" line may come first) or the kind of stop changes.
            wanted = _STOPS[depth > 0, self.__double, self.__single]
            if stops is not wanted or (stop is not None and stop.start() < position):
                stops = wanted
                stop = stops.search(text, position)
            at = end if stop is None else stop.start()
            if depth == 0:
                pragma = self.__pragma_before(position, at)
                if pragma is not None:
                    # An "@" line ends the statement being read, if any.
                    position = region = self.__pragma_lines(pragma)
                    continue
                # A ";" ends a statement, and so does a "}" that closes
                # nothing.
                region = max(region, text.rfind(";", position, at) + 1,
                             text.rfind("}", position, at) + 1)
            elif self.__keep:
                self.__body.append(text[position:at])
            if stop is None:
                break
            char = text[at]
            if char == "#":
                position = self.__past_comments(at)
            elif char in "\"'":
                close = self.__string_end(at)
                if close < 0:
                    # An ordinary character from here on.
                    if char == '"':
                        self.__double = False
                    else:
                        self.__single = False
                    position = at
                else:
                    if depth and self.__keep:
                        self.__body.append(_String(text[at:close + 1]))
                    position = close + 1
            elif depth == 0:  # "{"
                self.headers.append(self.__header(text[region:at]) if region < at else "")
                simple = _SIMPLE_BODY.match(text, at + 1)
                if simple is None:
                    depth = 1
                    position = at + 1
                else:
                    # A body without strings, comments or braces: the whole
                    # statement in one step.
                    position = region = simple.end()
                    if self.__keep:
                        body = text[at + 1:position - 1]
                        self.__count_drivers(body)
                        inside = " ".join(_BLANKS.split(body.strip(" \t\n\r\f\v")))
                        self.statements.append(_statement(self.headers[-1], inside))
            else:
                run = _BRACES.match(text, at).group()
                position = at + len(run)
                for offset, brace in enumerate(run):
                    if brace == "{":
                        depth += 1
                        if self.__keep:
                            self.__body.append("{")
                        continue
                    depth -= 1
                    if depth:
                        if self.__keep:
                            self.__body.append("}")
                        continue
                    # The statement ends; the rest of the run is read anew.
                    position = region = at + offset + 1
                    if self.__keep:
                        self.__end_statement()
                    break

    def __past_comments(self, at: int) -> int:
        """Past the comment at `at` and the comment lines right after it, to
        the line feed that ends the last of them."""
        text = self.__text
        while True:
            line_end = text.find("\n", at)
            if line_end < 0:
                return len(text)
            if not text.startswith("#", line_end + 1):
                return line_end
            at = line_end + 1

    def __pragma_before(self, position: int, at: int) -> int | None:
        """The "@" of the first "@" line between `position` and `at`; those
        before `position` lay inside strings or comments."""
        pragmas, index = self.__pragmas, self.__next_pragma
        while index < len(pragmas) and pragmas[index] < position:
            index += 1
        self.__next_pragma = index
        if index < len(pragmas) and pragmas[index] < at:
            return pragmas[index]
        return None

    def __string_end(self, opening: int) -> int:
        """Index of the quote closing the string that opens at `opening`, or
        -1 when none closes it. A double-quoted string takes backslash
        escapes, a single-quoted one none."""
        text = self.__text
        if text[opening] == "'":
            return text.find("'", opening + 1)
        close = opening
        while True:
            close = text.find('"', close + 1)
            if close < 0:
                return -1
            backslash = close - 1
            while backslash > opening and text[backslash] == "\\":
                backslash -= 1
            if (close - 1 - backslash) % 2 == 0:
                return close

    def __pragma_lines(self, at: int) -> int:
        """Past the "@" line whose "@" is at `at` and the "@" lines right
        after it; a definition is kept for the backtick references after
        it."""
        text, pragmas = self.__text, self.__pragmas
        while True:
            line_end = text.find("\n", at)
            line_end = len(text) if line_end < 0 else line_end + 1
            if text.startswith("@define", at):
                define = _DEFINE.match(text, at, line_end)
                if define is not None:
                    double, single, word = _DEFINE_VALUE.match(define.group(2)).groups()
                    if double is not None:
                        value = _unescaped(double[1:-1])
                    else:
                        value = word if single is None else single[1:-1]
                    self.__defines.setdefault(define.group(1), []).append(at)
                    self.__written[define.group(1), at] = value
            index = self.__next_pragma + 1
            self.__next_pragma = index
            if index >= len(pragmas) or not _BLANKS_TO.fullmatch(text, line_end, pragmas[index]):
                return line_end
            at = pragmas[index]

    def __header(self, before: str) -> str:
        """The words before a "{", as the daemon reads them: comments
        dropped, names unquoted, references substituted."""
        if _PLAIN_HEADER.search(before) is None:
            return " ".join(word for word in _WORD_BREAK.split(before) if word)
        words, word = [], []
        for match in _HEADER_PIECES[self.__double, self.__single].finditer(before):
            double, single, reference = match.groups()
            piece = match.group()
            if double is not None:
                word.append(self.__substituted(_unescaped(double[1:-1])))
            elif single is not None:
                word.append(self.__substituted(single[1:-1]))
            elif reference is not None:
                word.append(self.__value(reference[1:-1]))
            elif piece[0] in _HEADER_BLANKS or piece[0] == "#":
                words.append("".join(word))
                word = []
            else:
                word.append(piece)
        words.append("".join(word))
        return " ".join(word for word in words if word)

    def __end_statement(self) -> None:
        """The statement whose braces closed, on a line of its own: blanks
        between its pieces made single, strings kept whole with their line
        breaks written out."""
        parts, plain = [], []
        for piece in self.__body:
            if isinstance(piece, _String):
                self.__count_drivers("".join(plain))
                parts += [_BLANKS.sub(" ", "".join(plain)), piece.replace("\n", "\\n")]
                plain = []
            else:
                plain.append(piece)
        self.__count_drivers("".join(plain))
        parts.append(_BLANKS.sub(" ", "".join(plain)))
        inside = "".join(parts).strip()
        self.__body.clear()
        self.statements.append(_statement(self.headers[-1], inside))

    def __count_drivers(self, code: str) -> None:
        """Counts the calls in `code`, a piece of the current statement's
        body outside its strings and comments; a block's definition calls
        nothing until the block is used."""
        if not self.headers[-1].startswith("block "):
            self.single_drivers.update(_SINGLE_DRIVER.findall(code))

    def __value(self, name: str) -> str:
        """What the daemon puts for a backtick reference to `name` here: its
        last "@define" value, or else the variable of the environment;
        nothing when neither is set."""
        value = self.__expand(name, len(self.__text))
        self.__spend(len(value))
        return value

    def __spend(self, size: int) -> None:
        """Counts `size` bytes of expansion against what a scan may expand
        in all."""
        self.__budget -= size
        if self.__budget < 0:
            raise UnreadableText("its definitions expand to more than"
                                 f" {_EXPANSION_BUDGET} bytes in all")

    def __substituted(self, content: str) -> str:
        if "`" not in content:
            return content
        return self.__within_limit(_REFERENCE.sub(lambda m: self.__value(m[1]), content))

    def __definition(self, name: str, before: int) -> tuple[str, int] | None:
        """The definition of `name` that stands last before `before`."""
        positions = self.__defines.get(name, ())
        index = bisect.bisect_left(positions, before)
        return (name, positions[index - 1]) if index else None

    def __expand(self, name: str, before: int) -> str:
        """The value of the definition of `name` last before `before`, its
        own references expanded as they stood where it was defined. Each
        definition is expanded once, those it needs first, without
        recursion."""
        wanted = self.__definition(name, before)
        if wanted is None:
            return os.environ.get(name, "")
        pending = [wanted]
        while pending:
            key = pending[-1]
            if key in self.__expanded:
                pending.pop()
                continue
            raw = self.__written[key]
            references = {reference: self.__definition(reference, key[1])
                          for reference in _REFERENCE.findall(raw)}
            missing = [found for found in references.values()
                       if found is not None and found not in self.__expanded]
            if missing:
                pending.extend(missing)
                continue

            def put(match: re.Match) -> str:
                found = references[match[1]]
                return os.environ.get(match[1], "") if found is None else self.__expanded[found]

            value = self.__within_limit(_REFERENCE.sub(put, raw))
            self.__spend(len(value))
            self.__expanded[key] = value
            pending.pop()
        return self.__expanded[wanted]

    @staticmethod
    def __within_limit(value: str) -> str:
        if len(value) > SUBSTITUTION_LIMIT:
            raise UnreadableText("a backtick reference expands to more than"
                                 f" {SUBSTITUTION_LIMIT} bytes, which syslog-ng refuses")
        return value


def _statement(header: str, inside: str) -> str:
    """A statement on its line, from its header and its body's text."""
    return f"{header} {{ {inside} }};" if inside else f"{header} {{ }};"


def _unescaped(content: str) -> str:
    """The text of a double-quoted string whose content is `content`."""
    return _ESCAPE.sub(_escaped_character, content)


def _escaped_character(escape: re.Match) -> str:
    what = escape[1]
    if len(what) > 1:
        return chr(int(what[1:], 16 if what[0] == "x" else 8))
    return _ESCAPES.get(what, what)


def declared_headers(text: str) -> set[str]:
    """Headers of the top-level statements of a configuration's text, names
    as the daemon reads them ("filter f_dbg" for `filter "f_dbg" {`).
    `UnreadableText` when a reference would grow past the daemon's limit."""
    return set(_Scan(text).headers)


def normalize(text: str) -> str:
    """`text` as one top-level statement a line, its header read as the
    daemon reads it: what precedes "{" on a line is the header of the
    statement that the line declares."""
    return "\n".join(_Scan(text, keep_statements=True).statements)


def single_source_drivers(text: str) -> collections.Counter[str]:
    """How often the configuration's text calls each of the source drivers
    that the daemon runs once only ("internal", "system"), in any statement
    but a block's definition; in text the daemon has read out (its
    preprocessed configuration), a system() source is found where the daemon
    wrote out what it stands for."""
    counts = _Scan(text, keep_statements=True).single_drivers
    counts["system"] += len(_SYSTEM_EXPANDED.findall(text))
    return counts
