"""The audit checker over a fixture rules directory, in a private mount
namespace: the recording stand-ins answer for systemctl and auditctl."""
from __future__ import annotations

import os
import re
from pathlib import Path

import pytest

from tests.harness import STUBS_DIR

from .full_disk import ALMOST_A_BLOCK, full_disk
from .ns_child import printed, run_in_namespace

pytestmark = pytest.mark.usefixtures("needs_root")

RULES_FILE = "/etc/audit/rules.d/velto-syslog.rules"
MARKER = "fixture-marker"

WATCH = [
    "-w /etc/velto-syslog.conf -p wa -k /etc/velto-syslog.conf",
    "-w /etc/audit/rules.d/velto-syslog.rules -p wa -k /etc/audit/rules.d/velto-syslog.rules",
    "-w /etc/syslog-ng/conf.d/mod-velto.conf -p wa -k /etc/syslog-ng/conf.d/mod-velto.conf",
    "-w /usr/share/syslog-ng-mod-velto/mod-velto.conf -p wa -k /usr/share/syslog-ng-mod-velto/mod-velto.conf",
]
X86_64 = [
    "-a always,exit -F arch=x86_64 -F path=/var/log/audit/audit.log -S unlink,unlinkat -k remove_audit",
    "-a always,exit -F arch=x86_64 -S rename,renameat,renameat2 -F path=/var/log/audit/audit.log -F key=rename_audit",
    "-a always,exit -F arch=x86_64 -F path=/torvik/log/velto/events -S unlink,unlinkat -k remove_events",
    "-a always,exit -F arch=x86_64 -S rename,renameat,renameat2 -F path=/torvik/log/velto/events -F key=rename_events",
    "-a always,exit -F arch=x86_64 -S chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown -F path=/torvik/log/velto/events -F key=events_modified",
    "-a always,exit -F arch=b64 -S openat -F a3!=0 -F path=/torvik/log/velto/events -F key=events_modified",
]
AARCH64 = [
    "-a always,exit -F arch=aarch64 -F path=/var/log/audit/audit.log -S unlinkat -k remove_audit",
    "-a always,exit -F arch=aarch64 -S renameat,renameat2 -F path=/var/log/audit/audit.log -F key=rename_audit",
    "-a always,exit -F arch=aarch64 -F path=/torvik/log/velto/events -S unlinkat -k remove_events",
    "-a always,exit -F arch=aarch64 -S renameat,renameat2 -F path=/torvik/log/velto/events -F key=rename_events",
    "-a always,exit -F arch=aarch64 -S fchmod,fchmodat,fchown,fchownat -F path=/torvik/log/velto/events -F key=events_modified",
    "-a always,exit -F arch=b64 -S openat -F a3!=0 -F path=/torvik/log/velto/events -F key=events_modified",
]
ARMV7L = [
    "-a always,exit -F arch=armv7l -F path=/var/log/audit/audit.log -S unlink,unlinkat -k remove_audit",
    "-a always,exit -F arch=armv7l -S rename,renameat,renameat2 -F path=/var/log/audit/audit.log -F key=rename_audit",
    "-a always,exit -F arch=armv7l -F path=/torvik/log/velto/events -S unlink,unlinkat -k remove_events",
    "-a always,exit -F arch=armv7l -S rename,renameat,renameat2 -F path=/torvik/log/velto/events -F key=rename_events",
    "-a always,exit -F arch=armv7l -S chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown -F path=/torvik/log/velto/events -F key=events_modified",
    "-a always,exit -F arch=b32 -S openat -F a3!=0 -F path=/torvik/log/velto/events -F key=events_modified",
]
TEN = WATCH + X86_64

# argv: machine word, number of cycles. Each cycle runs in a session whose
# end line shows the error count.
CHILD = r'''
if not os.path.exists("/etc/audit/rules.d/fixture-marker"):
    sys.exit("/etc/audit/rules.d is not the fixture")
os.umask(0o022)
from velto_event_diagnostics.logger import logger
logger.configure("DEBUG", sys.argv[3])
from velto_event_diagnostics.checkers.audit_probe import AuditProbe
machine = sys.argv[1]
AuditProbe.machine_word = staticmethod(lambda: machine)
probe = AuditProbe()

async def cycles():
    for cycle in range(1, int(sys.argv[2]) + 1):
        # For stand-ins that answer by cycle.
        with open(sys.argv[4], "w") as counter:
            counter.write(str(cycle))
        with logger.diagnostics_session():
            await probe.check()
        # The descriptors open after each cycle.
        with open(sys.argv[4] + ".fds", "a") as fds:
            fds.write(f"{len(os.listdir('/proc/self/fd'))}\n")
asyncio.run(cycles())
'''

