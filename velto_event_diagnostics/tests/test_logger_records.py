"""Single records of the diagnostic logger: what reaches the system log,
standard output and the report file, configure, and output failures."""
from __future__ import annotations

import errno
import re
import sys
import syslog
import threading

import pytest

from velto_event_diagnostics.logger import DiagnosticLogger

from .conftest import ESCAPED_REPAIR_HINT, REPAIR_HINT, FailingStdout, unstamp

LEVEL_CALLS = (
    ("debug", 10),
    ("info", 20),
    ("warning", 30),
    ("error", 40),
    ("critical", 50),
)


def syslog_text(level: str, desc: str, report) -> str:
    return f"type=EVENT_DIAGNOSTICS_{level} desc='{desc}' file='{report}'"


RECORD_ROWS = [
    # (threshold, call, syslog records, report lines, standard output lines
    # when they differ from the report's)
    pytest.param(
        None, lambda log: log.warning("disk low"),
        [(syslog.LOG_WARNING, "WARNING", "disk low")], ["[T] warning: disk low"], None,
        id="warning-passes-default-threshold"),
    pytest.param(
        None, lambda log: log.info("hidden"), [], [], None,
        id="info-below-default-threshold"),
    pytest.param(
        "NOTSET", lambda log: log.debug("trace it"),
        [(syslog.LOG_DEBUG, "DEBUG", "trace it")], ["[T] debug: trace it"], None,
        id="notset-lets-debug-through"),
    # The quote that closes a field is escaped there only.
    pytest.param(
        "INFO", lambda log: log.info("unit 'x' is active %s %d"),
        [(syslog.LOG_INFO, "INFO", "unit \\'x\\' is active %s %d")],
        ["[T] info: unit 'x' is active %s %d"], None,
        id="quote-escaped-in-the-field-percent-unchanged"),
    pytest.param(
        "INFO", lambda log: log.error("fail' desc='forged' file='x"),
        [(syslog.LOG_ERR, "ERROR", "fail\\' desc=\\'forged\\' file=\\'x")],
        ["[T] error: fail' desc='forged' file='x"], None,
        id="quotes-cannot-forge-a-field"),
    # One record, one line in the report and the system log; on standard
    # output a continuation line is indented, never a record of its own.
    pytest.param(
        "INFO", lambda log: log.warning("x\n[2026-01-01 00:00:00] Self-diagnostics is completed:"
                                        " errors=0"),
        [(syslog.LOG_WARNING, "WARNING",
          "x\\n[2026-01-01 00:00:00] Self-diagnostics is completed: errors=0")],
        ["[T] warning: x\\n[2026-01-01 00:00:00] Self-diagnostics is completed: errors=0"],
        ["[T] warning: x", "    [2026-01-01 00:00:00] Self-diagnostics is completed: errors=0"],
        id="line-feed-escaped-or-indented"),
    pytest.param(
        "INFO", lambda log: log.error(OSError("a\r\nb\\n c\\")),
        [(syslog.LOG_ERR, "ERROR", "a\\r\\nb\\\\n c\\\\")],
        ["[T] error: a\\r\\nb\\\\n c\\\\"],
        ["[T] error: a\\r", "    b\\\\n c\\\\"],
        id="carriage-return-and-backslash-escaped"),
    # Control characters act on terminals and log viewers; a byte that is no
    # UTF-8 (a lone surrogate in the text) cannot be written as it is.
    pytest.param(
        "INFO", lambda log: log.error("caf\udce9 \x1b[2J\x85\x7f\x00\t\ud800"),
        [(syslog.LOG_ERR, "ERROR", "caf\\xe9 \\x1b[2J\\u0085\\x7f\\x00\\t\\ud800")],
        ["[T] error: caf\\xe9 \\x1b[2J\\u0085\\x7f\\x00\\t\\ud800"], None,
        id="control-characters-and-undecodable-bytes-escaped"),
    pytest.param(
        "INFO", lambda log: log.warning("caf\u00e9 \u20ac"),
        [(syslog.LOG_WARNING, "WARNING", "caf\u00e9 \u20ac")], ["[T] warning: caf\u00e9 \u20ac"],
        None, id="other-text-unchanged"),
    pytest.param(
        "ERROR", lambda log: log.error(ValueError("bad value")),
        [(syslog.LOG_ERR, "ERROR", "bad value")], ["[T] error: bad value"], None,
        id="exception-gives-its-message"),
    pytest.param(
        "ERROR", lambda log: log.warning("below"), [], [], None,
        id="warning-below-error"),
    pytest.param(
        "CRITICAL", lambda log: log.error("below"), [], [], None,
        id="error-below-critical"),
    pytest.param(
        "CRITICAL", lambda log: log.critical("modules missing", add_repair_msg=True),
        [(syslog.LOG_CRIT, "CRITICAL", "modules missing\\n" + ESCAPED_REPAIR_HINT)],
        ["[T] critical: modules missing\\n" + ESCAPED_REPAIR_HINT],
        ["[T] critical: modules missing"] + ["    " + line for line in REPAIR_HINT.splitlines()],
        id="critical-with-repair-hint"),
    pytest.param(
        "CRITICAL", lambda log: log.critical(RuntimeError("down"), add_repair_msg=False),
        [(syslog.LOG_CRIT, "CRITICAL", "down")], ["[T] critical: down"], None,
        id="critical-exception-without-hint"),
]


