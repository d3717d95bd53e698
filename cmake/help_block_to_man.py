#!/usr/bin/python3
"""One block of a program's --help as nested manual-page entries.

    help_block_to_man.py HEADING SECTION OUTPUT PROGRAM [ARGUMENTS...]

The block starts at the line HEADING (for example "Command:") and ends at the
next empty line. Its lines are laid out in two columns: an entry ("  add
[<name>] allow|block,<params>") whose indentation gives its depth, and from
column DESCRIPTION_COLUMN on its description. Printed, the block becomes a
help2man include file holding the section SECTION: each entry a tagged
paragraph, the entries deeper than it nested under it, so that the page keeps
the help's tree (help2man alone reads every indented line as an option of
the same level and runs long entries into their text). PROGRAM ARGUMENTS
print the help; OUTPUT gets the include file.
"""
from __future__ import annotations

import subprocess
import sys
from dataclasses import dataclass, field

DESCRIPTION_COLUMN = 42


@dataclass
class Entry:
    indent: int
    terms: list[str]
    description: list[str]
    children: list["Entry"] = field(default_factory=list)


def block_lines(help_text: str, heading: str) -> list[str]:
    lines = help_text.splitlines()
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    return lines[start:end]


def split_columns(line: str) -> tuple[int, str, str]:
    """(indentation, entry text, description text) of one line."""
    left, right = line[:DESCRIPTION_COLUMN], line[DESCRIPTION_COLUMN:]
    if right and left and not left[-1].isspace():
        # No description column: the entry runs on past it.
        left, right = line, ""
    text = left.strip()
    return len(left) - len(left.lstrip()), text, right.strip()


def continues_entry(previous: Entry, indent: int) -> bool:
    """A line indented under the arguments of the entry before it (not under
    its first word) carries more of that entry's text."""
    first_word = previous.terms[0].split()[0]
    return indent > previous.indent + len(first_word)


def parse(lines: list[str]) -> list[Entry]:
    roots: list[Entry] = []
    stack: list[Entry] = []
    previous: Entry | None = None
    for line in lines:
        indent, text, description = split_columns(line)
        if previous and not text:
            previous.description.append(description)
            continue
        if previous and not description and continues_entry(previous, indent):
            previous.terms.append(text)
            continue
        entry = Entry(indent, [text], [description] if description else [])
        while stack and stack[-1].indent >= indent:
            stack.pop()
        (stack[-1].children if stack else roots).append(entry)
        stack.append(entry)
        previous = entry
    return roots


def roff_text(text: str) -> str:
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def roff_term(entry: Entry, text: str) -> str:
    """The command word of an entry bold; a heading without a description
    (its children follow) stays plain."""
    if not entry.description:
        return roff_text(text)
    word, _, rest = text.partition(" ")
    return f"\\fB{roff_text(word)}\\fR" + (f" {roff_text(rest)}" if rest else "")


def roff(entries: list[Entry]) -> list[str]:
    out: list[str] = []
    for entry in entries:
        out += [".TP", roff_term(entry, entry.terms[0])]
        for more in entry.terms[1:]:
            out += [".TQ", roff_text(more)]
        out += [roff_text(d) for d in entry.description] or [r"\&"]
        if entry.children:
            out += [".RS"] + roff(entry.children) + [".RE"]
    return out


def main(argv: list[str]) -> int:
    if len(argv) < 5:
        print("usage: help_block_to_man.py HEADING SECTION OUTPUT PROGRAM [ARGUMENTS...]",
              file=sys.stderr)
        return 2
    heading, section, output = argv[1:4]
    help_text = subprocess.run(argv[4:], check=True, capture_output=True, text=True).stdout
    try:
        lines = block_lines(help_text, heading)
    except ValueError:
        print(f"help_block_to_man.py: no line {heading!r} in the help", file=sys.stderr)
        return 1
    # The entries are names and syntax: neither hyphenated nor spread to the
    # margin, whatever the width of the terminal.
    layout = ['.\\" Names and syntax are neither hyphenated nor spread.', ".nh", ".ad l"]
    with open(output, "w", encoding="utf-8") as out:
        out.write(f"[{section}]\n" + "\n".join(layout + roff(parse(lines))) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
