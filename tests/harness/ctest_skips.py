"""The reasons of the tests CTest skipped, as pytest's -rs gives them.

    python3 -m tests.harness.ctest_skips REPORT

REPORT is CTest's JUnit report (ctest --output-junit). CTest's summary names
the skipped tests without saying why; the why is in each test's output: a
GoogleTest skip prints its message after "<file>:<line>: Skipped", a test
skipped by its exit status (nsrun without root, say) its last line. Tests
CTest did not run for a missing program or a failed fixture are failures
(CTest lists them so), not skips. One line per reason, most frequent first:

    SKIPPED [<count>] <reason> (<test>, <test>, ... and <n> more)

Prints nothing when no test was skipped; a report that cannot be read is
told on standard error (status 1).
"""
from __future__ import annotations

import re
import sys
import xml.etree.ElementTree as ElementTree
from collections import defaultdict

GTEST_SKIPPED = re.compile(r".+:\d+: Skipped")
# CTest's own marks of a skip (its exit status, its output's pattern);
# every other test it did not run (a missing program, a failed fixture) it
# counts as failed.
SKIP_MARKS = re.compile(r"SKIP_RETURN_CODE=\d+|SKIP_REGULAR_EXPRESSION_MATCHED")
GTEST_RESULT = "[  SKIPPED ]"
NAMES_SHOWN = 5


def skip_reason(output: str, message: str) -> str:
    """The reason of one skipped test from its output and CTest's message."""
    # Line feeds only: a reason may hold any other character.
    lines = output.split("\n")
    for index, line in enumerate(lines):
        if GTEST_SKIPPED.fullmatch(line):
            said = []
            for text in lines[index + 1:]:
                if text.startswith(GTEST_RESULT):
                    break
                said.append(text.strip())
            return " ".join(t for t in said if t) or "(no reason given)"
    last = next((line.strip() for line in reversed(lines) if line.strip()), "")
    if last:
        return last
    status = message.removeprefix("SKIP_RETURN_CODE=")
    return f"(exit status {status}, nothing printed)" if status != message else f"({message}, nothing printed)"


def skipped_tests(report: str) -> list[tuple[str, str]]:
    """(test name, reason) of every skipped test of the report."""
    skipped = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        mark = case.find("skipped")
        if mark is None or not SKIP_MARKS.fullmatch(mark.get("message", "")):
            continue
        output = case.findtext("system-out") or ""
        skipped.append((case.get("name", "?"), skip_reason(output, mark.get("message", ""))))
    return skipped


def summary(skipped: list[tuple[str, str]]) -> list[str]:
    by_reason: dict[str, list[str]] = defaultdict(list)
    for name, reason in skipped:
        by_reason[reason].append(name)
    lines = []
    for reason, names in sorted(by_reason.items(), key=lambda item: (-len(item[1]), item[0])):
        names.sort()
        shown = ", ".join(names[:NAMES_SHOWN])
        if len(names) > NAMES_SHOWN:
            shown += f" and {len(names) - NAMES_SHOWN} more"
        lines.append(f"SKIPPED [{len(names)}] {reason} ({shown})")
    return lines


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: python3 -m tests.harness.ctest_skips REPORT", file=sys.stderr)
        return 2
    try:
        skipped = skipped_tests(argv[1])
    except (OSError, ElementTree.ParseError) as error:
        print(f"ctest_skips: cannot read the report {argv[1]}: {error}", file=sys.stderr)
        return 1
    if skipped:
        print("\nSkipped tests and their reasons:")
        for line in summary(skipped):
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
