"""Repair of syslog-ng's configuration, run in a mount namespace whose
/etc/syslog-ng and package folder are fixture folders of the test. The
daemon's syntax check and its read-out of a configuration are the real
syslog-ng's, unless a test sets a shell stand-in to give a verdict or an
output the real one cannot be made to. What the repair tells once the
restarted daemon runs it (its "Successfully ..." records) comes after the
records of the call, in "told"."""
from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT, SYSTEM_PYTHON, nsrun_argv

from .conftest import REPAIR_HINT, running
from .full_disk import ALMOST_A_BLOCK, full_disk

pytestmark = [pytest.mark.ns, pytest.mark.usefixtures("needs_root")]

PACKAGE_CONFIG = "/usr/share/syslog-ng-mod-velto/mod-velto.conf"
FRAGMENT = "/etc/syslog-ng/conf.d/mod-velto.conf"
MAIN_CONFIG = "/etc/syslog-ng/syslog-ng.conf"
DIRECTIVE = f'@include "{PACKAGE_CONFIG}"\n'

REQUIRED = {
    "source s_src": {"system()", "internal()"},
    "filter f_syslog3": {"not facility(auth, authpriv, mail)", "not filter(f_dbg)"},
    "filter f_dbg": {"level(debug)"},
    "filter f_kern": {"facility(kern)", "not filter(f_dbg)"},
    "filter f_auth": {"facility(auth, authpriv)", "not filter(f_dbg)", "not filter(f_audit)"},
    "filter f_audit": {'program("audit")'},
}
DECLARATIONS = {
    "source s_src": "source s_src { system(); internal(); };\n",
    "filter f_syslog3": "filter f_syslog3 { not facility(auth, authpriv, mail) and not filter(f_dbg); };\n",
    "filter f_dbg": "filter f_dbg { level(debug); };\n",
    "filter f_kern": "filter f_kern { facility(kern) and not filter(f_dbg); };\n",
    "filter f_auth": "filter f_auth { facility(auth, authpriv) and not filter(f_dbg); };\n",
    "filter f_audit": 'filter f_audit { program("audit"); };\n',
}
# Debian's stock configuration takes in conf.d last.
TAKES_IN_CONF_D = '@include "/etc/syslog-ng/conf.d/*.conf"\n'
ALL_SIX = "@version: 3.38\n" + "".join(DECLARATIONS.values()) + TAKES_IN_CONF_D

ADDING = ("info", "Adding missing syslog-ng components")
WROTE_DIRECTIVE = ("info", f"Successfully wrote include directive to {FRAGMENT}")


def restored(*headers: str) -> tuple[str, str]:
    """The record of a repair of the main configuration, the components in
    the order of the table."""
    ordered = [header for header in DECLARATIONS if header in headers]
    return ("info", f"Successfully restored required syslog-ng components in {MAIN_CONFIG}:"
                    f" {', '.join(ordered)}")


def joiner(header: str) -> str:
    return " and " if header.startswith("filter") else "; "


def rendered(*headers: str) -> str:
    return "".join(f"{header} {{ {joiner(header).join(REQUIRED[header])}; }};\n"
                   for header in headers)


def without(*headers: str) -> str:
    return "@version: 3.38\n" + "".join(
        text for header, text in DECLARATIONS.items() if header not in headers) + TAKES_IN_CONF_D


def components(text: str) -> dict[str, set[str]]:
    """Rendered lines "header { part; part; };" (filters: "part and part") as
    header -> set of parts."""
    found = {}
    for line in filter(None, text.splitlines()):
        header, _, body = line.partition(" { ")
        assert body.endswith("; };"), line
        found[header] = set(body[:-len("; };")].split(joiner(header)))
    return found


