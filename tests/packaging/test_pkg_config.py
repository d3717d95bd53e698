"""The installed libraries as a C or C++ programmer meets them: a small
program compiled and linked with nothing but `pkg-config --cflags --libs`,
then run; and every installed public header compiled alone with its package's
flags. Runs inside the staged system (tests.harness.staged)."""
from __future__ import annotations

import os
import shlex
import subprocess
from pathlib import Path

import pytest

from tests.harness.event_settings_tree import EventSettingsTree
from tests.harness.staged import STAGE_VARIABLE


EVENTS_C = r"""
#include <stdio.h>
#include <veltoevents/veltoevents.h>

int main(int argc, char **argv)
{
    path = argv[1];           /* settings tree */
    override_path = argv[2];  /* override file */
    if (argc != 3 || vlev_init() != 0)
        return 1;
    printf("%d\n", vlev_is_event_enabled("demo-event"));
    vlev_free();
    return 0;
}
"""

EVENTS_CPP = r"""
#include <iostream>
#include <velto/events.hpp>
#include <veltoevents/veltoevents.h>  // the locations path, override_path

int main(int argc, char **argv) {
  path = argv[1];
  override_path = argv[2];
  velto::events::environment env;
  auto config = velto::events::config::configuration::load();
  if (!env.holds_reference() || !config) return 1;
  std::cout << config->events().size() << "\n";
}
"""

ZOLK_CPP = r"""
#include <iostream>
#include <zolk/switches.h>

int main(int argc, char **argv) {
  try {
    zolk::configuration_t switches = zolk::load(argv[1]);
    std::cout << switches.state << switches.force_deny << " "
              << zolk::device_mode_to_string(0660) << "\n";
  } catch (std::exception const &e) { std::cerr << e.what() << "\n"; return 1; }
}
"""

# (package, compiler, source, expected output; the arguments come from the fixture)
PROGRAMS = [
    ("libveltoevents", "cc", EVENTS_C, "1\n"),
    ("libveltoevents-cpp", "c++", EVENTS_CPP, "1\n"),
    ("libZOLK++", "c++", ZOLK_CPP, "10 660\n"),
]

# Installed header folder -> (package, languages each header must compile in)
HEADER_PACKAGES = {
    "veltoevents": ("libveltoevents", ("c", "c++")),
    "velto": ("libveltoevents-cpp", ("c++",)),
    "zolk": ("libZOLK++", ("c++",)),
}
COMPILERS = {"c": "cc", "c++": "c++"}


def pkg_config(package: str) -> list[str]:
    done = subprocess.run(["pkg-config", "--cflags", "--libs", package],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return shlex.split(done.stdout)


@pytest.fixture
def program_args(tmp_path) -> dict[str, list[str]]:
    tree = EventSettingsTree(tmp_path / "event-settings")
    tree.add_group("demo-group", "Demo", "Demo")
    tree.add_event("demo-group", "demo-event", {
        "enabled": "1",
        "message-params": {"message_id": "demo-event", "name_en": "Demo", "name_ru": "Демо"}})
    switches = tmp_path / "zolk-adm.conf"
    switches.write_text('dac = { state = "enabled"; force-deny = "disabled"; };\n')
    events = [str(tree.root), str(tree.override_file)]
    return {"libveltoevents": events, "libveltoevents-cpp": events, "libZOLK++": [str(switches)]}


@pytest.mark.parametrize("package, compiler, source, expected", PROGRAMS,
                         ids=[p[0] for p in PROGRAMS])
def test_program_builds_with_pkg_config_alone_and_runs(tmp_path, program_args, package,
                                                       compiler, source, expected):
    suffix = ".c" if compiler == "cc" else ".cpp"
    source_file = tmp_path / f"first{suffix}"
    source_file.write_text(source)
    program = tmp_path / "first"
    built = subprocess.run([compiler, "-Wall", "-o", str(program), str(source_file),
                            *pkg_config(package)], capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    ran = subprocess.run([str(program), *program_args[package]], capture_output=True, text=True)
    assert (ran.returncode, ran.stdout) == (0, expected), ran.stderr


def staged_header_folders() -> list[Path]:
    stage = os.environ.get(STAGE_VARIABLE)
    return sorted(Path(stage, "usr/include").iterdir()) if stage else []


def installed_headers() -> list[tuple[str, str]]:
    """(header as included, language) for every installed public header."""
    return [(f"{folder.name}/{header.name}", language)
            for folder in staged_header_folders()
            for header in sorted(folder.glob("*.h*"))
            for language in HEADER_PACKAGES.get(folder.name, ("?", ("c++",)))[1]]


def test_every_installed_header_folder_belongs_to_a_package():
    folders = {folder.name for folder in staged_header_folders()}
    assert folders and folders <= set(HEADER_PACKAGES)


@pytest.mark.parametrize("header, language", installed_headers())
def test_header_compiles_alone_with_its_package_flags(header, language):
    package = HEADER_PACKAGES.get(header.split("/")[0], ("no package",))[0]
    flags = [f for f in pkg_config(package) if not f.startswith(("-l", "-L"))]
    if language == "c":
        flags = [f for f in flags if not f.startswith("-std=c++")]
    done = subprocess.run([COMPILERS[language], "-fsyntax-only", "-Wall", "-Wextra", "-x", language,
                           *flags, "-"], input=f"#include <{header}>\n",
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
