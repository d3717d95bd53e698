"""What the program counts and says about the log daemon, with a real
syslog-ng as syslog-ng.service (see `daemon_host`), through its command line:
the daemon running, stopped, or unable to start, with a service manager and
without one; a put-back beside another writer's lines, in both files the
repair writes; the modes of the files it creates whatever the umask; and the
messages of a repair that another writer's change stopped."""
from __future__ import annotations

import pytest

from tests.harness import is_root

from .daemon_host import judged_by_the_daemon
from .test_repair_run_by_the_daemon import (
    DIRECTIVE,
    MAIN,
    PUT_BACK,
    REFUSED_AT_START,
    RESTART_FAILED,
    SRC,
    TOLD,
    WROTE,
    main_config,
    restored,
)

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

# auditctl -s as it answers where auditd runs, and where none does: the
# audit checker's verdict is then the same in every case.
AUDITD_RUNS = {"RECORD_STDOUT_auditctl": "enabled 1\npid 4242"}
AUDITD_STOPPED = {"RECORD_STDOUT_auditctl": "enabled 1\npid 0"}
NOT_RUNNING = "warning: Syslog-ng service is not running (state: "
RESTARTED = "info: Service syslog-ng.service restarted"
NO_MANAGER = "warning: The service manager cannot be asked about syslog-ng.service: "
DOES_NOT_ANSWER = "warning: Syslog-ng does not answer: "
CANNOT_BE_STARTED = ("error: syslog-ng.service cannot be restarted: it does not answer, and the"
                     " service manager cannot start it")
NOT_AFTER_RESTART = "error: syslog-ng.service does not run after its restart: systemctl restart failed"
# The levels the program counts (error, critical) and the one it warns at.
SHOWN = ("warning:", "error:", "critical:")

# The fixture's package folder holds no event-settings tree: the event-setup
# checker's two critical records are counted in every case.
SETUP_COUNTED = 2
# A case, and what the program's one run says about the daemon at warning
# and above (each a line's beginning, in order), the errors it counts
# besides the event-setup checker's, and whether the daemon runs afterwards.
VERDICTS = [
    pytest.param({"env": AUDITD_RUNS}, [], 0, True, id="manager-daemon-runs"),
    pytest.param({"env": AUDITD_RUNS, "stopped": True}, [NOT_RUNNING + "inactive)"], 0, True,
                 id="manager-daemon-stopped"),
    # Started by nothing: the package configuration names a destination that
    # nothing declares, and the daemon refuses it at start.
    pytest.param({"env": AUDITD_RUNS, "package": REFUSED_AT_START},
                 [NOT_RUNNING + "failed)", RESTART_FAILED, NOT_AFTER_RESTART], 2, False,
                 id="manager-daemon-cannot-start"),
    *[pytest.param({"env": AUDITD_RUNS, "systemctl": kind}, [NO_MANAGER], 0, True,
                   id=f"{kind}-daemon-runs")
      for kind in ("none", "chroot", "absent")],
    *[pytest.param({"env": AUDITD_RUNS, "systemctl": kind, "stopped": True},
                   [NO_MANAGER, DOES_NOT_ANSWER, CANNOT_BE_STARTED], 1, False,
                   id=f"{kind}-daemon-stopped")
      for kind in ("none", "chroot", "absent")],
    # auditd's verdict counts beside the daemon's (its records are not the
    # daemon's, and are not among those compared).
    pytest.param({"env": AUDITD_STOPPED, "systemctl": "none", "stopped": True},
                 [NO_MANAGER, DOES_NOT_ANSWER, CANNOT_BE_STARTED], 2, False,
                 id="none-daemon-and-auditd-stopped"),
]


# On a loaded machine the echo probe's line may come back late; the daemon
# is then restarted (or reloads), which counts nothing: the line is not
# compared, the count is.
HEALTH = "warning: Syslog-ng health check failed"


def told_at_warning_and_above(records: list[str]) -> list[str]:
    return [r for r in records if r.startswith(SHOWN) and r != HEALTH]


