"""Fixtures of the diagnostics tool's tests: a fresh logger per test whose
system-log calls are recorded instead of sent."""
from __future__ import annotations

import errno
import io
import os
import re
import syslog
from pathlib import Path

import pytest

from tests.harness import STUBS_DIR
from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: F401
from velto_event_diagnostics.checkers import AuditProbe
from velto_event_diagnostics.logger import DiagnosticLogger, logger
from velto_event_diagnostics.managers import RulesLoader, UnitControl
from velto_event_diagnostics.syslog_ng.daemon_control import DaemonControl

from .log_records import LogRecords

STAMP = re.compile(r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ")

REPAIR_HINT = (
    "System package repair required:\n"
    "sudo apt install syslog-ng-mod-velto -o DPkg::options::=\"--force-confnew\""
    " -o DPkg::options::=\"--force-confmiss\" --reinstall"
)
# As a record shows it: one line, its line feed written "\n".
ESCAPED_REPAIR_HINT = REPAIR_HINT.replace("\n", "\\n")


# A whole configuration for in-process tests; nothing in it is opened.
CONFIG_DATA = {
    "check_timeout": 5,
    "account_lock": {"enabled": False},
    "logger": {"log_level": "DEBUG", "report_file": "/nonexistent/report"},
    "syslog_ng": {"echoprobe": {"source": "/run/in", "destination": "/run/out", "max_latency": 7}},
}


def echo_route(source, destination) -> str:
    """Log-daemon configuration that writes each line read from the source
    pipe back into the destination pipe, as the echo probe needs."""
    return (f'source s_velto_echo {{ pipe("{source}" flags(no-parse)); }};\n'
            f'destination d_velto_echo {{ pipe("{destination}" template("$MSG\\n")); }};\n'
            "log { source(s_velto_echo); destination(d_velto_echo); };\n")


def output_lines(text: str) -> list[str]:
    """The lines of a program's output: only a line feed ends one (a name
    may hold a U+2028 or a form feed, which the tool writes as they are)."""
    lines = text.split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def unstamp(text: str) -> list[str]:
    """Lines of `text`, a leading time stamp shown as "[T] "."""
    return [STAMP.sub("[T] ", line, count=1) if line.startswith("[") else line
            for line in output_lines(text)]


def fds_open_on(path) -> list[str]:
    """This process's descriptors that refer to `path`."""
    fd_dir = "/proc/self/fd"
    found = []
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == str(path):
                found.append(fd)
        except OSError:
            pass
    return found


def running(pid: int) -> bool:
    """Alive and not a zombie awaiting its reaper."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"


class FailingStdout(io.StringIO):
    """Standard output that refuses any text holding `poison` with the
    error `error` (an I/O error unless told otherwise)."""

    def __init__(self, poison: str, error: int = errno.EIO) -> None:
        super().__init__()
        self.poison = poison
        self.error = error

    def write(self, text: str) -> int:
        if self.poison in text:
            raise OSError(self.error, os.strerror(self.error))
        return super().write(text)


class SyslogRecorder:
    """Stands in for openlog/syslog; failures are switched on per test."""

    def __init__(self) -> None:
        self.opens: list[tuple] = []
        self.records: list[tuple[int, str]] = []
        self.open_error: Exception | None = None
        self.send_error: Exception | None = None

    def openlog(self, *args) -> None:
        self.opens.append(args)
        if self.open_error is not None:
            raise self.open_error

    def syslog(self, priority: int, text: str) -> None:
        if self.send_error is not None:
            raise self.send_error
        self.records.append((priority, text))

    def texts(self) -> list[str]:
        return [text for _, text in self.records]


@pytest.fixture
def syslog_rec(monkeypatch) -> SyslogRecorder:
    rec = SyslogRecorder()
    monkeypatch.setattr(syslog, "openlog", rec.openlog)
    monkeypatch.setattr(syslog, "syslog", rec.syslog)
    return rec


@pytest.fixture
def report_path(tmp_path):
    return tmp_path / "log" / "report"


@pytest.fixture
def diag(syslog_rec, report_path) -> DiagnosticLogger:
    return DiagnosticLogger(report_file=report_path)


@pytest.fixture(autouse=True)
def stubbed_system_programs(monkeypatch, tmp_path):
    """Every test reaches systemctl, auditctl and syslog-ng-ctl
    only as the recording stand-ins: the kernel audit subsystem answers on
    this host; and the list of rules not loaded goes to a folder of the
    test's own."""
    monkeypatch.setattr(AuditProbe, "NOT_LOADED_FILE", tmp_path / "run-dir" / "not-loaded")
    monkeypatch.setattr(UnitControl, "SYSTEMCTL_PATH", str(STUBS_DIR / "systemctl"))
    monkeypatch.setattr(DaemonControl, "SYSLOG_NG_CTL_PATH", str(STUBS_DIR / "syslog-ng-ctl"))
    monkeypatch.setattr(RulesLoader, "_RulesLoader__audit_ctl_bin", str(STUBS_DIR / "auditctl"))


@pytest.fixture
def records(syslog_rec, tmp_path, capsys):
    """The shared logger at DEBUG; each call gives the records printed since
    the last one, as "level: text" lines."""
    logger.configure("DEBUG", tmp_path / "report")
    capsys.readouterr()

    def printed() -> list[str]:
        return [line.removeprefix("[T] ") for line in unstamp(capsys.readouterr().out)]

    return printed


@pytest.fixture
def log_records(monkeypatch) -> LogRecords:
    """What the shared `logger` is asked to write, as (level, text) pairs."""
    return LogRecords().install(monkeypatch.setattr, logger)
