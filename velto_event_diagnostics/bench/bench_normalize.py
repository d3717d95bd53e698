#!/usr/bin/python3
"""Time to read the statement headers of a log-daemon configuration of 1 MB
(what the configuration repair reads in every cycle), on hostile layouts:
an unclosed string of escaped quotes, blank lines, blank-and-space lines,
unclosed quotes of both kinds, comment runs, "@" lines, statement ends
("}" then a megabyte of ";", "};" and "} ;" repeated, whole statements),
quote-and-comment runs, empty strings, braces, references, a definition
redefined in terms of itself and then used, each alone and all mixed; and a
well-formed configuration for information. Target: each under
1 s. The layouts are run in turn; each figure is the median of five runs.
`normalize`, which writes the statements out, is timed on the same layouts
for information. Exits non-zero only when a run fails.
"""
import statistics
import sys
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO_ROOT))

from tests.harness.bench_report import Figure, report  # noqa: E402
from velto_event_diagnostics.syslog_ng.config_text import (  # noqa: E402
    declared_headers,
    normalize,
)

RUNS = 5
SIZE = 1 << 20
TARGET_SECONDS = 1.0

# name: (head, unit repeated to fill the megabyte[, tail])
HOSTILE_UNITS = {
    "unclosed escaped quotes": ('"', '\\"'),
    "blank lines": ("", "\n"),
    "blank-and-space lines": ("", " \n"),
    "unclosed quotes": ("", "\"'"),
    "comment runs": ("", "#\n"),
    "directive lines": ("", " @x\n"),
    "definitions": ("", "@define a b\n"),
    "statement ends": ("", "filter f_x { level(debug); } ;\n"),
    "} and semicolons": ("}", ";"),
    "}; repeated": ("", "};"),
    "} ; repeated": ("", "} ;"),
    "quote, quote, hash, line feed": ("", "'\"#\n"),
    "empty strings": ("", '""'),
    "brace pairs": ("", "{a}"),
    "opening braces": ("", "{"),
    "line feed and at": ("", "\n@"),
    "references": ("", "`a`"),
    # Each definition refers to the one before: the use at the end expands
    # the whole chain.
    "redefinitions used": ("", '@define a "`a`"\n', "filter `a`x { };\n"),
}
WELL_FORMED = """\
source s_src { system(); internal(); };  # local sources
destination d_syslog { file("/var/log/syslog"); };
filter f_dbg { level(debug); };
filter f_syslog3 { not facility(auth, authpriv, mail) and not filter(f_dbg); };
log { source(s_src); filter(f_syslog3); destination(d_syslog); };
"""


def filled(head: str, unit: str, tail: str = "", size: int = SIZE) -> str:
    return head + unit * ((size - len(head) - len(tail)) // len(unit)) + tail


def median_seconds(texts: dict[str, str], read) -> dict[str, float]:
    """Median time of `read` on each text, the texts run in turn."""
    times: dict[str, list[float]] = {name: [] for name in texts}
    for _ in range(RUNS):
        for name, runs in times.items():
            start = time.perf_counter()
            read(texts[name])
            runs.append(time.perf_counter() - start)
    return {name: statistics.median(runs) for name, runs in times.items()}


def main() -> int:
    texts = {name: filled(*shape) for name, shape in HOSTILE_UNITS.items()}
    # The mix of the shapes before the used redefinitions: a mix of other
    # parts is another layout, and the figures would not compare.
    mixed = [shape for name, shape in HOSTILE_UNITS.items() if name != "redefinitions used"]
    part = SIZE // len(mixed)
    texts["all shapes mixed"] = "".join(filled(*shape, size=part) for shape in mixed)
    texts["well-formed"] = filled("", WELL_FORMED)
    figures = [Figure(f"read 1 MB, {name}", seconds, "s", "<", TARGET_SECONDS)
               for name, seconds in median_seconds(texts, declared_headers).items()]
    figures += [Figure(f"normalize 1 MB, {name}", seconds, "s")
                for name, seconds in median_seconds(texts, normalize).items()]
    report("bench_normalize", figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
