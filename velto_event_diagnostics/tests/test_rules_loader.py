"""Audit rules loading, and the audit daemon's status, against the recording
auditctl."""
from __future__ import annotations

import os
import re
import time

import pytest

from tests.harness import STUBS_DIR
from velto_event_diagnostics.managers import RulesLoader

DECODE_ERROR = "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"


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


# The limit leaves a loaded machine room for the refused call; the hang is far
# past it.
LIMIT = 10.0
HANG = 300
HUNG = "auditctl did not finish within 10 s"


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
    monkeypatch.setattr(RulesLoader, "LOAD_TIMEOUT", LIMIT)
    if status is None:
        recording_stubs.set_sleep("auditctl", HANG)
    else:
        # Refused at once, then each call hangs.
        recording_stubs.set_stderr("auditctl", EPERM)
        recording_stubs.set_status("auditctl", status)
        monkeypatch.setattr(RulesLoader, "_RulesLoader__audit_ctl_bin",
                            str(hanging_after_first_call(recording_stubs.workdir)))
    start = time.monotonic()
    assert await RulesLoader.load_rules_auditctl(rules) == outcome
    assert time.monotonic() - start < HANG / 2
    assert len(recording_stubs.calls("auditctl")) == calls


def hanging_after_first_call(folder):
    """auditctl that answers its first call as the recording one does and
    hangs in every later one."""
    path = folder / "auditctl"
    path.write_text(f"""#!/bin/bash
[[ -e "$0.called" ]] && export RECORD_SLEEP_auditctl={HANG}
touch "$0.called"
exec -a auditctl {STUBS_DIR / 'auditctl'} "$@"
""")
    path.chmod(0o755)
    return path


AUDIT_STATUS = "enabled 1\nfailure 1\npid {pid}\nrate_limit 0\nbacklog_limit 8192\n"


@pytest.mark.parametrize("stdout, status, answer", [
    pytest.param(AUDIT_STATUS.format(pid=713), 0, 713, id="auditd-runs"),
    pytest.param(AUDIT_STATUS.format(pid=0), 0, 0, id="no-auditd"),
    pytest.param("", 1, OSError, id="refused"),
    pytest.param("enabled 1\n", 0, OSError, id="no-pid-line"),
])
async def test_audit_daemon_pid(recording_stubs, stdout, status, answer):
    recording_stubs.set_stdout("auditctl", stdout.rstrip("\n"))
    recording_stubs.set_status("auditctl", status)
    if isinstance(answer, int):
        assert await RulesLoader.audit_daemon_pid() == answer
    else:
        with pytest.raises(answer):
            await RulesLoader.audit_daemon_pid()
    assert recording_stubs.calls() == [["auditctl", "-s"]]