START = "Self-diagnostics has been started"


def end(errors: int) -> str:
    return f"Self-diagnostics is completed: errors={errors}"


RESTORED = "warning: Missing audit rules were restored"
IS_ACTIVE = ["systemctl", "is-active", "auditd.service"]


class RulesDir:
    """A fixture /etc/audit/rules.d and the runner of one scenario."""

    def __init__(self, tmp_path: Path, stubs) -> None:
        self.tmp = tmp_path
        self.dir = tmp_path / "rules.d"
        self.dir.mkdir()
        (self.dir / MARKER).touch()
        self.file = self.dir / "velto-syslog.rules"
        self.stubs = stubs
        self.cycle_file = tmp_path / "cycle"
        self.copies = stubs.copy_files("auditctl")
        stubs.set_stdout("systemctl", "active")

    def run(self, machine: str = "x86_64", cycles: int = 1,
            auditctl: dict[str, str] | None = None, killed: bool = False,
            wrapper: tuple[str, ...] = ()):
        """`auditctl`: the settings of the failing stand-in (AUDITCTL_STAND_IN)
        that takes the recording one's place; `killed`: the run is to end
        killed; `wrapper`: as `run_in_namespace` takes it."""
        binds = [(str(self.dir), "/etc/audit/rules.d")]
        env = self.stubs.env({"PATH": "/usr/bin:/bin", "CYCLE_FILE": str(self.cycle_file)})
        if auditctl is not None:
            stand_in = self.tmp / "auditctl-stand-in"
            stand_in.write_text(AUDITCTL_STAND_IN)
            stand_in.chmod(0o755)
            binds.append((str(stand_in), "/usr/sbin/auditctl"))
            env.update(auditctl, RECORDING_AUDITCTL=str(STUBS_DIR / "auditctl"))
        done = run_in_namespace(
            self.tmp, CHILD, binds, env=env,
            args=(machine, str(cycles), str(self.tmp / "report"), str(self.cycle_file)),
            wrapper=wrapper)
        assert (done.returncode != 0) == killed, done.stderr
        return printed(done.stdout), done.stderr

    def descriptors(self) -> list[int]:
        """The descriptors the checker's process held after each cycle."""
        return [int(n) for n in Path(f"{self.cycle_file}.fds").read_text().split()]

    def loaded(self) -> list[list[str]]:
        """The rule lines of each auditctl call, in call order."""
        calls = self.stubs.calls("auditctl")
        return [(self.copies / str(number) / Path(call[2]).name).read_text().split("\n")
                for number, call in enumerate(calls, 1)]


@pytest.fixture
def rules(tmp_path, recording_stubs) -> RulesDir:
    return RulesDir(tmp_path, recording_stubs)


def lines_text(lines) -> str:
    return "".join(f"{line}\n" for line in lines)


def test_missing_file_is_created_and_filled_once(rules):
    out, err = rules.run(cycles=2)
    assert out == [
        START,
        f"critical: auditd rules file is missing: {RULES_FILE}",
        f"warning: Audit rules file {RULES_FILE} was restored",
        RESTORED,
        end(1),
        START,
        end(0),
    ]
    assert err == ""
    assert rules.file.stat().st_mode & 0o777 == 0o640
    assert rules.file.read_text() == lines_text(TEN)
    assert rules.loaded() == [TEN]
    assert [c for c in rules.stubs.calls() if c[0] == "systemctl"] == [IS_ACTIVE, IS_ACTIVE]


RESPACED = TEN[:4] + [" " + TEN[4] + " ", TEN[5].replace(" -S ", "  -S ")] + TEN[6:]


