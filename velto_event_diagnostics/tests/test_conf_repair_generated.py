"""Configurations from a seeded generator, repaired and judged by the real
`syslog-ng -s` only: names written as the daemon reads them (quoted, with
escapes, through "@define"), words parted by commas or followed by a form feed
or a no-break space (which the daemon takes for a part of the name),
components declared in included files, statement ends and declarations
inside strings, string lines that begin with "#" or "@". For
every configuration the daemon accepts, the repaired one is accepted too and
holds what it held before; and, unless a component was left to an included
file, every component the generator touched is declared for the daemon with
no error recorded. VELTO_GENERATED_CONFIGS sets how many are generated."""
from __future__ import annotations

import json
import os
import random
import subprocess
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT, SYSTEM_PYTHON, nsrun_argv

pytestmark = [pytest.mark.ns, pytest.mark.usefixtures("needs_root")]

COUNT = int(os.environ.get("VELTO_GENERATED_CONFIGS", "36"))
SEED = 47
CHILDREN = 4

BODIES = {
    "source s_src": "{ system(); internal(); };",
    "filter f_syslog3": "{ not facility(auth, authpriv, mail) and not filter(f_dbg); };",
    "filter f_dbg": "{ level(debug); };",
    "filter f_kern": "{ facility(kern) and not filter(f_dbg); };",
    "filter f_auth": "{ facility(auth, authpriv) and not filter(f_dbg); };",
    "filter f_audit": '{ program("audit"); };',
}
FILLERS = [
    'destination d_null { file("/dev/null"); };',
    "log { source(s_src); filter(f_syslog3); destination(d_null); };",
    'destination d_tpl { file("/dev/null" template("$ISODATE; $MSG # not a comment\\n")); };',
    "options { chain_hostnames(off); };",
]


def plain(header: str) -> str:
    return f"{header} {BODIES[header]}"


class Generated:
    """One configuration: its files, the components it touched and whether
    one of them is left to an included file."""

    def __init__(self, chooser: random.Random, index: int) -> None:
        self.index = index
        self.includes = {}
        self.touched: set[str] = set()
        self.uses_include = False
        self.defines: list[str] = []
        statements = {header: plain(header) for header in BODIES}
        extra: list[str] = []
        for header in chooser.sample(sorted(BODIES), chooser.randint(1, 2)):
            self.touched.add(header)
            form = chooser.choice(["quoted", "escaped", "odd-blanks", "defined", "included",
                                   "phantom", "multi-line", "missing", "commented"])
            statements[header] = getattr(self, f"_{form.replace('-', '_')}")(chooser, header)
            if form == "phantom":
                extra.append(self.__phantom_string(chooser, header))
        pieces = list(statements.values()) + extra + chooser.sample(FILLERS, 2)
        chooser.shuffle(pieces)
        text = "@version: 3.38\n" + "".join(f"{line}\n" for line in self.defines)
        for piece in pieces:
            text += piece + chooser.choice(["\n", "\n\n", " # note\n", "\n;\n", " ;\n"])
        self.files = {"syslog-ng.conf": text, **self.includes}

    def _quoted(self, chooser, header):
        keyword, name = header.split()
        quote = chooser.choice("\"'")
        return f"{keyword} {quote}{name}{quote} {BODIES[header]}"

    def _escaped(self, chooser, header):
        keyword, name = header.split()
        cut = chooser.randrange(len(name))
        char = name[cut]
        escapes = [f"\\x{ord(char):02x}", f"\\o{ord(char):03o}"]
        if char not in "anrtvxo":
            escapes.append(f"\\{char}")
        return f'{keyword} "{name[:cut]}{chooser.choice(escapes)}{name[cut + 1:]}" {BODIES[header]}'

    def _odd_blanks(self, chooser, header):
        keyword, name = header.split()
        before = chooser.choice([",", "\t", "\n", " , "])
        after = chooser.choice([" ", "\f", "\v", "\u00a0", "\f "])
        return f"{keyword}{before}{name}{after}{BODIES[header]}"

    def _defined(self, chooser, header):
        keyword, name = header.split()
        variable = f"v{len(self.defines)}"
        cut = chooser.randint(1, len(name) - 1)
        if chooser.random() < 0.5:
            self.defines.append(f"@define {variable} {name[:cut]}")
            written = f"`{variable}`{name[cut:]}"
        else:
            comment = chooser.choice(["", "  # note"])
            self.defines.append(f'@define {variable} "{name}"{comment}')
            written = chooser.choice([f"`{variable}`", f'"`{variable}`"'])
        return f"{keyword} {written} {BODIES[header]}"

    def _included(self, chooser, header):
        self.uses_include = True
        name = f"inc-{len(self.includes)}.conf"
        self.includes[name] = plain(header) + "\n"
        path = chooser.choice([name, f"/etc/syslog-ng/{name}"])
        return f'@include "{path}"'

    def _phantom(self, chooser, header):
        return ""  # missing; a string elsewhere holds its header

    def __phantom_string(self, chooser, header):
        closing = chooser.choice(["};", "} ;", "}"])
        return (f'destination d_p{len(header)} {{ file("/dev/null" template("{closing} {header}'
                f' {{ x\\n")); }};')

    def _multi_line(self, chooser, header):
        lines = chooser.sample(["# looks like a comment", "@include \"nothing\"", "it's",
                                "  @define x y", "#\\\" quoted", "};"], 3)
        string = "\n".join(lines)
        declared = chooser.random() < 0.5
        rest = plain(header) if declared else ""
        return (f'destination d_m{len(header)} {{ file("/dev/null" template("{string}\n"));'
                f" }};\n{rest}")

    def _missing(self, chooser, header):
        return ""

    def _commented(self, chooser, header):
        return f"# {plain(header)}"


