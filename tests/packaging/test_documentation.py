"""The installed documentation, where Debian keeps it: each component's
README under /usr/share/doc/<name>/ (none among the Python modules), and the
manual pages of the administration programs, which `man -l` renders with
every command and option that the program's own --help names, the usage in
SYNOPSIS and the options in OPTIONS, the commands nested as the help nests
them, a whole header on a terminal of 80 columns, and the sections FILES,
EXIT STATUS and SEE ALSO. Runs inside the staged
system (tests.harness.staged)."""
from __future__ import annotations

import os
import re
import subprocess
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT

DOC_DIR = Path("/usr/share/doc")
# README of the checkout -> its folder under DOC_DIR
READMES = {
    "events/README.md": "velto-events",
    "device-access/README.md": "velto-device-access",
    "database-extension/README.md": "velto-database-extension",
    "syslog_ng_mod_velto/README.md": "syslog-ng-mod-velto",
    "velto_event_diagnostics/README.md": "velto-event-diagnostics",
}
PYTHON_DIST = Path("/usr/lib/python3/dist-packages")
MAN_DIR = "/usr/share/man/man8"
# program -> its --help's section of commands (None: options only)
PROGRAMS = {"zolk-adm": "Command:", "velto-event-diagnostics": None}
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
# A command begins a line of the section, at most two blanks in; "(alias)" may follow.
COMMAND = re.compile(r"^ {0,2}([a-z][a-z-]*)(?: \(([a-z-]+)\))?", re.M)


# program -> the statuses its EXIT STATUS section explains, and files FILES names
EXIT_STATUSES = {"zolk-adm": ["0", "1", "8"], "velto-event-diagnostics": ["0", "1", "2", "130"]}
FILES = {
    "zolk-adm": ["/etc/torvik/ZOLK/devices.cfg", "/etc/torvik/zolk-adm.conf", "/etc/torvik/zolk-adm.conf.lock",
                 "/usr/lib/torvik/ZOLK/metadata.conf", "/etc/udev/rules.d/99velto-zolk-10-local.rules",
                 "/run/udev/rules.d/99velto-zolk-01-sss-"],
    "velto-event-diagnostics": ["/etc/velto-event-diagnostics/diagnostics.yaml",
                                "/torvik/log/velto/velto-event-diagnostics",
                                "/etc/audit/rules.d/velto-syslog.rules",
                                "/run/velto-event-diagnostics/audit-rules-not-loaded",
                                "/run/velto-event-diagnostics/syslog-ng-repair-pending"],
}
# zolk-adm's commands as its help nests them: (parent, child), each named by
# the start of its entry; None: a command of the first level.
NESTED_COMMANDS = [
    (None, "devices [tree]"), ("devices [tree]", "tree"),
    (None, "rules"), ("rules", "add [<name>] allow|block,<params>"),
    ("add [<name>]", "Identification parameters (required) for:"),
    ("Identification parameters", "DEVICE (can be found"), ("DEVICE (can be found", "dev=<path/to/device>"),
    ("Identification parameters", "TYPE (can be found"), ("TYPE (can be found", "type=<device type name>"),
    ("add [<name>]", "Additional parameters"), ("Additional parameters", "kmrl=0:0:0x0:0x0!"),
    ("rules", "modify <name> {<param=val,(modify)>}"), ("modify <name>", "active=true|false"),
    ("rules", "delete <name>"), ("rules", "convert"),
    (None, "state (status) [enable|disable]"), (None, "protect-critical-devices [enable|disable]"),
    (None, "force-deny [enable|disable]"), (None, "commit (generate)"),
    (None, "classification [types|buses]"),
]


def plain_env(width: int = 200) -> dict[str, str]:
    # ASCII rendering, by default wide enough that no name is hyphenated at a line end.
    return dict(os.environ, LC_ALL="C", LANGUAGE="", MANWIDTH=str(width))