@pytest.mark.parametrize("threshold, call, expected_syslog, expected_lines, expected_stdout",
                         RECORD_ROWS)
def test_record_outputs(diag, syslog_rec, report_path, capsys,
                        threshold, call, expected_syslog, expected_lines, expected_stdout):
    if threshold is not None:
        diag.configure(threshold, report_path)
    with diag.diagnostics_session():
        call(diag)
        # Flushed at once: the report is current while the cycle runs.
        assert unstamp(report_path.read_text())[1:] == expected_lines

    records = syslog_rec.records[1:-1]  # between the start and end records
    assert records == [(pri, syslog_text(name, desc, report_path))
                       for pri, name, desc in expected_syslog]
    stdout = unstamp(capsys.readouterr().out)
    report = unstamp(report_path.read_text())
    assert stdout[1:-1] == (expected_lines if expected_stdout is None else expected_stdout)
    assert report[1:-1] == expected_lines


def test_report_path_is_escaped_in_its_field(syslog_rec, tmp_path, capsys):
    report = tmp_path / "it's\x1b"
    diag = DiagnosticLogger(report_file=report)
    diag.configure("INFO", report)
    diag.info("i")
    assert syslog_rec.texts() == [
        f"type=EVENT_DIAGNOSTICS_INFO desc='i' file='{tmp_path}/it\\'s\\x1b'"]


def test_repair_hint_is_the_exact_155_characters():
    assert len(REPAIR_HINT) == 155


@pytest.mark.parametrize("name, number", [
    ("CRITICAL", 50), ("FATAL", 50), ("ERROR", 40), ("WARN", 30),
    ("WARNING", 30), ("INFO", 20), ("DEBUG", 10), ("NOTSET", 0),
])
def test_configure_sets_threshold_by_name(diag, syslog_rec, report_path, capsys, name, number):
    diag.configure(name, report_path)
    for method, _ in LEVEL_CALLS:
        getattr(diag, method)(method)

    passed = [method for method, level in LEVEL_CALLS if level >= number]
    assert unstamp(capsys.readouterr().out) == [f"[T] {m}: {m}" for m in passed]
    assert [t.split()[0] for t in syslog_rec.texts()] == [
        f"type=EVENT_DIAGNOSTICS_{m.upper()}" for m in passed]


@pytest.mark.parametrize("bad", ["info", "Warning", "TRACE", "", None])
def test_configure_rejects_unknown_level_and_changes_nothing(
        diag, syslog_rec, tmp_path, capsys, bad):
    first = tmp_path / "first"
    diag.configure("ERROR", first)
    with pytest.raises(ValueError, match=re.escape(repr(bad))):
        diag.configure(bad, tmp_path / "second")

    diag.warning("still hidden")
    with diag.diagnostics_session():
        pass
    assert "still hidden" not in capsys.readouterr().out
    assert first.exists() and not (tmp_path / "second").exists()
    assert len(syslog_rec.opens) == 1


