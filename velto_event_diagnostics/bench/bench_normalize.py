#!/usr/bin/python3
"""Time to normalise a log-daemon configuration of 1 MB (the read that the
configuration repair makes in every cycle).

1. Hostile shapes, each alone and all mixed: an unclosed string of escaped
   quotes, blank lines, blank-and-space lines, unclosed quotes of both
   kinds, comment runs, "@" lines, "} ;" statement ends. Target: each under
   1 s.
2. A well-formed configuration (the stock statements repeated): the scanner
   against the regular-expression pipeline it replaced, for information.

Compared runs alternate; each figure is the median of five runs. Exits
non-zero only when a run fails.
"""
import statistics
import sys
import time
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO_ROOT))

from tests.harness.bench_report import Figure, report  # noqa: E402
from velto_event_diagnostics.syslog_ng.config_text import normalize  # noqa: E402
from velto_event_diagnostics.tests.regex_normalize import regex_normalize  # noqa: E402

RUNS = 5
SIZE = 1 << 20
TARGET_SECONDS = 1.0

HOSTILE_UNITS = {
    "unclosed escaped quotes": ('"', '\\"'),
    "blank lines": ("", "\n"),
    "blank-and-space lines": ("", " \n"),
    "unclosed quotes": ("", "\"'"),
    "comment runs": ("", "#\n"),
    "directive lines": ("", " @x\n"),
    "statement ends": ("", "filter f_x { level(debug); } ;\n"),
}
WELL_FORMED = """\
source s_src { system(); internal(); };  # local sources
destination d_syslog { file("/var/log/syslog"); };
filter f_dbg { level(debug); };
filter f_syslog3 { not facility(auth, authpriv, mail) and not filter(f_dbg); };
log { source(s_src); filter(f_syslog3); destination(d_syslog); };
"""


def filled(head: str, unit: str, size: int = SIZE) -> str:
    return head + unit * ((size - len(head)) // len(unit))


def median_seconds(texts: dict[str, str], normalizers: dict[str, callable]) -> dict:
    """Median time of each (text, normaliser) pair, the pairs run in turn."""
    times: dict = {(t, n): [] for t in texts for n in normalizers}
    for _ in range(RUNS):
        for (text_name, normalizer_name), runs in times.items():
            start = time.perf_counter()
            normalizers[normalizer_name](texts[text_name])
            runs.append(time.perf_counter() - start)
    return {key: statistics.median(runs) for key, runs in times.items()}


def main() -> int:
    hostile = {name: filled(*shape) for name, shape in HOSTILE_UNITS.items()}
    part = SIZE // len(HOSTILE_UNITS)
    hostile["all shapes mixed"] = "".join(filled(head, unit, part)
                                          for head, unit in HOSTILE_UNITS.values())
    well_formed = {"well-formed": filled("", WELL_FORMED)}
    if normalize(well_formed["well-formed"]) != regex_normalize(well_formed["well-formed"]):
        print("bench_normalize: the two normalisations differ on the well-formed text")
        return 1

    figures = [Figure(f"normalise 1 MB, {name}", seconds, "s", "<", TARGET_SECONDS)
               for (name, _), seconds in median_seconds(hostile, {"scanner": normalize}).items()]
    compared = median_seconds(well_formed, {"scanner": normalize, "regex": regex_normalize})
    figures += [Figure(f"normalise 1 MB well-formed, {name}", seconds, "s")
                for (_, name), seconds in compared.items()]
    report("bench_normalize", figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