def help_text(program: str) -> str:
    done = subprocess.run([program, "--help"], env=plain_env(), capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def names_in_help(text: str, commands_heading: str | None) -> set[str]:
    names = set(OPTION.findall(text))
    if commands_heading:
        section = text.split(commands_heading, 1)[1].split("\n\n", 1)[0]
        names |= {n for match in COMMAND.findall(section) for n in match if n}
    return names


def rendered(program: str, width: int = 200) -> subprocess.CompletedProcess:
    return subprocess.run(["man", "-l", f"{MAN_DIR}/{program}.8"], env=plain_env(width),
                          capture_output=True, text=True)


def section(page: str, heading: str) -> list[str]:
    """The lines of one section of a rendered page, up to the next heading."""
    lines = page.splitlines()
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if lines[i][:1].isalpha()), len(lines))
    return lines[start:end]


def indent(line: str) -> int:
    return len(line) - len(line.lstrip())


def test_each_readme_is_installed_under_the_doc_folder():
    installed = {readme: (DOC_DIR / name / "README.md").read_text() for readme, name in READMES.items()}
    assert installed == {readme: (REPO_ROOT / readme).read_text() for readme in READMES}
    for package in ("syslog_ng_mod_velto", "velto_event_diagnostics"):
        assert not list((PYTHON_DIST / package).rglob("*.md"))
        assert not list((PYTHON_DIST / package).rglob("*.h2m"))


def test_the_help_yields_the_names_the_pages_are_checked_for():
    names = names_in_help(help_text("zolk-adm"), PROGRAMS["zolk-adm"])
    assert {"devices", "tree", "rules", "add", "modify", "delete", "convert", "state", "status",
            "audit", "protect-critical-devices", "force-deny", "commit", "generate",
            "classification", "--json", "-J", "--version"} <= names


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_page_renders_with_every_command_and_option(program):
    page = rendered(program)
    assert (page.returncode, page.stderr) == (0, "")
    assert page.stdout.startswith(f"{program.upper()}(8)")
    assert f"{program} - " in page.stdout  # the NAME line
    missing = {name for name in names_in_help(help_text(program), PROGRAMS[program])
               if not re.search(rf"(?<![\w-]){re.escape(name)}(?![\w-])", page.stdout)}
    assert not missing, page.stdout


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_header_is_whole_on_80_columns(program):
    page = rendered(program, width=80)
    assert (page.returncode, page.stderr) == (0, "")
    header = page.stdout.splitlines()[0]
    title = re.escape(f"{program.upper()}(8)")
    assert re.fullmatch(rf"{title} +System Manager's Manual +{title}", header), header
    assert len(header) <= 80


@pytest.mark.parametrize("program", PROGRAMS)
def test_the_page_has_exit_status_files_and_see_also(program):
    page = rendered(program, width=80)
    assert (page.returncode, page.stderr) == (0, "")
    statuses = [line.split()[0] for line in section(page.stdout, "EXIT STATUS")
                if indent(line) == 7 and line.split()[0].isdigit()]
    assert statuses == EXIT_STATUSES[program]
    files = "\n".join(section(page.stdout, "FILES"))
    assert [f for f in FILES[program] if f not in files] == []
    see_also = " ".join(section(page.stdout, "SEE ALSO"))
    assert re.search(r"\w\(8\)", see_also) and "/usr/share/doc/" in see_also


@pytest.mark.parametrize("program", PROGRAMS)
def test_usage_and_options_have_sections_of_their_own(program):
    page = rendered(program, width=80)
    assert (page.returncode, page.stderr) == (0, "")
    assert " ".join(section(page.stdout, "SYNOPSIS")).split()[0] == program
    options = "\n".join(section(page.stdout, "OPTIONS"))
    assert {o for o in OPTION.findall(help_text(program)) if o not in options} == set()
    description = "\n".join(section(page.stdout, "DESCRIPTION"))
    assert not re.search(r"usage:|^ *options?:", description, re.I | re.M), description


def test_the_diagnostics_page_says_what_a_cycle_does():
    """What a cycle checks and repairs, that it needs root, and the
    continuous mode."""
    page = rendered("velto-event-diagnostics")
    description = " ".join(" ".join(section(page.stdout, "DESCRIPTION")).split())
    for told in ("audit rules", "log plug-in modules", "echo probe", "repaired", "root",
                 "--continuous"):
        assert told in description, description