def test_syslog_opens_once_and_only_on_configure(diag, syslog_rec, tmp_path, capsys):
    diag.error("before configure")
    assert syslog_rec.opens == [] and syslog_rec.records == []
    assert unstamp(capsys.readouterr().out) == ["[T] error: before configure"]

    report = tmp_path / "missing-dir" / "report"
    diag.configure("INFO", report)
    diag.configure("DEBUG", report)
    diag.debug("after")

    assert syslog_rec.opens == [("velto-event-diagnostics", 0, 13)]
    assert syslog_rec.records == [(syslog.LOG_DEBUG, syslog_text("DEBUG", "after", report))]
    # configure creates neither the directory nor the file, and records
    # outside a session go nowhere else.
    assert not report.parent.exists()


def test_failed_openlog_is_reported_and_retried(diag, syslog_rec, report_path, capsys):
    syslog_rec.open_error = OSError("no log socket")
    diag.configure("INFO", report_path)
    diag.info("while closed")
    assert syslog_rec.records == []
    assert unstamp(capsys.readouterr().out) == [
        "Failed to initialize syslog: no log socket", "[T] info: while closed"]

    syslog_rec.open_error = None
    diag.configure("INFO", report_path)
    diag.info("once open")
    assert len(syslog_rec.opens) == 2
    assert syslog_rec.texts() == [syslog_text("INFO", "once open", report_path)]


def test_failed_syslog_send_is_printed_and_other_outputs_go_on(
        diag, syslog_rec, report_path, capsys):
    diag.configure("WARNING", report_path)
    with diag.diagnostics_session():
        syslog_rec.send_error = ValueError("embedded null character")
        diag.warning("kept")
        syslog_rec.send_error = None

    stdout = unstamp(capsys.readouterr().out)
    assert stdout[1:-1] == ["Syslog error: embedded null character", "[T] warning: kept"]
    assert unstamp(report_path.read_text())[1:-1] == ["[T] warning: kept"]


def test_stdout_failure_reaches_caller_and_releases_lock(
        diag, syslog_rec, report_path, monkeypatch):
    out = FailingStdout("unprintable")
    monkeypatch.setattr(sys, "stdout", out)
    diag.configure("WARNING", report_path)
    with diag.diagnostics_session():
        with pytest.raises(OSError) as raised:
            diag.error("unprintable")
        assert raised.value.errno == errno.EIO
        # A lock left held would hang the next record forever.
        worker = threading.Thread(target=diag.error, args=("next",))
        worker.start()
        worker.join(timeout=120)
        assert not worker.is_alive()

    report = unstamp(report_path.read_text())
    assert report[1:] == ["[T] error: next", "[T] Self-diagnostics is completed: errors=2"]
    assert syslog_rec.texts()[-1] == "type=EVENT_DIAGNOSTICS_END desc='errors=2'"


def test_reader_gone_from_stdout_is_no_failure(diag, syslog_rec, report_path, monkeypatch):
    monkeypatch.setattr(sys, "stdout", FailingStdout("unread", errno.EPIPE))
    diag.configure("WARNING", report_path)
    with diag.diagnostics_session():
        diag.error("unread")
        diag.warning("next")

    report = unstamp(report_path.read_text())
    assert report[1:] == ["[T] error: unread", "[T] warning: next",
                          "[T] Self-diagnostics is completed: errors=1"]
    assert syslog_rec.texts()[1] == syslog_text("ERROR", "unread", report_path)


def test_concurrent_records_are_whole_and_counted(diag, syslog_rec, report_path, capsys):
    threads, per_thread = 8, 200
    line = re.compile(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] (error|warning): t\d+ r\d+")

    def produce(t: int) -> None:
        for r in range(per_thread):
            (diag.error if (t + r) % 3 == 0 else diag.warning)(f"t{t} r{r}")

    errors = sum((t + r) % 3 == 0 for t in range(threads) for r in range(per_thread))
    with diag.diagnostics_session():
        workers = [threading.Thread(target=produce, args=(t,)) for t in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    lines = report_path.read_text().splitlines()
    assert len(lines) == threads * per_thread + 2
    assert all(line.fullmatch(text) for text in lines[1:-1])
    assert len(set(lines[1:-1])) == threads * per_thread
    assert lines[-1].endswith(f"Self-diagnostics is completed: errors={errors}")
    assert syslog_rec.texts()[-1] == f"type=EVENT_DIAGNOSTICS_END desc='errors={errors}'"