def cases() -> list[Generated]:
    chooser = random.Random(SEED)
    return [Generated(chooser, index) for index in range(COUNT)]


def judged(tmp_path: Path, batch: list[Generated], number: int) -> list[dict]:
    """The judge's verdicts on `batch`, in a namespace of its own."""
    etc, package = tmp_path / f"etc-{number}", tmp_path / f"package-{number}"
    etc.mkdir()
    package.mkdir()
    (package / "mod-velto.conf").write_text("# empty\n")
    cases_json = json.dumps([{"files": case.files,
                              "asked": {header: plain(header) for header in case.touched}}
                             for case in batch])
    done = subprocess.run(
        nsrun_argv([SYSTEM_PYTHON, "-m", "velto_event_diagnostics.tests.conf_repair_judge"],
                   bind={etc: "/etc/syslog-ng", package: "/usr/share/syslog-ng-mod-velto"}),
        input=cases_json, capture_output=True, text=True, timeout=600,
        env=dict(os.environ, PYTHONPATH=str(REPO_ROOT)))
    assert done.returncode == 0, done.stderr
    line = [text for text in done.stdout.splitlines() if text.startswith("RESULT ")][-1]
    return json.loads(line[len("RESULT "):])


def test_generated_configurations_judged_by_the_daemon(tmp_path):
    generated = cases()
    batches = [generated[number::CHILDREN] for number in range(CHILDREN)]
    with ThreadPoolExecutor(CHILDREN) as pool:
        verdicts = list(pool.map(lambda nb: judged(tmp_path, nb[1], nb[0]), enumerate(batches)))
    accepted = 0
    for batch, results in zip(batches, verdicts):
        for case, verdict in zip(batch, results):
            if not verdict["accepted_before"]:
                continue
            accepted += 1
            shown = f"case {case.index}: {case.files}\n{verdict}"
            assert verdict["accepted_after"], shown
            assert verdict["appended"] is not None, shown
            errors = [text for level, text in verdict["records"] if level == "error"]
            if case.uses_include:
                # The daemon refuses the component appended a second time.
                assert verdict["appended"] == "", shown
                assert [text.startswith("Failed to restore components: syslog-ng refuses ")
                        for text in errors] == [True], shown
            else:
                assert errors == [], shown
                assert all(verdict["declared"].values()), shown
    # The generator makes configurations that the daemon mostly accepts.
    assert accepted >= COUNT * 3 // 4
