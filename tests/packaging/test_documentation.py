"""The installed documentation, where Debian keeps it: each component's
README under /usr/share/doc/<name>/ (none among the Python modules), and the
manual pages of the administration programs, which `man -l` renders with
every command and option that the program's own --help names. Runs inside the
staged system (tests.harness.staged)."""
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


def plain_env() -> dict[str, str]:
    # ASCII rendering, wide enough that no name is hyphenated at a line end.
    return dict(os.environ, LC_ALL="C", LANGUAGE="", MANWIDTH="200")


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


def rendered(program: str) -> subprocess.CompletedProcess:
    return subprocess.run(["man", "-l", f"{MAN_DIR}/{program}.8"], env=plain_env(),
                          capture_output=True, text=True)


def test_each_readme_is_installed_under_the_doc_folder():
    installed = {readme: (DOC_DIR / name / "README.md").read_text() for readme, name in READMES.items()}
    assert installed == {readme: (REPO_ROOT / readme).read_text() for readme in READMES}
    for package in ("syslog_ng_mod_velto", "velto_event_diagnostics"):
        assert not list((PYTHON_DIST / package).rglob("*.md"))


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
