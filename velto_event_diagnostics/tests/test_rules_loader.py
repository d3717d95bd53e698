"""Audit rules loading against the recording auditctl and augenrules."""
from __future__ import annotations

import os
import re
import time

import pytest

from tests.harness import STUBS_DIR
from velto_event_diagnostics.managers import RulesLoader

DECODE_ERROR = "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"
FLAG = "_RulesLoader__last_load_success"


@pytest.fixture
def rules_file(tmp_path):
    path = tmp_path / "audit.rules"
    path.write_text("-D\n  -w /etc/shadow -p wa  \n-a always,exit -S bogus\n")
    return path


async def test_rules_reach_auditctl_through_a_private_file_in_memory(recording_stubs):
    """No folder takes them (a full /run must not stop the load): auditctl
    reads them through a descriptor it inherits, a regular file of mode
    0600 that only this load holds."""
    copies = recording_stubs.copy_files("auditctl")
    assert await RulesLoader.load_rules_auditctl(["r1", "r2"]) == ([], "")
    [[program, option, path]] = recording_stubs.calls()
    assert (program, option) == ("auditctl", "-R")
    assert re.fullmatch(r"/proc/self/fd/\d+", path)
    copy = copies / "1" / path.rsplit("/", 1)[1]
    assert copy.read_bytes() == b"r1\nr2"
    assert copy.stat().st_mode & 0o777 == 0o600
    assert not os.path.exists(path)


EPERM = "Error sending add rule data request (Operation not permitted)\n"


@pytest.mark.parametrize("rules, status, stderr, outcome, calls", [
    pytest.param(iter(["r1"]), 1, EPERM, (["r1"], EPERM), 1, id="refused-rule-not-loaded"),
    pytest.param(["r1"], 1, "Error sending add rule data request (Rule exists)\n",
                 ([], "Error sending add rule data request (Rule exists)\n"), 1,
                 id="existing-rule-is-loaded"),
    # Refused as a whole: each rule is tried alone to tell which are held.
    pytest.param(["r1", "r2"], 1, EPERM, (["r1", "r2"], EPERM), 3, id="each-rule-tried-alone"),
    pytest.param(["r1"], 1, "caf\udce9\n", (["r1"], "caf\udce9\n"), 1,
                 id="output-bytes-kept"),
    pytest.param([], 0, "", ([], ""), 0, id="nothing-to-load"),
    pytest.param(["\udcff"], 0, "", UnicodeEncodeError, 0, id="unencodable-rule"),
])
async def test_auditctl_outcomes(recording_stubs, rules, status, stderr, outcome, calls):
    recording_stubs.set_status("auditctl", status)
    recording_stubs.set_stderr("auditctl", stderr)
    if isinstance(outcome, tuple):
        assert await RulesLoader.load_rules_auditctl(rules) == outcome
    else:
        with pytest.raises(outcome):
            await RulesLoader.load_rules_auditctl(rules)
    assert len(recording_stubs.calls()) == calls


async def test_missing_auditctl_raises(monkeypatch, tmp_path):
    monkeypatch.setattr(RulesLoader, "_RulesLoader__audit_ctl_bin", str(tmp_path / "none"))
    with pytest.raises(FileNotFoundError):
        await RulesLoader.load_rules_auditctl(["r1"])


HUNG = "auditctl did not finish within 1 s"


@pytest.mark.parametrize("status, rules, outcome, calls", [
    # The batch hangs: its rules are not loaded, none is tried alone.
    pytest.param(None, ["r1", "r2"], (["r1", "r2"], HUNG), 1, id="batch-hangs"),
    # The batch is refused, then the first rule alone hangs: the limit is
    # spent, and the rest count as not loaded untried.
    pytest.param(1, ["r1", "r2", "r3"], (["r1", "r2", "r3"], EPERM + HUNG), 2,
                 id="one-limit-for-all-calls"),
])
async def test_hung_auditctl_is_bounded_as_a_whole(recording_stubs, monkeypatch, status, rules,
                                                   outcome, calls):
    monkeypatch.setattr(RulesLoader, "LOAD_TIMEOUT", 1.0)
    if status is None:
        recording_stubs.set_sleep("auditctl", 30)
    else:
        # Refused at once, then each call hangs.
        recording_stubs.set_stderr("auditctl", EPERM)
        recording_stubs.set_status("auditctl", status)
        monkeypatch.setattr(RulesLoader, "_RulesLoader__audit_ctl_bin",
                            str(hanging_after_first_call(recording_stubs.workdir)))
    start = time.monotonic()
    assert await RulesLoader.load_rules_auditctl(rules) == outcome
    assert time.monotonic() - start < 10
    assert len(recording_stubs.calls("auditctl")) == calls


def hanging_after_first_call(folder):
    """auditctl that answers its first call as the recording one does and
    hangs in every later one."""
    path = folder / "auditctl"
    path.write_text(f"""#!/bin/bash
[[ -e "$0.called" ]] && export RECORD_SLEEP_auditctl=30
touch "$0.called"
exec -a auditctl {STUBS_DIR / 'auditctl'} "$@"
""")
    path.chmod(0o755)
    return path


def report(line: int, path) -> str:
    return f"There was an error in line {line} of {path}"