@pytest.mark.parametrize("content, appended", [
    pytest.param(lines_text(TEN[:3] + TEN[4:]), [TEN[3]], id="one-missing-after-line-feed"),
    pytest.param(lines_text(TEN[1:]).rstrip("\n"), [TEN[0]], id="no-final-line-feed"),
    pytest.param("# local\n" + lines_text(reversed(TEN)), [], id="all-present-any-order"),
    pytest.param(lines_text(RESPACED), [], id="respaced-counts-as-present"),
    pytest.param(lines_text(TEN[:9] + [TEN[9] + " # c"]), [TEN[9]], id="comment-counts-as-missing"),
    pytest.param(lines_text(TEN[:9] + [TEN[9].replace(" -S ", "\t-S ")]), [TEN[9]],
                 id="tab-counts-as-missing"),
])
def test_missing_rules_are_appended_and_loaded(rules, content, appended):
    """The file keeps its mode (the events library makes it 0644, say)."""
    rules.file.write_text(content)
    rules.file.chmod(0o604)
    out, _ = rules.run()
    assert rules.file.stat().st_mode & 0o7777 == 0o604
    if appended:
        assert rules.file.read_text() == content + "\n" + lines_text(appended)
        assert out == [START, RESTORED, end(0)]
        assert rules.loaded() == [appended]
    else:
        assert rules.file.read_text() == content
        assert out == [START, end(0)]
        assert rules.loaded() == []
    assert rules.stubs.calls("systemctl") == [IS_ACTIVE]


# auditctl as it answers when the kernel refuses rules: it stops at the first
# rule it cannot load and names its line. Recorded first, by the recording
# stand-in; then it fails with EPERM up to cycle AUDITCTL_FAIL_UNTIL, and
# finds the rules holding AUDITCTL_EXISTS already loaded.
AUDITCTL_STAND_IN = r'''#!/bin/bash
"$RECORDING_AUDITCTL" "$@" || exit
# The tool killed while it loads the rules.
[[ -n ${AUDITCTL_KILL_CALLER:-} ]] && kill -KILL "$PPID" && exit 1
fail() {
  printf 'Error sending add rule data request (%s)\nThere was an error in line %d of %s\n' \
    "$1" "$2" "$3" >&2
  exit 1
}
n=0
while IFS= read -r rule || [[ -n $rule ]]; do
  n=$((n + 1))
  if (($(cat "$CYCLE_FILE") <= ${AUDITCTL_FAIL_UNTIL:-0})); then
    fail "Operation not permitted" "$n" "$2"
  fi
  [[ -n ${AUDITCTL_EXISTS:-} && $rule == *"$AUDITCTL_EXISTS"* ]] && fail "Rule exists" "$n" "$2"
done <"$2"
exit 0
'''

# auditctl's two lines, in the record.
REFUSED = re.compile(re.escape(
    "error: failed to restore missing auditd rules: auditctl could not load the rules:"
    " Error sending add rule data request (Operation not permitted)\\nThere was an error in"
    " line 1 of /proc/self/fd/") + r"\d+")


@pytest.mark.parametrize("fail_until, cycles, printed_cycles, loads", [
    pytest.param(99, 2, [[REFUSED]] * 2, [[TEN] + [[r] for r in TEN]] * 2,
                 id="always-refused-tried-every-cycle"),
    pytest.param(1, 3, [[REFUSED], [RESTORED], []],
                 [[TEN] + [[r] for r in TEN], [TEN], []], id="refused-once-then-loaded"),
])
def test_refused_rules_are_loaded_again_until_the_kernel_takes_them(
        rules, fail_until, cycles, printed_cycles, loads):
    """The rules are appended once; those the kernel did not take are loaded
    again in every later cycle, which counts the error until a load succeeds.
    What auditctl says goes into the record, never raw onto an output."""
    rules.file.write_text("")
    out, err = rules.run(cycles=cycles, auditctl={"AUDITCTL_FAIL_UNTIL": str(fail_until)})
    assert err == ""
    expected = []
    for printed_cycle in printed_cycles:
        refused = REFUSED in printed_cycle
        expected += [START, *printed_cycle, end(1 if refused else 0)]
    assert len(out) == len(expected)
    for line, wanted in zip(out, expected):
        assert wanted.fullmatch(line) if isinstance(wanted, re.Pattern) else line == wanted
    assert rules.file.read_text() == lines_text(TEN)
    assert rules.loaded() == [batch for cycle in loads for batch in cycle]