@dataclass
class Host:
    """The fixture folders bound over /etc/syslog-ng, the package folder and
    the tool's run-time folder, and the syntax-check stand-in."""
    root: Path
    etc: Path = field(init=False)
    package: Path = field(init=False)
    run_dir: Path = field(init=False)
    bin: Path | None = field(init=False)

    def __post_init__(self) -> None:
        self.etc = self.root / "etc"
        self.package = self.root / "package"
        self.run_dir = self.root / "run"
        (self.etc / "conf.d").mkdir(parents=True)
        self.package.mkdir()
        self.run_dir.mkdir()
        self.main_config.write_text(ALL_SIX)
        self.fragment.write_text(DIRECTIVE)
        (self.package / "mod-velto.conf").write_text("# empty\n")
        self.bin = None

    @property
    def main_config(self) -> Path:
        return self.etc / "syslog-ng.conf"

    @property
    def fragment(self) -> Path:
        return self.etc / "conf.d" / "mod-velto.conf"

    def stand_in(self, body: str, read_out: str = 'exec /usr/sbin/syslog-ng "$@"') -> None:
        """syslog-ng: records its arguments; a read-out of a configuration
        (--preprocess-into) runs `read_out` (by default the real daemon's),
        the syntax check `body`."""
        self.bin = self.root / "syslog-ng"
        self.bin.write_text(f'#!/bin/sh\necho "$@" >> "$0.args"\n'
                            f'case "$1" in --preprocess-into=*) {read_out};; esac\n{body}\n')
        self.bin.chmod(0o755)

    def stand_in_args(self) -> list[str]:
        args = Path(f"{self.bin}.args")
        return args.read_text().split("\n")[:-1] if args.exists() else []

    def run(self, calls: int = 1, wrapper: tuple[str, ...] = (), **options) -> list[dict]:
        """`wrapper`: a command inside the namespace that runs the child
        (the command line that follows it)."""
        if self.bin is not None:
            options.setdefault("syslog_ng_bin", str(self.bin))
        argv = nsrun_argv(
            [*wrapper, SYSTEM_PYTHON, "-m", "velto_event_diagnostics.tests.conf_repair_run",
             json.dumps({"calls": calls, **options})],
            bind={self.etc: "/etc/syslog-ng", self.package: "/usr/share/syslog-ng-mod-velto",
                  self.run_dir: "/run/velto-event-diagnostics"})
        done = subprocess.run(argv, capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, PYTHONPATH=str(REPO_ROOT)))
        assert done.returncode == 0, done.stderr
        line = [text for text in done.stdout.splitlines() if text.startswith("RESULT ")][-1]
        results = json.loads(line[len("RESULT "):])
        for call in results:
            call["result"] = None if call["result"] is None else tuple(call["result"])
            call["records"] = [tuple(record) for record in call["records"]]
            call["told"] = call["records"] + [("info", text) for text in call["pending"] or []]
        return results

    def run_once(self, **options) -> dict:
        return self.run(1, **options)[0]


@pytest.fixture
def host(tmp_path) -> Host:
    return Host(tmp_path)


# -- required components -------------------------------------------------------

COMPONENT_ROWS = [
    pytest.param(ALL_SIX, None, id="all-six-present"),
    pytest.param(without("filter f_audit"), 'filter f_audit { program("audit"); };\n',
                 id="only-f_audit-missing"),
    pytest.param(without("filter f_dbg") + "filter    f_dbg\n{ level(debug); };\n", None,
                 id="header-spread-over-lines"),
    pytest.param(without("filter f_dbg") + "filter f_dbg { level(info) or level(debug); };\n",
                 None, id="other-body-counts"),
    pytest.param(without("filter f_dbg") + "# filter f_dbg { level(debug); };\n",
                 "filter f_dbg { level(debug); };\n", id="only-commented-out"),
    # What the daemon reads counts, included files too.
    pytest.param(without("filter f_dbg") + '@include "extra.conf"\n', None,
                 id="only-in-included-file"),
    pytest.param(without("filter f_dbg", "source s_src")
                 + "source s_src { system(); internal(); };  # note\n"
                 + "filter f_dbg { level(debug); };\n", None, id="after-trailing-comment"),
    pytest.param(without("filter f_dbg") + "filter f_dbg # x\n{ level(debug); };\n", None,
                 id="comment-between-header-and-brace"),
    pytest.param(without("filter f_dbg")
                 + 'destination d_x { file("/var/log/a#b"); }; filter f_dbg { level(debug); };\n'
                 + "destination d_y { file('/var/log/#c'); }; # it's \"f\n",
                 None, id="hash-inside-quotes"),
    pytest.param(("@version: 3.38\n" + TAKES_IN_CONF_D + "".join(
        text for header, text in DECLARATIONS.items() if header != "filter f_audit")).rstrip("\n"),
                 '\nfilter f_audit { program("audit"); };\n', id="no-final-line-feed"),
    # Refused by the daemon without a version: nothing is judged.
    pytest.param("", ("error", f"Failed to check config components: syslog-ng cannot read"
                      f" {MAIN_CONFIG}: ERROR: configuration files without a version"
                      " number have become unsupported in syslog-ng 3.13, please specify a"
                      " version number using @version as the first line in the configuration"
                      " file;"), id="empty-configuration"),
    # Names as the daemon reads them.
    pytest.param(without("filter f_dbg") + 'filter "f_dbg" { level(debug); };\n', None,
                 id="double-quoted-name"),
    pytest.param(without("filter f_dbg") + "filter 'f_dbg' { level(debug); };\n", None,
                 id="single-quoted-name"),
    pytest.param("@define dbg f_dbg\n" + without("filter f_dbg")
                 + "filter `dbg` { level(debug); };\n", None, id="defined-name"),
    # Only blanks, line breaks and commas part the words of a header: a form
    # feed or a no-break space is a character of the name for the daemon.
    pytest.param(without("filter f_dbg") + "filter f_dbg\f{ level(debug); };\n",
                 "filter f_dbg { level(debug); };\n", id="form-feed-after-the-name"),
    pytest.param(without("filter f_dbg") + "filter \u00a0f_dbg { level(debug); };\n",
                 "filter f_dbg { level(debug); };\n", id="no-break-space-before-the-name"),
    pytest.param(without("filter f_dbg") + "filter,f_dbg { level(debug); };\n", None,
                 id="comma-between-the-words"),
    pytest.param("@define dbg f_dbg  # the debug filter\n" + without("filter f_dbg")
                 + "filter `dbg` { level(debug); };\n", None, id="comment-after-a-define"),
    pytest.param(without("filter f_dbg") + 'filter "f\\x5fdbg" { level(debug); };\n', None,
                 id="escape-in-a-quoted-name"),
    # Strings are read whole.
    pytest.param(without("filter f_kern")
                 + 'destination d_x { file("/dev/null" template("}; filter f_kern { x")); };\n',
                 "filter f_kern { facility(kern) and not filter(f_dbg); };\n",
                 id="declaration-inside-a-string-declares-nothing"),
    pytest.param(without("filter f_kern")
                 + 'destination d_x { file("/dev/null" template("a\n# b\n@c \'d\n")); };\n'
                 + "filter f_kern { facility(kern) and not filter(f_dbg); };\n", None,
                 id="string-lines-beginning-with-hash-or-at"),
]


