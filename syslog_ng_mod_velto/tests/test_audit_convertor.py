"""System-call table and open-flag conversion."""
import syslog

import pytest

from syslog_ng_mod_velto.config.mod_velto_audit_convertor import ModVeltoAuditConvertor


@pytest.fixture
def system_log(monkeypatch):
    records = []
    monkeypatch.setattr(syslog, "syslog", lambda priority, text: records.append((priority, text)))
    return records


@pytest.fixture
def fake_ausyscall(tmp_path, monkeypatch):
    """Puts a script named ausyscall, printing `output` and exiting with
    `status`, first on PATH."""
    def install(output, status=0):
        (tmp_path / "out").write_text(output)
        script = tmp_path / "ausyscall"
        script.write_text(f'#!/bin/sh\ncat "{tmp_path}/out"\nexit {status}\n')
        script.chmod(0o755)
        monkeypatch.setenv("PATH", f"{tmp_path}:/usr/bin:/bin")
    return install


def test_real_table(system_log):
    convertor = ModVeltoAuditConvertor()
    assert (convertor.convert_syscall("open"), convertor.convert_syscall("execve")) == ("2", "59")
    assert convertor.convert_syscall("no_such_call") is None
    assert convertor.convert_syscall("OPEN") is None
    assert system_log == []


@pytest.mark.parametrize("output, status, table, records", [
    ("Using x86_64 syscall table:\n0\tread\n1\twrite\n", 0, {"read": "0", "write": "1"}, 0),
    ("header\n0\tread\n7\tread\textra\n", 0, {"read": "7"}, 0),
    ("Using x86_64 syscall table:\n", 0, {}, 0),
    ("", 0, {}, 0),
    ("header\n0\tread\nno tab here\n1\twrite\n", 0, {}, 1),
    ("header\n0\tread\n", 3, {}, 1),
])
def test_table_from_program_output(fake_ausyscall, system_log, output, status, table, records):
    fake_ausyscall(output, status)
    convertor = ModVeltoAuditConvertor()
    assert convertor._ModVeltoAuditConvertor__audit_syscall_dump == table
    assert len(system_log) == records
    assert all(p == syslog.LOG_DEBUG and t.startswith("Failed to execute ausyscall: ")
               for p, t in system_log)


def test_missing_program(tmp_path, monkeypatch, system_log):
    monkeypatch.setenv("PATH", str(tmp_path))
    convertor = ModVeltoAuditConvertor()
    assert convertor.convert_syscall("read") is None
    assert len(system_log) == 1 and system_log[0][1].startswith("Failed to execute ausyscall: ")


@pytest.mark.parametrize("flags, expected", [
    ("O_WRONLY|O_CREAT|O_TRUNC", "241"),
    ("O_RDONLY", "0"),
    ("O_CREAT|O_CREAT", "40"),
    ("O_SYNC|O_DSYNC", "101000"),
])
def test_open_flags(flags, expected, system_log):
    assert ModVeltoAuditConvertor.convert_open_flags(flags) == expected
    assert system_log == []


@pytest.mark.parametrize("flags, quoted", [
    (" O_CREAT", " O_CREAT"), ("O_CREAT |O_TRUNC", "O_CREAT |O_TRUNC"), ("", ""), (None, "None"),
])
def test_unknown_open_flags(flags, quoted, system_log):
    assert ModVeltoAuditConvertor.convert_open_flags(flags) is None
    assert system_log == [(syslog.LOG_DEBUG, "Failed to convert flag(s) " + quoted)]


def test_a_table_past_its_bound_is_refused(fake_ausyscall, system_log):
    # Two megabytes where the real table is a few kilobytes: not kept whole.
    fake_ausyscall("y" * 2000000)
    assert ModVeltoAuditConvertor().convert_syscall("read") is None
    assert system_log == [(syslog.LOG_DEBUG,
                           "Failed to execute ausyscall: wrote more than 1048576 bytes")]