def test_refused_rules_are_loaded_by_the_next_run(rules):
    """Each run of the program (once mode) is a new process: the next one
    still knows which rules the kernel did not take."""
    rules.file.write_text("")
    out, _ = rules.run(auditctl={"AUDITCTL_FAIL_UNTIL": "1"})
    assert REFUSED.fullmatch(out[1]) and out[2] == end(1)
    out, err = rules.run(auditctl={"AUDITCTL_FAIL_UNTIL": "0"})
    assert (out, err) == ([START, RESTORED, end(0)], "")
    assert rules.file.read_text() == lines_text(TEN)
    assert rules.loaded()[-1] == TEN
    assert not (rules.tmp / "run-dir" / "audit-rules-not-loaded").exists()


def test_rules_of_a_run_killed_while_loading_them_are_loaded_by_the_next(rules):
    """A run killed after it appended the missing rules and before auditctl
    loaded them (the machine shutting down, say): the next run loads them,
    though the rules file holds them already."""
    rules.file.write_text("")
    rules.run(auditctl={"AUDITCTL_KILL_CALLER": "1"}, killed=True)
    assert rules.file.read_text() in ("", lines_text(TEN))
    out, err = rules.run(auditctl={})
    assert (out, err) == ([START, RESTORED, end(0)], "")
    assert rules.file.read_text() == lines_text(TEN)
    assert rules.loaded() == [TEN, TEN]


def test_rules_the_kernel_holds_already_count_as_loaded(rules):
    """auditctl stops at a rule that exists (auditd loaded the file when it
    started): each rule is then tried alone, and one that exists is loaded."""
    rules.file.write_text("")
    out, err = rules.run(cycles=2, auditctl={"AUDITCTL_EXISTS": "-w "})
    assert (out, err) == ([START, RESTORED, end(0), START, end(0)], "")
    assert rules.loaded() == [TEN] + [[rule] for rule in TEN]


NOT_LOADED_IN_PLACE = {
    "named-pipe": lambda path: os.mkfifo(path),
    "link-to-a-device": lambda path: path.symlink_to("/dev/zero"),
    "larger-than-any-list": lambda path: path.write_text(lines_text(TEN) * 20000),
}


@pytest.mark.parametrize("make", NOT_LOADED_IN_PLACE.values(), ids=NOT_LOADED_IN_PLACE)
def test_list_of_rules_not_loaded_that_is_no_list_of_ours(rules, make):
    """What stands where the list of rules not loaded belongs and is not one
    this tool wrote is taken for no list: the cycle neither waits on it nor
    reads it without end, the missing rules are loaded, and it is removed."""
    rules.file.write_text("")
    run_dir = rules.tmp / "run-dir"
    run_dir.mkdir()
    make(run_dir / "audit-rules-not-loaded")
    out, err = rules.run()
    assert (out, err) == ([START, RESTORED, end(0)], "")
    assert rules.loaded() == [TEN]
    assert sorted(run_dir.iterdir()) == []


NOT_LOADED = "/run/velto-event-diagnostics/audit-rules-not-loaded"


def not_recorded(reason: str) -> str:
    return f"error: Failed to record the audit rules not loaded: {reason}: '{NOT_LOADED}'"


@pytest.mark.parametrize("folder_holds, printed_cycles", [
    # Taken for no list, and removed.
    pytest.param(None, [[RESTORED], []], id="empty-folder"),
    # It cannot be removed: each cycle says so, and the rules are restored.
    pytest.param("x", [[not_recorded("[Errno 39] Directory not empty")] * 2 + [RESTORED],
                       [not_recorded("[Errno 39] Directory not empty")]],
                 id="folder-with-a-file"),
])
def test_folder_in_place_of_the_list_of_rules_not_loaded(rules, folder_holds, printed_cycles):
    """The list is bookkeeping: a folder in its place stops no restore, no
    descriptor is left open on it, and what goes wrong names the list."""
    rules.file.write_text("")
    folder = rules.tmp / "run-dir" / "audit-rules-not-loaded"
    folder.mkdir(parents=True)
    if folder_holds is not None:
        (folder / "a-file").write_text(folder_holds)
    out, err = rules.run(cycles=len(printed_cycles))
    expected = []
    for cycle in printed_cycles:
        expected += [START, *cycle, end(sum(line.startswith("error") for line in cycle))]
    assert (out, err) == (expected, "")
    assert rules.file.read_text() == lines_text(TEN)
    assert rules.loaded() == [TEN]
    assert len(set(rules.descriptors())) == 1
    assert folder.exists() == (folder_holds is not None)