@pytest.mark.parametrize("config, appended", COMPONENT_ROWS)
def test_required_components(host, config, appended):
    host.main_config.write_text(config)
    (host.etc / "extra.conf").write_text("filter f_dbg { level(debug); };\n")
    call = host.run_once()
    after = host.main_config.read_text()
    assert after.startswith(config)
    added = after[len(config):]
    if appended is None:
        assert added == ""
        assert call["told"] == []
        assert call["result"] == (True, False)
    elif isinstance(appended, tuple):
        # The daemon refuses the text: the file keeps its own.
        assert added == ""
        assert call["records"][:1] == [appended]
        assert call["pending"] is None
        assert call["result"] == (False, False)
    else:
        assert added[:1] == appended[:1] and components(added) == components(appended)
        assert call["told"] == [ADDING, restored(*components(appended))]
        assert call["result"] == (True, True)
    assert [path.name for path in host.etc.iterdir() if path.name.startswith(".")] == []


def test_rendering_of_every_component(host):
    host.main_config.write_text("@version: 3.38\n")
    host.run_once()
    lines = set(host.main_config.read_text().splitlines())
    assert lines & {"source s_src { system(); internal(); };",
                    "source s_src { internal(); system(); };"}
    assert lines & {"filter f_kern { facility(kern) and not filter(f_dbg); };",
                    "filter f_kern { not filter(f_dbg) and facility(kern); };"}


# An included file that ends in a comment without a line feed: syslog-ng's
# read-out runs it into what follows, which the daemon itself reads.
UNENDED_COMMENT = "# local tweaks"


@pytest.mark.parametrize("main_config, fragment, told, appended", [
    pytest.param("@version: 3.38\n@include \"tweaks.conf\"\n" + ALL_SIX.split("\n", 1)[1],
                 DIRECTIVE, [], "", id="included-by-the-main-configuration"),
    pytest.param(without("filter f_audit"), UNENDED_COMMENT,
                 [ADDING, restored("filter f_audit"), WROTE_DIRECTIVE], rendered("filter f_audit"),
                 id="the-fragment"),
])
def test_file_without_a_final_line_feed_hides_nothing(host, main_config, fragment, told,
                                                      appended):
    (host.etc / "tweaks.conf").write_text(UNENDED_COMMENT)
    host.main_config.write_text(main_config)
    host.fragment.write_text(fragment)
    call = host.run_once()
    assert call["told"] == told
    assert host.main_config.read_text() == main_config + appended
    if fragment != DIRECTIVE:
        assert host.fragment.read_text() == fragment + "\n" + DIRECTIVE


# -- include directive -----------------------------------------------------------

def make_fragment(state: str):
    def prepare(host: Host) -> None:
        host.fragment.unlink()
        if state == "directory":
            host.fragment.mkdir()
        elif state == "no conf.d":
            host.fragment.parent.rmdir()
        elif state != "missing":
            host.fragment.write_text(state)
    return prepare


DIRECTIVE_ROWS = [
    pytest.param("missing", DIRECTIVE, [WROTE_DIRECTIVE], True, id="missing"),
    pytest.param("# a", "# a\n" + DIRECTIVE, [WROTE_DIRECTIVE], True,
                 id="last-line-unterminated"),
    pytest.param("# a\n", "# a\n" + DIRECTIVE, [WROTE_DIRECTIVE], True, id="other-text"),
    # A directive commented out is none: the daemon does not read the
    # package configuration through it.
    pytest.param("# " + DIRECTIVE, "# " + DIRECTIVE + DIRECTIVE, [WROTE_DIRECTIVE], True,
                 id="inside-comment-is-none"),
    pytest.param("directory", None,
                 [("error", "Failed to write include directive: "
                   f"[Errno 21] Is a directory: '{FRAGMENT}'")], False, id="directory"),
    pytest.param("no conf.d", None,
                 [("error", "Failed to write include directive: "
                   f"[Errno 2] No such file or directory: '{FRAGMENT}'")], False, id="no-conf.d"),
]


