"""The command-line parser, the unit states and the checker base."""
from __future__ import annotations

import inspect
import re
import subprocess

import pytest

from tests.harness import REPO_ROOT, SYSTEM_PYTHON

from velto_event_diagnostics import checkers
from velto_event_diagnostics.arg_parser import create_arg_parser
from velto_event_diagnostics.checkers import checker as checker_module
from velto_event_diagnostics.checkers.package_probe import PackageProbe
from velto_event_diagnostics.utils.systemd_states import SystemdServiceState

FLAGS = ("echoprobe", "continuous", "output", "block", "verbose")


@pytest.mark.parametrize("argv, config, flags_set", [
    (["-c", "a.yaml"], "a.yaml", set()),
    (["--config", "/etc/d.yaml", "--continuous"], "/etc/d.yaml", {"continuous"}),
    (["-c", "x", "-e"], "x", {"echoprobe"}),
    (["--echoprobe", "--config=y"], "y", {"echoprobe"}),
    (["-c", "x", "-o", "-b", "-v"], "x", {"output", "block", "verbose"}),
    (["-c", "x", "--output", "--block", "--verbose", "--continuous"], "x",
     {"output", "block", "verbose", "continuous"}),
    (["-obv", "-c", "x"], "x", {"output", "block", "verbose"}),
])
def test_command_line_gives_six_attributes(argv, config, flags_set):
    parsed = create_arg_parser().parse_args(argv)
    assert parsed.config == config
    assert {name: getattr(parsed, name) for name in FLAGS} == {
        name: name in flags_set for name in FLAGS}


@pytest.mark.parametrize("argv", [[], ["-e"], ["-c"], ["-c", "x", "--bogus"], ["-c", "x", "extra"]])
def test_bad_command_line_exits_with_usage_and_status_2(capsys, argv):
    with pytest.raises(SystemExit) as raised:
        create_arg_parser().parse_args(argv)
    assert raised.value.code == 2
    assert capsys.readouterr().err.startswith("usage: velto-event-diagnostics")


def test_help_names_every_option(capsys):
    with pytest.raises(SystemExit) as raised:
        create_arg_parser().parse_args(["--help"])
    assert raised.value.code == 0
    text = capsys.readouterr().out
    for option in ("-c PATH, --config PATH", "-e, --echoprobe", "--continuous",
                   "-o, --output", "-b, --block", "-v, --verbose", "-h, --help", "--version"):
        assert option in text
    assert text.count("deprecated; no effect") == 3


def test_version_is_the_projects_and_needs_no_configuration():
    # As the launcher runs the program; help2man reads the manual page's version here.
    done = subprocess.run([SYSTEM_PYTHON, "-P", "-m", "velto_event_diagnostics.main", "--version"],
                          capture_output=True, text=True, env={"PYTHONPATH": str(REPO_ROOT)})
    project = re.search(r"project\(velto VERSION ([\d.]+)", (REPO_ROOT / "CMakeLists.txt").read_text())
    assert (done.returncode, done.stdout, done.stderr) == (
        0, f"velto-event-diagnostics {project.group(1)}\n", "")


@pytest.mark.parametrize("word, member, stable, transitional", [
    ("active", SystemdServiceState.ACTIVE, True, False),
    ("inactive", SystemdServiceState.INACTIVE, True, False),
    ("failed", SystemdServiceState.FAILED, True, False),
    ("activating", SystemdServiceState.ACTIVATING, False, True),
    ("deactivating", SystemdServiceState.DEACTIVATING, False, True),
    ("reloading", SystemdServiceState.RELOADING, False, True),
    ("unknown", SystemdServiceState.UNKNOWN, False, False),
])
def test_state_words(word, member, stable, transitional):
    state = SystemdServiceState(word)
    assert state is member
    assert state.value == word
    assert f"{state}" == word and f"state: {state.value}" == f"state: {word}"
    assert SystemdServiceState.is_stable(state) is stable
    assert SystemdServiceState.is_transitional(state) is transitional


def test_states_are_exactly_the_seven_words():
    assert sorted(s.value for s in SystemdServiceState) == sorted(
        ["active", "reloading", "inactive", "failed", "activating", "deactivating", "unknown"])


@pytest.mark.parametrize("word", ["", "maintenance", "Active", " active"])
def test_unknown_state_word_raises_value_error(word):
    with pytest.raises(ValueError):
        SystemdServiceState(word)


@pytest.mark.parametrize("cls", [checkers.AuditProbe, checkers.SetupProbe, checkers.SyslogProbe,
                                 PackageProbe], ids=lambda cls: cls.__name__)
def test_every_checker_has_the_checker_base_alone(cls):
    assert cls.__bases__ == (checkers.Checker,)
    assert inspect.iscoroutinefunction(cls.check)


def test_setup_and_package_checkers_build_without_arguments():
    # The loop builds SetupProbe without arguments; PackageProbe declares no
    # initialiser of its own either.
    assert "__init__" not in vars(checkers.SetupProbe)
    assert "__init__" not in vars(PackageProbe)
    checkers.SetupProbe()
    PackageProbe()


def test_checker_without_check_cannot_be_built():
    class Incomplete(checkers.Checker):
        pass

    with pytest.raises(TypeError):
        Incomplete()
    with pytest.raises(TypeError):
        checkers.Checker()


def test_package_and_module_share_the_checker_class():
    assert checkers.Checker is checker_module.Checker