def test_full_run_folder_stops_no_restore(rules):
    """The list cannot be written on a full /run: that is reported, and the
    rules still reach the rules file and auditctl, through no file there."""
    rules.file.write_text("")
    wrapper, after = full_disk(rules.tmp, "/run/velto-event-diagnostics")
    out, err = rules.run(wrapper=wrapper)
    assert (out, err) == ([START, not_recorded("[Errno 28] No space left on device"), RESTORED,
                           end(1)], "")
    assert rules.file.read_text() == lines_text(TEN)
    assert rules.loaded() == [TEN]
    assert sorted(path.name for path in after.iterdir()) == []


def test_oversized_list_is_removed_when_nothing_is_missing(rules):
    rules.file.write_text(lines_text(TEN))
    run_dir = rules.tmp / "run-dir"
    run_dir.mkdir()
    (run_dir / "audit-rules-not-loaded").write_text("x" * 100_000)
    out, err = rules.run()
    assert (out, err) == ([START, end(0)], "")
    assert rules.loaded() == []
    assert list(run_dir.iterdir()) == []


def test_full_disk_leaves_no_part_of_a_rule(rules):
    """On a full file system the rules file, whose last block has room for
    a part of a rule only, keeps its content: a part of a rule would stay in
    it for good and stop the load of the rules file at boot there."""
    content = "#" * (ALMOST_A_BLOCK - 1) + "\n"
    rules.file.write_text(content)
    wrapper, after = full_disk(rules.tmp, "/etc/audit/rules.d")
    out, err = rules.run(wrapper=wrapper)
    assert (after / "velto-syslog.rules").read_text() == content
    assert sorted(path.name for path in after.iterdir()) == [MARKER, "velto-syslog.rules"]
    assert (out, err) == ([
        START, "error: failed to restore missing auditd rules: [Errno 28] No space left on"
        f" device: '{RULES_FILE}'", end(1)], "")
    assert rules.loaded() == []


def test_append_past_the_tools_read_bound_is_not_written(rules):
    """A rules file 16 bytes short of the size the tool reads keeps its
    content: a rule appended would make it one the tool cannot read again,
    and every later cycle would take all its rules for missing."""
    limit = 16 << 20
    tail = lines_text(TEN[1:]).encode()
    room = limit - 16 - len(tail)
    content = (b"#" * 1023 + b"\n") * (room // 1024) + b"#" * (room % 1024 - 1) + b"\n" + tail
    rules.file.write_bytes(content)
    out, err = rules.run(cycles=2)
    failed = (f"error: failed to restore missing auditd rules: [Errno 27] Would be larger than"
              f" the {limit} bytes this tool reads: '{RULES_FILE}'")
    assert (out, err) == ([START, failed, end(1)] * 2, "")
    assert rules.file.read_bytes() == content
    assert rules.loaded() == []


def test_undecodable_line_is_kept_and_rules_are_appended_once(rules):
    content = b"# caf\xe9 \xff\n" + lines_text(TEN[1:]).encode()
    rules.file.write_bytes(content)
    out, err = rules.run(cycles=3)
    assert err == ""
    assert out == [START, RESTORED, end(0), START, end(0), START, end(0)]
    assert rules.file.read_bytes() == content + b"\n" + lines_text(TEN[:1]).encode()
    assert rules.loaded() == [TEN[:1]]


def test_directory_in_place_of_the_file(rules):
    rules.file.mkdir()
    out, err = rules.run()
    assert out == [
        START,
        f"critical: auditd rules file is missing: {RULES_FILE}",
        f"warning: Audit rules file {RULES_FILE} was restored",
        f"error: Failed to read audit rules: [Errno 21] Is a directory: '{RULES_FILE}'",
        f"error: failed to restore missing auditd rules: [Errno 21] Is a directory: '{RULES_FILE}'",
        end(3),
    ]
    assert err == ""
    assert rules.loaded() == []
    assert rules.stubs.calls("systemctl") == [IS_ACTIVE]


@pytest.mark.parametrize("machine, expected, info", [
    ("riscv64", WATCH, ["info: Platform riscv64 has no specific rules set"]),
    ("aarch64", WATCH + AARCH64, []),
    ("armv7l", WATCH + ARMV7L, []),
])
def test_rule_set_follows_the_machine(rules, machine, expected, info):
    rules.file.write_text("")
    out, _ = rules.run(machine)
    assert out == info + [START, RESTORED, end(0)]
    assert rules.file.read_text() == lines_text(expected)
    assert rules.loaded() == [expected]