@pytest.mark.parametrize("state, fragment, records, restart", DIRECTIVE_ROWS)
def test_include_directive(host, state, fragment, records, restart):
    make_fragment(state)(host)
    call = host.run_once()
    if fragment is not None:
        assert host.fragment.read_text() == fragment
    assert call["told"] == records
    assert call["result"] == (True, restart)
    assert host.main_config.read_text() == ALL_SIX


# A package configuration that declares a named object, as the plug-ins' own
# does.
PACKAGE_WITH_OBJECTS = 'filter f_velto_events { program("veltoevents"); };\n'


def refused_directive(problem: str) -> tuple[str, str]:
    return ("error", f"Failed to write include directive: syslog-ng refuses {DIRECTIVE.strip()}:"
                     f" {problem}")


INCLUDED_TWICE = refused_directive(
    f"Error parsing config, duplicate filter definition in {PACKAGE_CONFIG}:1:1-1:50:")


NOT_READ = ("error", f"Failed to write include directive: syslog-ng does not read {FRAGMENT}:"
            f" nothing {MAIN_CONFIG} includes names it (Debian's takes in every file of conf.d"
            ' with @include "/etc/syslog-ng/conf.d/*.conf")')
WITHOUT_CONF_D = ALL_SIX.replace(TAKES_IN_CONF_D, "")


@pytest.mark.parametrize("fragment, main_config, records", [
    pytest.param(None, ALL_SIX, [WROTE_DIRECTIVE], id="missing"),
    # The daemon takes the package configuration in already: nothing to
    # write, and nothing to say.
    pytest.param(DIRECTIVE.replace('"', "'"), ALL_SIX, [], id="directive-written-otherwise"),
    pytest.param(None, ALL_SIX + DIRECTIVE, [], id="package-included-by-the-main-configuration"),
    # The daemon would read the package configuration's objects twice.
    pytest.param(None, ALL_SIX + PACKAGE_WITH_OBJECTS, [INCLUDED_TWICE],
                 id="objects-declared-by-the-main-configuration"),
    # The daemon does not read the fragment: a directive there would reach
    # nothing. A fragment made only to ask it is gone again.
    pytest.param(None, WITHOUT_CONF_D, [NOT_READ], id="conf.d-not-taken-in"),
    pytest.param("", WITHOUT_CONF_D + '@include "/etc/syslog-ng/conf.d/*.cfg"\n', [NOT_READ],
                 id="other-files-of-conf.d-taken-in"),
])
def test_include_directive_judged_where_the_daemon_reads_it(host, fragment, main_config,
                                                            records):
    """The directive is written only into a fragment the daemon reads, only
    when it does not take the package configuration in already, and only
    when it accepts the package configuration included."""
    (host.package / "mod-velto.conf").write_text(PACKAGE_WITH_OBJECTS)
    host.main_config.write_text(main_config)
    if fragment is None:
        host.fragment.unlink()
    else:
        host.fragment.write_text(fragment)
    call = host.run_once()
    wrote = records == [WROTE_DIRECTIVE]
    assert call["told"] == records
    assert call["result"] == (True, wrote)
    if wrote:
        assert host.fragment.read_text() == DIRECTIVE
        assert host.fragment.stat().st_mode & 0o7777 == 0o644
    elif fragment is None:
        assert not host.fragment.exists()
    else:
        assert host.fragment.read_text() == fragment
    assert host.main_config.read_text() == main_config
    assert [path.name for path in host.etc.rglob(".*")] == []


def test_full_disk_changes_no_file(host):
    """On a full file system neither repair leaves a part of its text: the
    fragment, whose last block has room for a part of the directive only,
    and the main configuration keep their content, and no file is left."""
    fragment = "#" * (ALMOST_A_BLOCK - 1) + "\n"
    main_config = without("filter f_audit")
    host.fragment.write_text(fragment)
    host.main_config.write_text(main_config)
    wrapper, after = full_disk(host.root, "/etc/syslog-ng")
    call = host.run_once(wrapper=wrapper)
    # Named by the file the candidate is written beside, not the candidate.
    no_space = f"[Errno 28] No space left on device: '{MAIN_CONFIG}'"
    assert call["records"] == [
        ADDING, ("error", f"Failed to restore components: {no_space}"),
        ("error", f"Failed to write include directive: {no_space}")]
    assert call["result"] == (True, False)
    assert (after / "conf.d" / "mod-velto.conf").read_text() == fragment
    assert (after / "syslog-ng.conf").read_text() == main_config
    assert sorted(path.name for path in after.rglob("*")) == [
        "conf.d", "mod-velto.conf", "syslog-ng.conf"]


