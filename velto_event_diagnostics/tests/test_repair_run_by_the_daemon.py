"""The configuration repair judged by the daemon that runs it: the program
runs once in a namespace whose syslog-ng.service is a real syslog-ng
started on the fixture files; afterwards the daemon must run, and where the
repair is whole one line must pass through s_src and the required filters.
A repair the daemon refuses at start is never told as a success."""
from __future__ import annotations

import pytest

from tests.harness import is_root

from .daemon_host import PACKAGE_CONFIG, judged_by_the_daemon

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

FILTERS = {
    "filter f_syslog3": "filter f_syslog3 { not facility(auth, authpriv, mail) and not filter(f_dbg); };\n",
    "filter f_dbg": "filter f_dbg { level(debug); };\n",
    "filter f_kern": "filter f_kern { facility(kern) and not filter(f_dbg); };\n",
    "filter f_auth": "filter f_auth { facility(auth, authpriv) and not filter(f_dbg); };\n",
    "filter f_audit": 'filter f_audit { program("audit"); };\n',
}
# Debian's stock configuration takes in conf.d last.
TAKES_IN_CONF_D = '@include "/etc/syslog-ng/conf.d/*.conf"\n'
MAIN = "/etc/syslog-ng/syslog-ng.conf"
DIRECTIVE = '@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"'
WROTE = "info: Successfully wrote include directive to /etc/syslog-ng/conf.d/mod-velto.conf"


def main_config(source: str, *, without: tuple[str, ...] = (), extra: str = "") -> str:
    return ("@version: 3.38\n" + source + extra
            + "".join(text for header, text in FILTERS.items() if header not in without)
            + TAKES_IN_CONF_D)


def restored(*headers: str) -> str:
    return f"info: Successfully restored required syslog-ng components in {MAIN}: {', '.join(headers)}"


def held_already(drivers: str) -> str:
    return ("error: Failed to restore components: syslog-ng would not start with source s_src"
            f" added: the configuration has a source with {drivers} already, and syslog-ng"
            " runs one only")


SRC = "source s_src { system(); internal(); };\n"
NOT_READ = (f"error: Failed to write include directive: syslog-ng does not read"
            " /etc/syslog-ng/conf.d/mod-velto.conf: nothing /etc/syslog-ng/syslog-ng.conf"
            " includes names it (Debian's takes in every file of conf.d with @include"
            ' "/etc/syslog-ng/conf.d/*.conf")')
NO_DIRECTIVE = (f"error: Failed to write include directive: syslog-ng refuses {DIRECTIVE}: the"
                " package configuration uses source s_src, which the configuration lacks")
DOUBLING_DEFINES = "".join(['@define a0 "x"\n'] + [f'@define a{n} "`a{n - 1}``a{n - 1}`"\n'
                                                    for n in range(1, 40)])

