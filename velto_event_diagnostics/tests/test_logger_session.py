"""Diagnostics sessions: start and end records, the error count, the report
file's life, and what passes through a session."""
from __future__ import annotations

import asyncio
import errno
import os
import sys
import syslog

import pytest

from velto_event_diagnostics.logger import DiagnosticLogger

from .conftest import FailingStdout, fds_open_on, unstamp

START_SYSLOG = (syslog.LOG_INFO, "type=EVENT_DIAGNOSTICS_START")
START_LINE = "[T] Self-diagnostics has been started"


def end_syslog(errors: int):
    return (syslog.LOG_INFO, f"type=EVENT_DIAGNOSTICS_END desc='errors={errors}'")


def end_line(errors: int) -> str:
    return f"[T] Self-diagnostics is completed: errors={errors}"


def session_records(rec) -> list:
    return [r for r in rec.records if r[1].startswith(("type=EVENT_DIAGNOSTICS_START",
                                                       "type=EVENT_DIAGNOSTICS_END"))]


def test_each_cycle_starts_a_fresh_report_and_count(diag, syslog_rec, report_path, capsys):
    diag.configure("WARNING", report_path)
    with diag.diagnostics_session():
        diag.error("first cycle")
    diag.error("between cycles")
    with diag.diagnostics_session():
        diag.warning("second cycle")

    assert unstamp(report_path.read_text()) == [
        START_LINE, "[T] warning: second cycle", end_line(0)]
    assert session_records(syslog_rec) == [
        START_SYSLOG, end_syslog(1), START_SYSLOG, end_syslog(0)]
    assert unstamp(capsys.readouterr().out) == [
        START_LINE, "[T] error: first cycle", end_line(1),
        "[T] error: between cycles",
        START_LINE, "[T] warning: second cycle", end_line(0)]


def test_start_and_end_pass_any_threshold_and_hidden_errors_count(
        diag, syslog_rec, report_path):
    diag.configure("CRITICAL", report_path)
    with diag.diagnostics_session():
        diag.error("hidden")
        diag.warning("hidden too")
    assert syslog_rec.records == [START_SYSLOG, end_syslog(1)]
    assert unstamp(report_path.read_text()) == [START_LINE, end_line(1)]


def test_session_opens_syslog_when_configure_did_not(diag, syslog_rec):
    with diag.diagnostics_session():
        pass
    assert syslog_rec.opens == [("velto-event-diagnostics", 0, 13)]
    assert syslog_rec.records == [START_SYSLOG, end_syslog(0)]


@pytest.mark.parametrize("layout, dir_message", [
    ("parent-is-file", True),
    ("path-is-directory", False),
])
def test_unopenable_report_is_one_counted_error(syslog_rec, tmp_path, capsys, layout, dir_message):
    if layout == "parent-is-file":
        (tmp_path / "plain").write_text("keep")
        report = tmp_path / "plain" / "report"
    else:
        report = tmp_path / "report"
        report.mkdir()
    log = DiagnosticLogger(report_file=report)
    with log.diagnostics_session():
        pass

    assert session_records(syslog_rec) == [START_SYSLOG, end_syslog(1)]
    stdout = unstamp(capsys.readouterr().out)
    assert stdout[-1] == end_line(1)
    assert any(line.startswith("[T] error: Error opening report file: ") for line in stdout)
    assert any(line.startswith("Failed to ensure report directory existence: ")
               for line in stdout) == dir_message
    if layout == "parent-is-file":
        assert (tmp_path / "plain").read_text() == "keep"


def test_missing_report_directories_are_created(syslog_rec, tmp_path, capsys):
    report = tmp_path / "a" / "b" / "c" / "report"
    log = DiagnosticLogger(report_file=str(report))
    with log.diagnostics_session():
        log.warning("here")
    assert unstamp(report.read_text()) == [START_LINE, "[T] warning: here", end_line(0)]
    assert "Failed" not in capsys.readouterr().out


def test_bare_report_file_name_lands_in_working_directory(syslog_rec, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    log = DiagnosticLogger(report_file="report")
    with log.diagnostics_session():
        pass
    assert unstamp((tmp_path / "report").read_text()) == [START_LINE, end_line(0)]
    assert unstamp(capsys.readouterr().out) == [START_LINE, end_line(0)]


async def wait_forever_in_session(log: DiagnosticLogger, entered: asyncio.Event) -> None:
    with log.diagnostics_session():
        log.error("before cancel")
        entered.set()
        await asyncio.Event().wait()


async def cancel_inside_session(log: DiagnosticLogger) -> None:
    entered = asyncio.Event()
    task = asyncio.create_task(wait_forever_in_session(log, entered))
    await entered.wait()
    task.cancel()
    await task


def run_failing_body(log: DiagnosticLogger, exc: BaseException) -> None:
    with log.diagnostics_session():
        log.error("before failure")
        raise exc


@pytest.mark.parametrize("kind", ["runtime-error", "keyboard-interrupt", "cancelled"])
def test_failing_body_gets_end_records_and_passes_through(diag, syslog_rec, report_path, kind):
    if kind == "cancelled":
        with pytest.raises(asyncio.CancelledError):
            asyncio.run(cancel_inside_session(diag))
    else:
        exc = RuntimeError("checks broke") if kind == "runtime-error" else KeyboardInterrupt()
        with pytest.raises(type(exc)) as raised:
            run_failing_body(diag, exc)
        assert raised.value is exc

    assert session_records(syslog_rec) == [START_SYSLOG, end_syslog(1)]
    assert unstamp(report_path.read_text()) == [
        START_LINE, "[T] error: before failure" if kind != "cancelled" else "[T] error: before cancel",
        end_line(1)]
    assert fds_open_on(report_path) == []
    # The report is closed: a record after the session does not reach it.
    diag.error("after the session")
    assert "after the session" not in report_path.read_text()


@pytest.mark.parametrize("kind", ["normal", "cancelled"])
def test_full_disk_report_never_breaks_the_session(syslog_rec, kind):
    log = DiagnosticLogger(report_file="/dev/full")
    if kind == "cancelled":
        with pytest.raises(asyncio.CancelledError):
            asyncio.run(cancel_inside_session(log))
    else:
        with log.diagnostics_session():
            log.error("nowhere to write")

    assert session_records(syslog_rec) == [START_SYSLOG, end_syslog(1)]
    assert fds_open_on("/dev/full") == []


def test_failing_end_record_replaces_body_failure_and_still_closes(
        diag, syslog_rec, report_path, monkeypatch):
    monkeypatch.setattr(sys, "stdout", FailingStdout("completed"))
    with pytest.raises(OSError) as raised:
        run_failing_body(diag, RuntimeError("checks broke"))
    assert raised.value.errno == errno.EIO
    assert session_records(syslog_rec) == [START_SYSLOG, end_syslog(1)]
    assert fds_open_on(report_path) == []
    diag.error("after the session")
    assert "after the session" not in report_path.read_text()


def test_report_and_its_folders_are_never_writable_by_others(syslog_rec, tmp_path, capsys):
    """Under umask 000 the report (written by root) and the folders made for
    it are written by their owner alone."""
    report = tmp_path / "a" / "b" / "report"
    old = os.umask(0)
    try:
        log = DiagnosticLogger(report_file=str(report))
        with log.diagnostics_session():
            pass
    finally:
        os.umask(old)
    modes = [path.stat().st_mode & 0o777 for path in (tmp_path / "a", tmp_path / "a" / "b", report)]
    assert modes == [0o755, 0o755, 0o644]