def test_the_commands_stay_nested_under_their_parent():
    lines = section(rendered("zolk-adm", width=80).stdout, "COMMANDS")

    def entry(start: str, after: int = 0) -> int:
        return next(i for i in range(after, len(lines)) if lines[i].strip().startswith(start))

    top = indent(lines[entry("devices")])
    for parent, child in NESTED_COMMANDS:
        if parent is None:
            assert indent(lines[entry(child)]) == top, child
            continue
        start = entry(parent)
        at = entry(child, after=start)
        # The nearest line above that is less indented belongs to the parent's
        # entry (which may run over several lines at its own indentation).
        above = max(i for i in range(at) if lines[i].strip() and indent(lines[i]) < indent(lines[at]))
        assert start <= above, (parent, child)
        assert {indent(l) for l in lines[start:above + 1] if l.strip()} == {indent(lines[start])}, (
            parent, child)


def test_no_command_runs_into_its_description():
    help_block = help_text("zolk-adm").split("Command:\n", 1)[1].split("\n\n", 1)[0]
    # An entry and its description: the description starts in column 42, after a blank.
    entries = [line[:42].strip() for line in help_block.splitlines()
               if line[:42].strip() and line[41:42] == " " and line[42:].strip()]
    page = section(rendered("zolk-adm", width=80).stdout, "COMMANDS")
    for term in entries:
        shown = [l.strip() for l in page if l.strip().startswith(term)]
        assert shown, term
        for line in shown:
            after = line[len(term):]
            assert after == "" or after.startswith("  "), line


# What the system does without a service manager is told in one place.
NO_SERVICE_MANAGER = "Without a service manager"


def readme_section(text: str, heading: str) -> str:
    found = re.findall(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert len(found) == 1, f"{len(found)} sections {heading!r}"
    return found[0]


def test_the_story_without_a_service_manager_is_told_once_and_every_readme_points_there():
    root = (REPO_ROOT / "README.md").read_text()
    story = " ".join(readme_section(root, NO_SERVICE_MANAGER).split())
    for words in ("Running in chroot, ignoring command", "service dbus start", "service syslog-ng start",
                  "veltoevents: failed to restart logging daemon: systemctl restart syslog-ng exited with status 1"):
        assert words in story, words
    trying = " ".join(readme_section(root, "Trying it on Debian").split())
    assert "`service dbus start`" in trying and "`service syslog-ng start`" in trying
    assert "filter f_audit" in trying
    # Every component needs a daemon that a system without a service manager
    # does not start (the log daemon, the system bus or the database server).
    for readme in READMES:
        text = " ".join((REPO_ROOT / readme).read_text().split())
        assert f'"{NO_SERVICE_MANAGER}" in the root README' in text, readme


# Every program a first use runs, as the table names it in its first column.
PROGRAMS_WITHOUT_A_SERVICE_MANAGER = ("`zolk-adm`", "`velto-event-diagnostics`", "the log plug-ins",
                                      "the database extension")


def test_the_story_has_a_table_of_what_works_is_not_started_and_is_printed():
    story = readme_section((REPO_ROOT / "README.md").read_text(), NO_SERVICE_MANAGER)
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in story.splitlines() if line.startswith("|")]
    assert rows[0] == ["program", "what works", "what is not started", "what it prints"]
    assert set(rows[1]) == {"---"}
    assert all(len(row) == 4 and all(row) for row in rows[2:]), rows
    for program in PROGRAMS_WITHOUT_A_SERVICE_MANAGER:
        assert [row for row in rows[2:] if row[0].startswith(program)], program
    for daemon in ("dbus", "syslog-ng", "postgresql", "auditd"):
        assert f"service {daemon} start" in story, daemon


def test_the_story_quotes_systemctl_as_it_complains_here():
    """Without systemd, the complaint the README quotes is systemctl's own."""
    done = subprocess.run(["/usr/bin/systemctl", "is-active", "syslog-ng"], capture_output=True, text=True,
                          env=plain_env(), timeout=120)
    if "System has not been booted with systemd" not in done.stderr:
        pytest.skip("systemd runs here: systemctl does not complain")
    story = readme_section((REPO_ROOT / "README.md").read_text(), NO_SERVICE_MANAGER)
    for line in done.stderr.splitlines():
        assert f"    {line}\n" in story, line
