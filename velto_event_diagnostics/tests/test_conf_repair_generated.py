"""Configurations from a seeded generator, repaired by the program and judged
by a real syslog-ng that runs them (see `daemon_host`): names written as the
daemon reads them (quoted, with escapes, through "@define"), words parted by
commas or followed by a form feed or a no-break space (which the daemon
takes for a part of the name), components declared in included files,
statement ends and declarations inside strings, string lines that begin
with "#" or "@", comments with bytes that are no UTF-8, a source that holds
internal() or system() already, included files (nested ones too) that end
without a line feed in a comment, a bare "#" after other comments or a
definition's value, conf.d taken in by a pattern or as a folder, a fragment
with or without the include directive (one commented out, one ending in a
comment without a line feed). For every configuration the daemon that ran before runs after;
a repair told as a success is one the daemon runs, with one line passing
through s_src and every required filter; every configuration that can be
repaired is, and one that cannot keeps its files and says why.
VELTO_GENERATED_CONFIGS sets how many are generated."""
from __future__ import annotations

import os
import random

import pytest

from .daemon_host import judged_by_the_daemon

pytestmark = [pytest.mark.ns, pytest.mark.daemon, pytest.mark.usefixtures("needs_root")]

COUNT = int(os.environ.get("VELTO_GENERATED_CONFIGS", "40"))
SEED = 47
CHILDREN = 4
DIRECTIVE = '@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n'
# Debian's stock configuration takes in conf.d last (by a pattern; a folder
# taken in whole is read alike).
TAKES_IN_CONF_D = ['@include "/etc/syslog-ng/conf.d/*.conf"\n', '@include "/etc/syslog-ng/conf.d"\n']
# Ends of included files: the read-out runs one without a line feed into
# what follows it.
FILE_ENDS = ["\n", "\n# local tweaks", "\n# local\n#", "\n# `site` tweaks", "\n# `site`"]
LATIN_1_COMMENTS = ["# Configuraci\udcf3n local", "# caf\udce9 \udcff\udcfe"]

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
    'log { source(s_src); filter(f_syslog3); destination { file("/dev/null"); }; };',
    "# " + LATIN_1_COMMENTS[0][2:],
    'destination d_tpl { file("/dev/null" template("$ISODATE; $MSG # not a comment\\n")); };',
    "options { chain_hostnames(off); };",
]


def plain(header: str) -> str:
    return f"{header} {BODIES[header]}"


class Generated:
    """One configuration: its files, its conf.d fragment, the forms it
    took, and whether a sound repair exists (none does when s_src is
    missing and another source holds internal() or system())."""

    def __init__(self, chooser: random.Random, index: int) -> None:
        self.index = index
        self.includes = {}
        self.forms: dict[str, str] = {}
        # Headers whose name takes in the character after it: declared
        # under another name.
        self.renamed: set[str] = set()
        self.defines: list[str] = []
        statements = {header: plain(header) for header in BODIES}
        extra: list[str] = []
        for header in chooser.sample(sorted(BODIES), chooser.randint(1, 2)):
            forms = ["quoted", "escaped", "odd-blanks", "defined", "included", "phantom",
                     "multi-line", "missing", "commented"]
            if header == "source s_src":
                forms += ["internal-elsewhere", "system-elsewhere"]
            form = chooser.choice(forms)
            self.forms[header] = form
            statements[header] = getattr(self, f"_{form.replace('-', '_')}")(chooser, header)
            if form == "phantom":
                extra.append(self.__phantom_string(chooser, header))
        pieces = list(statements.values()) + extra + chooser.sample(FILLERS, 2)
        chooser.shuffle(pieces)
        text = ('@version: 3.38\n@define site "local"\n'
                + "".join(f"{line}\n" for line in self.defines))
        for piece in pieces:
            text += piece + chooser.choice(["\n", "\n\n", " # note\n", "\n;\n", " ;\n"])
        text += chooser.choice(TAKES_IN_CONF_D)
        self.files = {"syslog-ng.conf": text, **self.includes}
        self.fragment = chooser.choice([DIRECTIVE, DIRECTIVE, "", None,
                                        chooser.choice(LATIN_1_COMMENTS) + "\n",
                                        "# local tweaks", "# local\n#", "# " + DIRECTIVE])
        # s_src cannot be added beside a source that holds internal() or
        # system() already (one under another name too).
        self.repairable = not ({"internal-elsewhere", "system-elsewhere"} & set(self.forms.values())
                               or "source s_src" in self.renamed)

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
        if after != " ":
            self.renamed.add(header)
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
        name = f"inc-{len(self.includes)}.conf"
        text = plain(header) + chooser.choice(FILE_ENDS)
        if chooser.random() < 0.3:
            # An include in an included file, which ends as the others may.
            inner = f"inner-{len(self.includes)}.conf"
            self.includes[inner] = "# inner" + chooser.choice(FILE_ENDS)
            text = f'@include "{inner}"\n' + text
        self.includes[name] = text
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

    def _internal_elsewhere(self, chooser, header):
        return ('source s_local { internal(); };\n'
                'log { source(s_local); destination { file("/dev/null"); }; };')

    def _system_elsewhere(self, chooser, header):
        return ('source s_sys { system(); };\n'
                'log { source(s_sys); destination { file("/dev/null"); }; };')


def cases() -> list[Generated]:
    chooser = random.Random(SEED)
    return [Generated(chooser, index) for index in range(COUNT)]


REPAIR_ERRORS = ("error: Failed to restore components", "error: Failed to write include",
                 "error: Failed to check config components", "error: syslog-ng does not run",
                 "error: syslog-ng.service does not run")


def test_generated_configurations_run_by_the_daemon(tmp_path):
    generated = cases()
    outcomes = judged_by_the_daemon(tmp_path, [
        {"files": case.files, "fragment": case.fragment} for case in generated], CHILDREN)
    repaired = 0
    for case, outcome in zip(generated, outcomes):
        shown = f"case {case.index} {case.forms}: {case.files} {case.fragment!r}\n{outcome}"
        assert outcome["status"] == 0, shown
        records = outcome["records"]
        errors = [r for r in records if r.startswith(REPAIR_ERRORS)]
        main = case.files["syslog-ng.conf"]
        # Repairs only ever append; the daemon runs whenever it ran before.
        assert outcome["main"].startswith(main), shown
        assert outcome["runs_after"] or not outcome["ran_before"], shown
        if any(r.startswith("info: Successfully") for r in records):
            assert outcome["runs_after"] and not errors, shown
        if not outcome["parsed_before"]:
            # A configuration the daemon cannot read is not judged.
            assert [r for r in errors if "cannot read" in r] != [], shown
            assert (outcome["main"], outcome["fragment"]) == (main, case.fragment), shown
        elif case.repairable:
            assert errors == [] and outcome["line_passed"], shown
            repaired += outcome["main"] != main or outcome["fragment"] != case.fragment
        else:
            # The other missing components may be added; the directive,
            # whose routes use s_src, is not.
            assert [r for r in errors if "source s_src added" in r] != [], shown
            assert outcome["fragment"] == case.fragment, shown
    # The generator mostly makes configurations that the daemon reads and
    # that need a repair.
    assert sum(outcome["parsed_before"] for outcome in outcomes) >= COUNT * 3 // 4
    assert repaired >= COUNT // 2