CASES = [
    # The source of the configuration holds internal() and system(): a
    # second one of either stops the daemon, so s_src cannot be added, nor
    # the directive whose routes use it.
    pytest.param({"files": {"syslog-ng.conf": main_config(
        "source s_sys { system(); internal(); };\n",
        extra="log { source(s_sys); destination { file(\"/dev/null\"); }; };\n")},
                  "fragment": ""},
                 [held_already("internal() and system()"), NO_DIRECTIVE], False,
                 id="internal-and-system-in-another-source"),
    pytest.param({"files": {"syslog-ng.conf": main_config(
        "source s_sys { system(); };\n",
        extra="log { source(s_sys); destination { file(\"/dev/null\"); }; };\n")},
                  "fragment": ""},
                 [held_already("system()"), NO_DIRECTIVE], False, id="system-in-another-source"),
    # A component declared in an included file is there; the others are
    # added, and the directive with them.
    pytest.param({"files": {"syslog-ng.conf": main_config(
        "source s_src { system(); internal(); };\n", without=("filter f_dbg", "filter f_audit"),
        extra='@include "inc.conf"\n'), "inc.conf": FILTERS["filter f_dbg"]}, "fragment": ""},
                 [restored("filter f_audit"), WROTE], True, id="component-in-an-included-file"),
    # The daemon refuses at start what its read-out accepts: the package
    # configuration names a destination that nothing declares. The fragment
    # is put back as it was (missing), and the daemon runs again.
    pytest.param({"files": {"syslog-ng.conf": main_config("source s_src { system(); internal(); };\n")},
                  "fragment": None,
                  "package": PACKAGE_CONFIG + "log { source(s_src); destination(d_nowhere); };\n"},
                 ["error: Failed to restart syslog-ng.service: ",
                  "error: syslog-ng does not run the repaired configuration: systemctl restart"
                  " failed; the previous configuration was put back"], False,
                 id="refused-at-start-is-put-back"),
    # A run stopped once it has written the repair and asked for the
    # restart, before the daemon was seen to run it: the next run finishes
    # the judgement, and puts back what the daemon refuses, as the stopped
    # run would have. One stopped once it has made the missing fragment
    # (empty) to ask the daemon whether it reads it leaves no such fragment
    # either.
    *[pytest.param({"files": {"syslog-ng.conf": main_config(
        "source s_src { system(); internal(); };\n")},
                    "fragment": None, **interruption,
                    "package": PACKAGE_CONFIG + "log { source(s_src); destination(d_nowhere); };\n"},
                   ["error: Failed to restart syslog-ng.service: ",
                    "error: syslog-ng does not run the repaired configuration: systemctl restart"
                    " failed; the previous configuration was put back"], False,
                   id=f"refused-at-start-after-{name}")
      for name, interruption in (
          *((signal_name, {"interrupted_at_restart": signal_name})
            for signal_name in ("SIGKILL", "SIGTERM", "SIGINT")),
          ("SIGKILL-when-asking", {"interrupted": ["conf.d/mod-velto.conf", "SIGKILL", ""]}))],
    # A byte that is no UTF-8 in a comment, which the daemon takes.
    pytest.param({"files": {"syslog-ng.conf": main_config(
        "# Configuraci\udcf3n local\nsource s_src { system(); internal(); };\n",
        without=("filter f_audit",))}, "fragment": "# caf\udce9\n"},
                 [restored("filter f_audit"), WROTE], True, id="latin-1-comments"),
    # Definitions the daemon refuses at once: so does the tool, at once.
    pytest.param({"files": {"syslog-ng.conf": DOUBLING_DEFINES + main_config(
        "source s_src { system(); internal(); };\n")}},
                 ["error: Failed to check config components: syslog-ng cannot read"
                  f" {MAIN}: Error performing backtick substitution in configuration file, the"
                  " target buffer is too small; buf_size='8192', filename='/etc/syslog-ng/"
                  "syslog-ng.conf', line='14:1'"], False, id="definitions-past-the-daemons-limit"),
    # The directive is judged where the daemon reads it: a fragment that
    # nothing the main configuration includes names is no place for it.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC).replace(TAKES_IN_CONF_D, "")},
                  "fragment": ""}, [NOT_READ], False, id="conf.d-not-taken-in"),
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC).replace(
        TAKES_IN_CONF_D, '@include "/etc/syslog-ng/conf.d/*.cfg"\n')}, "fragment": ""},
                 [NOT_READ], False, id="other-files-of-conf.d-taken-in"),
    # The main configuration takes the package configuration in itself:
    # nothing to write, nothing to say, the line passes.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC) + DIRECTIVE + "\n"},
                  "fragment": ""}, [], True, id="package-included-by-the-main-configuration"),
    # An included file ends in a comment without a line feed: what follows
    # it is declared all the same.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC, extra='@include "tweaks.conf"\n'),
                            "tweaks.conf": "# local tweaks"}}, [], True,
                 id="included-file-ends-in-a-comment"),
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC, without=("filter f_audit",))},
                  "fragment": "# local tweaks"}, [restored("filter f_audit"), WROTE], True,
                 id="fragment-ends-in-a-comment"),
    # The daemon puts a definition's value into a comment too, and an
    # included file may end in a bare "#" after other comments: what follows
    # such a file is declared all the same.
    pytest.param({"files": {"syslog-ng.conf": main_config(
        SRC, extra='@define site "local"\n@include "tweaks.conf"\n'),
        "tweaks.conf": "# `site` tweaks"}}, [], True,
                 id="included-file-ends-in-a-comment-with-a-definition"),
    pytest.param({"files": {"syslog-ng.conf": main_config(
        SRC, without=("filter f_dbg",), extra='@include "tweaks.conf"\n'),
        "tweaks.conf": "# local tweaks\n" + FILTERS["filter f_dbg"] + "#"}}, [], True,
                 id="included-file-ends-in-a-bare-hash"),
    # What follows a file ending in a bare "#" is declared for the daemon,
    # the components a repair appends after it too; so is a source after a
    # file that ends in a definition's value, though its system() is seen.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC, without=("filter f_audit",))},
                  "fragment": "# local\n#"}, [restored("filter f_audit"), WROTE], True,
                 id="fragment-ends-in-a-bare-hash"),
    pytest.param({"files": {"syslog-ng.conf": main_config(
        "", extra='@define site "local"\n@include "tweaks.conf"\n' + SRC),
        "tweaks.conf": "# `site`"}}, [], True, id="source-after-a-file-ending-in-a-definition"),
    # The daemon does not read the package configuration: a directive that
    # is commented out is no directive, and one in a fragment the daemon
    # does not read is said to be of no use.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)}, "fragment": "# " + DIRECTIVE + "\n"},
                 [WROTE], True, id="directive-commented-out"),
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC).replace(TAKES_IN_CONF_D, "")}},
                 [NOT_READ], False, id="directive-in-a-fragment-not-read"),
    # What the daemon runs is judged by the daemon's own reading, not by the
    # package configuration's text: the daemon puts a definition's value in
    # place of a reference, in a comment too, and takes an included file in.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)}, "fragment": "",
                  "package": "# see `velto_doc`\n" + PACKAGE_CONFIG},
                 [WROTE], True, id="package-with-a-reference-in-a-comment"),
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC),
                            "velto-filters.conf": "filter f_velto_none { level(emerg); };\n"},
                  "fragment": "", "package": '@include "/etc/syslog-ng/velto-filters.conf"\n'
                  + PACKAGE_CONFIG}, [WROTE], True, id="package-including-another-file"),
    # The configuration as the daemon reads it out is larger than the tool
    # reads: the bound is the tool's, and the daemon runs it all the same.
    pytest.param({"files": {"syslog-ng.conf": main_config(
        SRC, extra='@include "big.conf"\n@include "big.conf"\n'),
                            "big.conf": ("#" * 99 + "\n") * ((17 << 20) // 100)}},
                 [f"error: Failed to check config components: {MAIN} reads out, as syslog-ng"
                  " reads it, to more than the 33554432 bytes this tool reads (its bound, not"
                  " syslog-ng's)"], True, id="read-out-past-the-tools-bound"),
]

# Records that tell what happened to the repair: its successes and errors.
TOLD = ("info: Successfully", "error:", "critical:")


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory) -> dict[str, dict]:
    """Every case's outcome, the cases run together: a namespace takes a few
    seconds to set up."""
    if not is_root():
        pytest.skip("needs root (mount namespace)")
    params = CASES + RUNS + AFTER_THE_RESTART + [LONG_RECORD]
    cases = [param.values[0] for param in params]
    results = judged_by_the_daemon(tmp_path_factory.mktemp("daemon"), cases, children=3)
    return {param.id: result for param, result in zip(params, results)}


@pytest.mark.parametrize("case, told, whole", CASES)
def test_repair_is_what_the_daemon_runs(request, outcomes, case, told, whole):
    outcome = outcomes[request.node.callspec.id]
    shown = {key: value for key, value in outcome.items() if key != "stderr"}
    assert outcome["status"] == 0, outcome["stderr"]
    assert [r for r in outcome["records"] if r.startswith(TOLD)
            and "Syntax error" not in r] == told, shown
    # The daemon runs whenever it ran before the program did.
    assert outcome["runs_after"] or not outcome["ran_before"], shown
    # and it runs the files as they are left, not those before a repair.
    assert outcome["runs_what_is_on_disk"] == outcome["runs_after"], shown
    assert outcome["line_passed"] == whole, shown
    main = case["files"]["syslog-ng.conf"]
    if any(record.startswith("info: Successfully") for record in told):
        assert outcome["main"].startswith(main), shown
        assert outcome["fragment"].endswith(DIRECTIVE + "\n"), shown
    else:
        assert outcome["main"] == main, shown
        assert outcome["fragment"] == case.get("fragment", DIRECTIVE + "\n"), shown


REFUSED_AT_START = PACKAGE_CONFIG + "log { source(s_src); destination(d_nowhere); };\n"
PUT_BACK = ("error: syslog-ng does not run the repaired configuration: systemctl restart failed;"
            " the previous configuration was put back")
NO_SPACE = ("error: Failed to put the previous configuration back (syslog-ng does not run the"
            " repaired configuration: systemctl restart failed): [Errno 28] No space left on"
            " device: '/etc/syslog-ng/conf.d/mod-velto.conf'; it is tried again in the next cycle")
RESTART_FAILED = "error: Failed to restart syslog-ng.service: "
F_AUDIT = 'filter f_audit { program("audit"); };\n'
RELOADED = "info: Syslog-ng read its configuration anew (syslog-ng-ctl reload)"
OTHER_WRITER = "# appended by another writer\n"
CHANGED_MEANWHILE = ("error: Failed to write include directive: another writer changed"
                     " /etc/syslog-ng/conf.d/mod-velto.conf while syslog-ng checked the repair:"
                     " nothing was written to it, and the next cycle repairs it as that writer"
                     " left it")
PUT_BACK_KEEPING = (PUT_BACK + ", keeping what else was written to"
                    " /etc/syslog-ng/conf.d/mod-velto.conf since")
NOT_RECORDED = ("error: {}: the repair cannot be recorded, so nothing is written: [Errno 28] No"
                " space left on device: '/run/velto-event-diagnostics/syslog-ng-repair-pending'")

# Each case's program runs several times; what each run told, and the files
# and the daemon after the last.
RUNS = [
    # The daemon refuses at start what its read-out accepts, and the file
    # system of /etc/syslog-ng is full once the directive is in: the
    # previous fragment cannot be put back. The repair stays recorded, the
    # daemon is not restarted on it, and once space is freed the next run
    # puts the fragment back, tries the repair again (refused again, put
    # back) and leaves the daemon running the previous configuration.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)},
                  "fragment": "# local fragment\n", "package": REFUSED_AT_START,
                  "small_disk": True, "fill_once_changed": "conf.d/mod-velto.conf", "runs": 2},
                 [[RESTART_FAILED, NO_SPACE], [PUT_BACK, RESTART_FAILED, PUT_BACK]], "",
                 "# local fragment\n", False, id="put-back-on-a-full-disk"),
    # No service manager answers: the daemon that answers on its control
    # socket reads the repair through it, runs it, and it stays; the next
    # run finds nothing to do.
    *[pytest.param({"files": {"syslog-ng.conf": main_config(SRC, without=("filter f_audit",))},
                    "fragment": "", "systemctl": kind, "runs": 2},
                   [[restored("filter f_audit"), WROTE], []], F_AUDIT, DIRECTIVE + "\n", True,
                   id=f"systemctl-{kind}")
      for kind in ("none", "chroot", "absent")],
    # The tool's run-time folder is full: a repair whose record cannot be
    # written is not written (a run stopped after writing it would leave
    # nothing to put it back by), whether a run is killed or not.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC, without=("filter f_audit",))},
                  "fragment": "", "package": REFUSED_AT_START, "full_run_dir": True,
                  "interrupted": ["conf.d/mod-velto.conf", "SIGKILL", "@include"], "runs": 2},
                 [[NOT_RECORDED.format("Failed to restore components"),
                   NOT_RECORDED.format("Failed to write include directive")]] * 2, "", "", False,
                 id="run-folder-full"),
    # Another writer appends to the fragment while the daemon judges the
    # repair: the directive, worked out from the fragment as it was, is not
    # written; the next run repairs the fragment as it is now, and the daemon
    # refuses that at start: the directive goes again, what the other writer
    # wrote stays.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)},
                  "fragment": "# local fragment\n", "package": REFUSED_AT_START,
                  "second_writer": ["conf.d/mod-velto.conf", OTHER_WRITER, "candidate"],
                  "runs": 2},
                 [[CHANGED_MEANWHILE], [RESTART_FAILED, PUT_BACK]], "",
                 "# local fragment\n" + OTHER_WRITER, False, id="fragment-written-while-judged"),
    # Another writer appends to the fragment once the directive is in: the
    # daemon refuses the repair at start, and the directive goes, what the
    # other writer wrote stays, and the daemon runs again.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)},
                  "fragment": "# local fragment\n", "package": REFUSED_AT_START,
                  "second_writer": ["conf.d/mod-velto.conf", OTHER_WRITER, "@include"]},
                 [[RESTART_FAILED, PUT_BACK_KEEPING]], "", "# local fragment\n" + OTHER_WRITER,
                 False, id="fragment-written-after-the-repair"),
]