# The size up to which the tool reads the main configuration and the fragment.
FILE_LIMIT = 16 << 20
PAST_THE_BOUND = (f"would be larger than the {FILE_LIMIT} bytes this tool reads (its bound,"
                  " not syslog-ng's)")


def filled_to_the_bound(text: str) -> str:
    """`text` after comment lines that bring it to 16 bytes short of the
    tool's bound: a repair appends more than that."""
    room = FILE_LIMIT - 16 - len(text)
    line = "#" * 1023 + "\n"
    return line * (room // len(line)) + "#" * (room % len(line) - 1) + "\n" + text


@pytest.mark.parametrize("main_config, fragment, records", [
    pytest.param(filled_to_the_bound(without("filter f_audit")), DIRECTIVE,
                 [ADDING, ("error", f"Failed to restore components: {MAIN_CONFIG}"
                                    f" {PAST_THE_BOUND}")],
                 id="main-configuration"),
    pytest.param(ALL_SIX, filled_to_the_bound(""),
                 [("error", f"Failed to write include directive: {FRAGMENT} {PAST_THE_BOUND}")],
                 id="fragment"),
])
def test_repair_past_the_tools_read_bound_is_not_written(host, main_config, fragment, records):
    """A file the tool could not read again (to judge it, or to put the
    repair back) is not written: it keeps its text."""
    host.main_config.write_text(main_config)
    host.fragment.write_text(fragment)
    call = host.run_once()
    assert call["records"] == records
    assert call["result"] == (True, False)
    assert host.main_config.read_text() == main_config
    assert host.fragment.read_text() == fragment
    assert not (host.run_dir / "syslog-ng-repair-pending").exists()


NOT_RECORDED = ("the repair cannot be recorded, so nothing is written: [Errno 28] No space"
                " left on device: '/run/velto-event-diagnostics/syslog-ng-repair-pending'")


@pytest.mark.parametrize("fragment", [pytest.param("", id="fragment-there"),
                                      pytest.param(None, id="fragment-missing")])
def test_full_run_folder_writes_no_repair(host, fragment):
    """Without its record a repair is not written: a run stopped after
    writing it would leave nothing to put it back by. Neither is the empty
    fragment made to ask the daemon whether it reads it."""
    make_fragment("missing" if fragment is None else fragment)(host)
    host.main_config.write_text(without("filter f_audit"))
    wrapper, after = full_disk(host.root, "/run/velto-event-diagnostics")
    call = host.run_once(wrapper=wrapper)
    directive = ("error", f"Failed to write include directive: {NOT_RECORDED}")
    components = ("error", f"Failed to restore components: {NOT_RECORDED}")
    assert call["records"] == ([ADDING, components, directive] if fragment is not None
                               else [directive, ADDING, components])
    assert call["result"] == (True, False)
    assert call["pending"] is None
    assert host.main_config.read_text() == without("filter f_audit")
    assert (host.fragment.read_text() if host.fragment.exists() else None) == fragment
    assert sorted(path.name for path in after.rglob("*")) == []


# -- package configuration, missing main configuration, both repairs ---------------

def test_missing_package_configuration_is_reported_and_not_included(host):
    """The daemon refuses an include of a file that is not there: the
    fragment is not written until the package configuration is back."""
    (host.package / "mod-velto.conf").unlink()
    host.fragment.unlink()
    call = host.run_once()
    assert call["records"] == [
        ("critical", f"Main configuration file missing: {PACKAGE_CONFIG}\n{REPAIR_HINT}"),
        refused_directive(f"Error opening include file; filename='{PACKAGE_CONFIG}', depth='1'"),
    ]
    assert call["result"] == (True, False)
    assert not (host.package / "mod-velto.conf").exists()
    assert not host.fragment.exists()


def test_missing_main_configuration_is_not_created(host):
    host.main_config.unlink()
    host.stand_in("echo 'checked' >&2; exit 1")
    call = host.run_once()
    assert call["records"] == [
        ("error", "Failed to check config components: "
                  f"[Errno 2] No such file or directory: '{MAIN_CONFIG}'"),
        ("critical", "Syntax error in syslog-ng:\nchecked"),
    ]
    assert call["result"] == (False, False)
    assert not host.main_config.exists()


READ_OUT = "--preprocess-into=/dev/stdout --cfgfile="
DEBUG = " --debug --stderr"
CANDIDATE = re.compile(re.escape(READ_OUT)
                       + r"/etc/syslog-ng/\.syslog-ng\.conf\.velto-\w+\.candidate")


def test_both_repairs_then_nothing_to_do(host):
    """The configuration is read out by the daemon; both repairs are judged
    together beside the main configuration before a file changes; the
    configuration as repaired is checked in every call."""
    host.stand_in("exit 0")
    host.fragment.unlink()
    host.main_config.write_text(without("filter f_audit", "filter f_kern"))
    first, second = host.run(calls=2)
    assert first["told"] == [ADDING, restored("filter f_audit", "filter f_kern"),
                             WROTE_DIRECTIVE]
    assert first["result"] == (True, True)
    assert second["told"] == []
    assert second["result"] == (True, False)
    # The missing fragment is made (empty) to ask the daemon whether it
    # reads it: the main configuration is read out again.
    read_out, asked, with_both, check, read_out_again, check_again = host.stand_in_args()
    assert read_out == asked == read_out_again == READ_OUT + MAIN_CONFIG + DEBUG
    assert CANDIDATE.fullmatch(with_both.removesuffix(DEBUG))
    assert check == check_again == "-s"


def test_repair_keeps_the_file_as_it_stands(host):
    """The repaired texts take the place of the files the main configuration
    and the fragment are (a link stays a link), with their modes and owners;
    the candidates that a killed run left are removed."""
    real = host.etc / "real.conf"
    real.write_text(without("filter f_audit"))
    real_fragment = host.etc / "real-fragment.conf"
    real_fragment.write_text("# kept\n")
    for path, link in ((real, host.main_config), (real_fragment, host.fragment)):
        os.chown(path, 0, 4)
        path.chmod(0o640)
        link.unlink()
        link.symlink_to(path)
    leftovers = [host.etc / ".syslog-ng.conf.velto-k1ll3d.candidate",
                 host.etc / "conf.d" / ".mod-velto.conf.velto-k1ll3d.candidate"]
    for leftover in leftovers:
        leftover.write_text("left by a killed run")
    call = host.run_once()
    assert call["told"] == [ADDING, restored("filter f_audit"), WROTE_DIRECTIVE]
    assert host.main_config.is_symlink() and host.fragment.is_symlink()
    assert real.read_text() == without("filter f_audit") + rendered("filter f_audit")
    assert real_fragment.read_text() == "# kept\n" + DIRECTIVE
    for path in (real, real_fragment):
        info = path.stat()
        assert (info.st_mode & 0o7777, info.st_uid, info.st_gid) == (0o640, 0, 4)
    assert sorted(str(path.relative_to(host.etc)) for path in host.etc.rglob("*")) == [
        "conf.d", "conf.d/mod-velto.conf", "real-fragment.conf", "real.conf", "syslog-ng.conf"]


def test_edit_made_while_the_daemon_checks_is_kept(host):
    """The main configuration edited while syslog-ng checks the repair (an
    administrator saving it, say): the edit is not overwritten by a repair
    of the text before it; the next call repairs the edited text."""
    edit = "# edited meanwhile\n"
    host.stand_in("", read_out=f'case "$2" in *.candidate) [ -e "$0.edited" ] ||'
                  f' {{ printf "{edit}" >> {MAIN_CONFIG}; touch "$0.edited"; }};; esac;'
                  ' exec /usr/sbin/syslog-ng "$@"')
    host.main_config.write_text(without("filter f_audit"))
    first, second = host.run(calls=2)
    assert first["told"] == [ADDING, (
        "error", f"Failed to restore components: another writer changed {MAIN_CONFIG} while"
                 " syslog-ng checked the repair: nothing was written to it, and the next cycle"
                 " repairs it as that writer left it")]
    assert first["result"] == (True, False)
    assert second["told"] == [ADDING, restored("filter f_audit")]
    assert host.main_config.read_text() == (without("filter f_audit") + edit
                                            + rendered("filter f_audit"))


def test_fragment_made_by_another_writer_meanwhile_is_kept(host):
    """Another writer makes the missing fragment (empty, as between its
    making and its first write) just before the repair makes it to ask the
    daemon whether it reads it: the file is that writer's, and stays; the
    next call writes the directive into it."""
    host.fragment.unlink()
    first = host.run_once(made_once_recorded=FRAGMENT)
    assert host.fragment.exists()
    assert first["told"] == [(
        "error", f"Failed to write include directive: another writer changed {FRAGMENT} while"
                 " syslog-ng checked the repair: nothing was written to it, and the next cycle"
                 " repairs it as that writer left it")]
    assert not (host.run_dir / "syslog-ng-repair-pending").exists()
    assert host.run_once()["told"] == [WROTE_DIRECTIVE]
    assert host.fragment.read_text() == DIRECTIVE


# SIGINT as a worker thread puts a file of the repair in place: the rename
# is done before the call is cancelled, or after, the thread going on
# meanwhile. The missing fragment was made (empty) to ask the daemon.
INTERRUPTED_ROWS = [
    pytest.param(ALL_SIX, FRAGMENT, "before", "", [WROTE_DIRECTIVE],
                 id="directive-renamed-after-the-signal"),
    pytest.param(ALL_SIX, FRAGMENT, "after", "", [WROTE_DIRECTIVE],
                 id="directive-renamed-before-the-signal"),
    pytest.param(without("filter f_audit"), MAIN_CONFIG, "after", rendered("filter f_audit"),
                 [restored("filter f_audit"), WROTE_DIRECTIVE],
                 id="components-renamed-before-the-signal"),
]


@pytest.mark.parametrize("main_config, path, when, appended, told", INTERRUPTED_ROWS)
def test_interrupted_repair_is_finished_by_the_next_call(host, main_config, path, when, appended,
                                                         told):
    """The interrupted call leaves the record of the repair as it stands:
    the next call takes up what was written, writes the rest, and keeps
    the whole repair pending until the restarted daemon runs it."""
    host.stand_in("exit 0")
    host.fragment.unlink()
    host.main_config.write_text(main_config)
    interrupted, after = host.run(calls=2, interrupted_at=[path, when])
    assert interrupted["result"] is None, interrupted
    assert [r for r in after["told"] if r != ADDING] == told, after
    assert after["result"] == (True, True)
    assert host.fragment.read_text() == DIRECTIVE
    assert host.main_config.read_text() == main_config + appended


def test_configuration_the_daemon_refuses_anyway_is_kept(host):
    """Refused before the repair as after: nothing is appended, and both
    the repair and the syntax check say why."""
    config = without("filter f_audit") + "destination d_x { file(; };\n"
    host.main_config.write_text(config)
    call = host.run_once()
    assert host.main_config.read_text() == config
    problem = ("Error parsing within destination, syntax error, unexpected ';', expecting"
               " LL_IDENTIFIER or LL_NUMBER or LL_FLOAT or LL_STRING in"
               f" {MAIN_CONFIG}:8:24-8:25:")
    assert call["told"] == [
        ("error", f"Failed to check config components: syslog-ng cannot read {MAIN_CONFIG}:"
                  f" {problem}"),
        ("critical", f"Syntax error in syslog-ng:\n{problem}")]
    assert call["result"] == (False, False)


def test_refused_configuration_of_an_older_format_names_its_error(host):
    """syslog-ng warns about an older format before it names the error: the
    syntax check's record names the error, as the repair's does, not the
    warning."""
    config = (without("filter f_audit").replace("@version: 3.38", "@version: 3.20")
              + "destination d_x { file(; };\n")
    host.main_config.write_text(config)
    call = host.run_once()
    problem = ("Error parsing within destination, syntax error, unexpected ';', expecting"
               " LL_IDENTIFIER or LL_NUMBER or LL_FLOAT or LL_STRING in"
               f" {MAIN_CONFIG}:8:24-8:25:")
    assert call["told"][-1] == ("critical", f"Syntax error in syslog-ng:\n{problem}")
    assert call["result"] == (False, False)


# -- syntax check ----------------------------------------------------------------

SYNTAX_ROWS = [
    pytest.param("exit 1", False, [("critical", "Syntax error in syslog-ng:\nUnknown syntax error")],
                 id="failure-without-stderr"),
    pytest.param("printf 'first line\\nsecond line\\n' >&2; exit 3", False,
                 [("critical", "Syntax error in syslog-ng:\nfirst line")], id="first-line-only"),
    pytest.param("echo 'WARNING: deprecated' >&2; exit 0", True, [], id="warnings-with-status-0"),
    pytest.param("printf 'bad \\377\\n' >&2; exit 0", False,
                 [("error", "Failed to perform syntax check: 'utf-8' codec can't decode byte "
                   "0xff in position 4: invalid start byte")], id="undecodable-stderr"),
]


@pytest.mark.parametrize("body, valid, records", SYNTAX_ROWS)
def test_syntax_check_verdict(host, body, valid, records):
    host.stand_in(body)
    call = host.run_once()
    assert call["result"] == (valid, False)
    assert call["records"] == records
    assert host.stand_in_args() == [READ_OUT + MAIN_CONFIG + DEBUG, "-s"]


def test_syntax_check_time_out_kills_the_whole_group(host):
    pid_file = host.root / "sleeper.pid"
    # The read-out answers at once: the time-out is the syntax check's.
    host.stand_in(f'sleep 300 &\necho $! > "{pid_file}"\nwait',
                  read_out='cat "${2#--cfgfile=}"; echo "Starting to read include file;'
                           f" filename='{PACKAGE_CONFIG}'\" >&2; exit 0")
    # Room for a loaded machine to start the stand-in, which writes the
    # sleeper's pid first, before the limit strikes.
    call = host.run_once(timeout=10)
    assert call["result"] == (False, False)
    assert call["records"] == [("error", "Syntax check timed out")]
    assert call["seconds"] < 150
    assert not running(int(pid_file.read_text()))


# A read-out that stalls past the tool's time limit: of the main
# configuration, or of the candidate the repair asks about.
STALLED_READ_OUT = ("syslog-ng did not finish reading the configuration out within the 1 s"
                    " this tool waits (its bound, not syslog-ng's)")


@pytest.mark.parametrize("stalls, records", [
    pytest.param("*", [("error", f"Failed to check config components: {STALLED_READ_OUT}")],
                 id="main-configuration"),
    pytest.param("*.candidate", [ADDING, ("error", "Failed to restore components:"
                                          f" {STALLED_READ_OUT}")], id="candidate"),
])
def test_read_out_past_the_time_limit_is_told_as_the_tools(host, stalls, records):
    """The daemon did not refuse anything: the time limit is the tool's, and
    nothing is written."""
    host.main_config.write_text(without("filter f_audit"))
    # The other read-outs answer at once (the file as it is, the package
    # configuration taken in): the time limit is all the test hangs on.
    host.stand_in("exit 0", read_out=f'case "$2" in --cfgfile={stalls}) exec sleep 60;; esac;'
                                     ' cat "${2#--cfgfile=}"; echo "Starting to read include'
                                     f" file; filename='{PACKAGE_CONFIG}'\" >&2; exit 0")
    call = host.run_once(timeout=1)
    assert call["result"] == (True, False)
    assert call["records"] == records
    assert host.main_config.read_text() == without("filter f_audit")


def test_syntax_check_program_missing(host):
    call = host.run_once(syslog_ng_bin="/nonexistent/syslog-ng")
    assert call["result"] == (False, False)
    missing = "[Errno 2] No such file or directory: '/nonexistent/syslog-ng'"
    assert call["records"] == [("error", f"Failed to check config components: {missing}"),
                               ("error", f"Failed to perform syntax check: {missing}")]


# -- the real syntax check on the stock configuration --------------------------------

def stock_host(host: Host) -> str:
    """The host's stock syslog-ng.conf and scl.conf, an empty conf.d, a
    package configuration without content; the real `syslog-ng -s`."""
    shutil.copy("/etc/syslog-ng/scl.conf", host.etc / "scl.conf")
    host.fragment.unlink()
    host.bin = None
    return Path("/etc/syslog-ng/syslog-ng.conf").read_text()


@pytest.mark.parametrize("edit", [
    pytest.param(lambda text: text, id="stock"),
    pytest.param(lambda text: text.replace("\nfilter f_syslog3", "  # last of the news\nfilter f_syslog3", 1),
                 id="trailing-comment-before-f_syslog3"),
])
def test_real_syntax_check_of_the_stock_configuration(host, edit):
    stock = edit(stock_host(host))
    assert "filter f_syslog3" in stock
    host.main_config.write_text(stock)
    first, second = host.run(calls=2)
    assert first["result"] == (True, True), first["records"]
    assert first["told"] == [ADDING, restored("filter f_audit"), WROTE_DIRECTIVE]
    assert host.fragment.read_text() == DIRECTIVE
    assert host.main_config.read_text() == stock + 'filter f_audit { program("audit"); };\n'
    assert second == {**second, "result": (True, False), "told": []}
    assert host.main_config.read_text() == stock + 'filter f_audit { program("audit"); };\n'
    assert host.fragment.read_text() == DIRECTIVE


# -- statement layouts the daemon accepts ---------------------------------------------

def laid_out(*pieces: str) -> str:
    """The six declarations, the first two joined by `pieces` in place of
    the first one's closing "};" and line feed."""
    first, second, *rest = DECLARATIONS.values()
    return ("@version: 3.38\n" + first.removesuffix("};\n") + "".join(pieces) + second
            + "".join(rest) + TAKES_IN_CONF_D)


LAYOUTS = [
    pytest.param(laid_out("} ;\n"), id="blank-before-semicolon"),
    pytest.param(laid_out("} ; "), id="blank-before-semicolon-same-line"),
    pytest.param(laid_out("}; "), id="two-statements-on-one-line"),
    pytest.param(laid_out("};;"), id="semicolon-run"),
    pytest.param(laid_out("};\n;\n"), id="stray-semicolon-line"),
    pytest.param(laid_out("} # closed below\n;\n"), id="comment-between-brace-and-semicolon"),
    pytest.param(laid_out("};  # trailing remark\n"), id="header-after-trailing-comment"),
]


def real_syntax_check(config: Path) -> subprocess.CompletedProcess:
    return subprocess.run(["/usr/sbin/syslog-ng", "-s", "-f", str(config)],
                          capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("config", LAYOUTS)
def test_accepted_layout_stays_accepted(host, config):
    """Every statement header is read wherever it stands, so a declared
    component is never appended a second time (the daemon would refuse the
    duplicate and never start again)."""
    host.main_config.write_text(config)
    before = real_syntax_check(host.main_config)
    assert before.returncode == 0, before.stderr
    host.bin = None
    call = host.run_once()
    assert host.main_config.read_text() == config
    assert call["records"] == []
    assert call["result"] == (True, False)