PARSE_ROWS = [
    pytest.param(lambda f: f"  Error sending add rule data request (Invalid argument)\n"
                           f"{report(2, f)}  \n",
                 ("Error sending add rule data request (Invalid argument)",
                  "-w /etc/shadow -p wa"), id="explanation-and-rule"),
    pytest.param(lambda f: f"{report(3, f)}\nlater text", (None, "-a always,exit -S bogus"),
                 id="report-on-first-line"),
    pytest.param(lambda f: f"\n\n{report(1, f)}", (None, "-D"), id="blank-lines-before"),
    pytest.param(lambda f: f"same\n  {report(0, f)}", ("same", None), id="line-zero-no-read"),
    pytest.param(lambda f: report(7, f), (None, "Line 7 not found (file has 3 lines)"),
                 id="line-past-end"),
    pytest.param(lambda f: f"first\n{report(1, f)}\nsecond\n{report(2, f)}", ("first", "-D"),
                 id="first-report-wins"),
    pytest.param(lambda f: "no report at all\n", (None, None), id="no-report"),
    pytest.param(lambda f: f"{report(1, f)}\n{report(1, f)}", (None, "-D"),
                 id="previous-equal-to-report"),
]


@pytest.mark.parametrize("output, parsed", PARSE_ROWS)
async def test_parse_output(rules_file, output, parsed):
    assert await RulesLoader._parse_output(output(rules_file)) == parsed


async def test_broken_rule_is_read_by_lines_as_auditctl_counts_them(tmp_path):
    """A form feed or a U+2028 inside a line ends no line for auditctl."""
    path = tmp_path / "odd.rules"
    path.write_bytes("-a x\x0c-S y\n-w /etc/a \u2028 -p wa\n-a bad\n".encode())
    assert await RulesLoader._parse_output(report(3, path)) == (None, "-a bad")


async def test_parse_output_unreadable_files(tmp_path):
    missing = tmp_path / "missing.rules"
    undecodable = tmp_path / "latin.rules"
    undecodable.write_bytes(b"\xff\n")
    assert await RulesLoader._parse_output(report(1, missing)) == (
        None, f"Cannot read file: [Errno 2] No such file or directory: '{missing}'")
    assert await RulesLoader._parse_output(report(1, undecodable)) == (
        None, f"Unicode decode error: {DECODE_ERROR}")


def outcome(result) -> tuple:
    return result.success, result.error_message, result.error_object


async def test_failed_load_is_retried_through_the_merged_file(recording_stubs, rules_file):
    recording_stubs.set_stderr("augenrules", f"bad rule\n{report(3, rules_file)}\n")
    assert outcome(await RulesLoader.load_rules()) == (
        False, "bad rule", "-a always,exit -S bogus")
    assert recording_stubs.calls() == [["augenrules", "--load"]]

    # Only auditctl's report counts now: it has none.
    assert outcome(await RulesLoader.load_rules()) == (True, None, None)
    assert recording_stubs.calls()[1:] == [
        ["augenrules", "--load"], ["auditctl", "-R", "/etc/audit/audit.rules"]]

    assert outcome(await RulesLoader.load_rules()) == (
        False, "bad rule", "-a always,exit -S bogus")
    assert recording_stubs.calls()[3:] == [["augenrules", "--load"]]


async def test_auditctl_report_decides_while_failing(recording_stubs, rules_file, monkeypatch):
    monkeypatch.setattr(RulesLoader, FLAG, False)
    recording_stubs.set_stderr("auditctl", report(1, rules_file))
    assert outcome(await RulesLoader.load_rules()) == (False, None, "-D")
    assert getattr(RulesLoader, FLAG) is False


@pytest.mark.parametrize("flag, setup, result", [
    pytest.param(True, lambda s, p: (s.set_stderr("augenrules", "No rules\nwarning: x\n"),
                                     s.set_status("augenrules", 1)),
                 (True, None, None), id="errors-without-report-succeed"),
    pytest.param(True, lambda s, p: p.setattr(RulesLoader, "_RulesLoader__augenrules_bin",
                                              "/nonexistent/augenrules"),
                 (False, "augenrules command not found", None), id="augenrules-missing"),
    pytest.param(False, lambda s, p: p.setattr(RulesLoader, "_RulesLoader__audit_ctl_bin",
                                               "/nonexistent/auditctl"),
                 (False, "augenrules command not found", None), id="auditctl-missing"),
    pytest.param(True, lambda s, p: s.set_stderr("augenrules", "\udcff"),
                 (False, f"Unexpected error: {DECODE_ERROR}", None), id="undecodable-stderr"),
])
async def test_load_rules_outcomes(recording_stubs, monkeypatch, flag, setup, result):
    monkeypatch.setattr(RulesLoader, FLAG, flag)
    setup(recording_stubs, monkeypatch)
    assert outcome(await RulesLoader.load_rules()) == result
    # A run that ends in its error handling keeps the flag as it was.
    assert getattr(RulesLoader, FLAG) is flag


async def test_hung_augenrules_is_bounded(recording_stubs, monkeypatch):
    monkeypatch.setattr(RulesLoader, "AUGENRULES_TIMEOUT", 1.0)
    recording_stubs.set_sleep("augenrules", 30)
    start = time.monotonic()
    assert outcome(await RulesLoader.load_rules()) == (
        False, "augenrules did not finish within 1 s", None)
    assert time.monotonic() - start < 10