@pytest.mark.parametrize("case, told, appended, fragment, passes", RUNS)
def test_repair_over_several_runs(request, outcomes, case, told, appended, fragment, passes):
    outcome = outcomes[request.node.callspec.id]
    shown = {key: value for key, value in outcome.items() if key != "stderr"}
    assert outcome["status"] == 0, outcome["stderr"]
    assert [[r for r in records if r.startswith(TOLD) and "Syntax error" not in r]
            for records in outcome["runs_records"]] == told, shown
    assert outcome["runs_after"] and outcome["runs_what_is_on_disk"], shown
    assert outcome["line_passed"] == passes, shown
    if case.get("systemctl"):
        # Without a service manager the repair is taken up by a reload.
        assert RELOADED in outcome["runs_records"][0], shown
    assert outcome["main"] == case["files"]["syslog-ng.conf"] + appended, shown
    assert outcome["fragment"] == fragment, shown


SKIPPED = "info: Skipping syslog-ng.service restart due to syntax errors"

# Another writer changes the configuration once the program has restarted
# the daemon on the repair, before the program has judged what it runs.
AFTER_THE_RESTART = [
    # Another file of conf.d, after the daemon read the files: the daemon
    # runs the repair as it read it, and it stays; even where the daemon
    # could not read the other file, the daemon keeps running it.
    *[pytest.param({"files": {"syslog-ng.conf": main_config(SRC)},
                    "fragment": "# local fragment\n",
                    "second_writer": ["conf.d/zz-local.conf", text, "restarted"]},
                   [WROTE], True, "# local fragment\n" + DIRECTIVE + "\n",
                   id=f"{kind}-file-written-after-the-restart")
      for kind, text in (("comment", "# written by another writer\n"),
                         ("broken", "broken by another writer {\n"))],
    # The main configuration, which the daemon's own check compares: the
    # repair is put back, and the daemon is not restarted on files its
    # syntax check refuses: it keeps running.
    pytest.param({"files": {"syslog-ng.conf": main_config(SRC)},
                  "fragment": "# local fragment\n",
                  "second_writer": ["syslog-ng.conf", "broken by another writer {\n", "restarted"]},
                 ["error: syslog-ng does not run the repaired configuration: it answers on its"
                  " control socket: Configuration file does not match active configuration;"
                  " the previous configuration was put back"], False, "# local fragment\n",
                 id="main-broken-after-the-restart"),
]