def begins(lines: list[str], beginnings: list[str]) -> bool:
    return len(lines) == len(beginnings) and all(
        line.startswith(beginning) for line, beginning in zip(lines, beginnings))


# Another writer's line: a route that needs the main configuration's source.
OTHER_ROUTE = 'log { source(s_src); destination { file("/var/lib/syslog-ng/other"); }; };\n'
ABOVE = "# written above by another writer\n"
PUT_BACK_KEEPING = PUT_BACK + ", keeping what else was written to {} since"
FRAGMENT = "/etc/syslog-ng/conf.d/mod-velto.conf"
MAIN_LACKING_F_AUDIT = main_config(SRC, without=("filter f_audit",))
# The daemon reads no "@include" on a last line without a line feed.
MAIN_ENDING_IN_A_COMMENT = MAIN_LACKING_F_AUDIT + "# end of the local configuration"

# The daemon refuses the repair at start; meanwhile another writer wrote
# into the file the repair wrote (above it, below it, or both). The
# put-back takes out the repair's own line: the other writer's lines stay
# whole, each on its own line, with or without a final line feed before.
# A case, the file it is about, and that file afterwards.
PUT_BACKS = [
    *[pytest.param({"files": {"syslog-ng.conf": main_config(SRC)}, "fragment": fragment,
                    "package": REFUSED_AT_START,
                    "second_writer": ["conf.d/mod-velto.conf", OTHER_ROUTE, "@include", above]},
                   FRAGMENT, above + fragment.rstrip("\n") + "\n" + OTHER_ROUTE, id=name)
      for name, fragment, above in (
          ("fragment-without-a-final-line-feed-below", "# local fragment", ""),
          ("fragment-without-a-final-line-feed-above-and-below", "# local fragment", ABOVE),
          ("fragment-with-a-final-line-feed-above-and-below", "# local fragment\n", ABOVE))],
    *[pytest.param({"files": {"syslog-ng.conf": main}, "package": REFUSED_AT_START,
                    "second_writer": ["syslog-ng.conf", OTHER_ROUTE, 'program("audit")', above]},
                   MAIN, above + main.rstrip("\n") + "\n" + OTHER_ROUTE, id=name)
      for name, main, above in (
          ("main-without-a-final-line-feed-below", MAIN_ENDING_IN_A_COMMENT, ""),
          ("main-without-a-final-line-feed-above-and-below", MAIN_ENDING_IN_A_COMMENT, ABOVE),
          ("main-with-a-final-line-feed-above-and-below", MAIN_LACKING_F_AUDIT, ABOVE))],
]

# Files the program creates, under a umask that would narrow or widen them.
MODES = [pytest.param({"files": {"syslog-ng.conf": main_config(SRC)}, "fragment": None,
                       "no_rules_file": True, "umask": umask}, id=f"umask-{umask}")
         for umask in ("077", "027", "000")]

NOTHING_WRITTEN_OTHERS_FILE = (
    "error: Failed to repair the syslog-ng configuration: syslog-ng cannot read"
    " /etc/syslog-ng/conf.d/zz-local.conf, which another writer changed while the repair was"
    " judged; this tool wrote nothing: Error parsing config, syntax error,")
NOTHING_WRITTEN_MAIN_CHANGED = (
    f"error: Failed to restore components: another writer changed {MAIN} while syslog-ng"
    " checked the repair: nothing was written to it, and the next cycle repairs it as that"
    " writer left it")
DIRECTIVE_NOT_WITHOUT = (
    "error: Failed to write include directive: not written, since the components it needs"
    " (filter f_audit) were not")
RELOAD_REFUSED = (
    "error: syslog-ng does not run the repaired configuration: syslog-ng-ctl reload failed:"
    " Config reload failed, reverted to previous config; the previous configuration was put back")
# A case, and what each of its runs told of the repair.
MESSAGES = [
    pytest.param({"files": {"syslog-ng.conf": MAIN_LACKING_F_AUDIT}, "fragment": "",
                  "second_writer": ["conf.d/zz-local.conf", "broken by another writer {\n",
                                    "candidate"]},
                 [[NOTHING_WRITTEN_OTHERS_FILE]], id="another-writers-file-broken-while-judged"),
    pytest.param({"files": {"syslog-ng.conf": MAIN_LACKING_F_AUDIT}, "fragment": "",
                  "second_writer": ["syslog-ng.conf", "# appended by another writer\n",
                                    "candidate"], "runs": 2},
                 [[NOTHING_WRITTEN_MAIN_CHANGED, DIRECTIVE_NOT_WITHOUT],
                  [restored("filter f_audit"), WROTE]], id="main-changed-while-judged"),
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)}, "fragment": None,
                  "package": REFUSED_AT_START, "systemctl": "none"},
                 [[RELOAD_REFUSED]], id="reload-refused-without-a-manager"),
]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory) -> dict[str, dict]:
    """Every case's outcome, the cases run together."""
    if not is_root():
        pytest.skip("needs root (mount namespace)")
    params = VERDICTS + PUT_BACKS + MODES + MESSAGES
    cases = [{"files": {"syslog-ng.conf": main_config(SRC)}, **param.values[0]}
             for param in params]
    results = judged_by_the_daemon(tmp_path_factory.mktemp("daemon"), cases, children=4)
    return {param.id: result for param, result in zip(params, results)}


def shown(outcome: dict) -> dict:
    return {key: value for key, value in outcome.items() if key != "stderr"}


@pytest.mark.parametrize("case, told, errors, runs_after", VERDICTS)
def test_the_daemons_verdicts(request, outcomes, case, told, errors, runs_after):
    """A daemon that does not run is to be restarted, with a service manager
    or without one; one that cannot be started is an error that counts."""
    outcome = outcomes[request.node.callspec.id]
    assert outcome["status"] == 0, outcome["stderr"]
    assert begins(told_at_warning_and_above(outcome["records"]), told), shown(outcome)
    assert outcome["runs_errors"] == [[SETUP_COUNTED + errors]], outcome["runs_counted"]
    assert outcome["runs_after"] == runs_after, shown(outcome)
    if case.get("stopped") and runs_after:
        assert RESTARTED in outcome["records"], shown(outcome)


@pytest.mark.parametrize("case, path, after", PUT_BACKS)
def test_a_put_back_keeps_every_other_line_whole(request, outcomes, case, path, after):
    outcome = outcomes[request.node.callspec.id]
    assert outcome["status"] == 0, outcome["stderr"]
    assert PUT_BACK_KEEPING.format(path) in outcome["records"], shown(outcome)
    assert outcome["fragment" if path == FRAGMENT else "main"] == after, shown(outcome)
    if path == FRAGMENT:
        # The daemon runs the other writer's route as that writer wrote it.
        assert outcome["runs_after"] and outcome["runs_what_is_on_disk"], shown(outcome)


@pytest.mark.parametrize("case", MODES)
def test_created_files_have_their_modes_whatever_the_umask(request, outcomes, case):
    outcome = outcomes[request.node.callspec.id]
    assert outcome["status"] == 0, outcome["stderr"]
    assert WROTE in outcome["records"], shown(outcome)
    assert outcome["fragment"] == DIRECTIVE + "\n"
    assert (outcome["fragment_mode"], outcome["rules_mode"]) == ("0o644", "0o640"), shown(outcome)
    assert outcome["runs_after"] and outcome["line_passed"], shown(outcome)


@pytest.mark.parametrize("case, told", MESSAGES)
def test_a_repair_stopped_by_another_writer_says_so(request, outcomes, case, told):
    outcome = outcomes[request.node.callspec.id]
    assert outcome["status"] == 0, outcome["stderr"]
    said = [[r for r in records if r.startswith(TOLD) and "Syntax error" not in r]
            for records in outcome["runs_records"]]
    assert len(said) == len(told) and all(begins(s, t) for s, t in zip(said, told)), shown(outcome)
    assert outcome["runs_after"], shown(outcome)