@pytest.mark.parametrize("case, told, stays, fragment", AFTER_THE_RESTART)
def test_a_write_after_the_restart_leaves_the_daemon_running(request, outcomes, case, told,
                                                             stays, fragment):
    outcome = outcomes[request.node.callspec.id]
    shown = {key: value for key, value in outcome.items() if key != "stderr"}
    assert outcome["status"] == 0, outcome["stderr"]
    assert [r for r in outcome["records"] if r.startswith(TOLD)
            and "Syntax error" not in r] == told, shown
    # Whatever became of the repair, the daemon runs what it ran on it.
    assert outcome["runs_after"] and outcome["line_passed"], shown
    assert (SKIPPED in outcome["records"]) != stays, shown
    assert outcome["fragment"] == fragment, shown


# auditctl answering a load with far more than a system-log record holds (the
# daemon takes 64 KiB at most by default; one datagram of /dev/log some 200 KiB).
LOUD_AUDITCTL = ('#!/bin/sh\nif [ "$1" = -R ]; then head -c 300000 /dev/zero | tr "\\0" e;'
                 ' exit 1; fi\nexit 0\n')
LONG_RECORD = pytest.param({"files": {"syslog-ng.conf": main_config(SRC)}, "auditctl": LOUD_AUDITCTL},
                           id="long-record")


def test_a_long_record_reaches_the_system_log_whole(outcomes):
    """Every record the cycle counts reaches the daemon, whole (its fields
    closed): one that holds a long answer of a program is shortened."""
    outcome = outcomes["long-record"]
    shown = {key: value for key, value in outcome.items() if key != "stderr"}
    received = outcome["system_log"]
    failed = [r for r in received if "failed to restore missing auditd rules" in r]
    assert len(failed) == 1, shown
    assert failed[0].endswith("' file='/var/lib/syslog-ng/report'") and len(failed[0]) < 16 << 10
    errors = sum(r.startswith(("type=EVENT_DIAGNOSTICS_ERROR", "type=EVENT_DIAGNOSTICS_CRITICAL"))
                 for r in received)
    assert f"type=EVENT_DIAGNOSTICS_END desc='errors={errors}'" in received, shown
