"""The installed routes (`data/mod-velto.conf`) in a real daemon with the
real events journal: inside the namespace runner the journal's folder, the
daemon's state folder (where the journal's `syslog-ng-ctl reopen` finds the
daemon's control socket) and the echo probe's folder are the test's own, the
route text stays as installed. Only `s_src`, which the system's own
configuration declares, and the settings tree's place come from the test."""
import json
import re
import shutil
import subprocess
import tempfile
from collections import Counter
from pathlib import Path
from typing import Iterable, Optional, Sequence

from syslog_ng_mod_velto.tests.e2e_setup import settings_tree_block
from syslog_ng_mod_velto.tests.installed_burst import (
    DGRAM_SOCKET,
    INSTALLED_ROUTE,
    STREAM_SOCKET,
    library_record,
)
from tests.harness import nsrun_argv
from tests.harness.event_settings_tree import EventSettingsTree
from tests.harness.syslog_ng_daemon import SYSLOG_NG_CTL, written_lines

JOURNAL_DIR = "/torvik/log/velto"
STATE_DIR = "/var/lib/syslog-ng"
ECHO_DIR = "/run/velto-event-diagnostics"
PROTECT = "/usr/bin/velto-protect-event-log"
SOURCE = (f'source s_src {{ unix-stream("{STREAM_SOCKET}" max-connections(16)); '
          f'unix-dgram("{DGRAM_SOCKET}"); }};')
RELOAD_REFUSED = "Config reload failed, reverted to previous config"
# What a start tells of the last stop: left queued, or dropped in all, and
# what more had been dropped.
STOP_TOLD = re.compile(r"the daemon's last (?:stop lost (\d+)|run dropped (\d+)) (?:further )?"
                       r'events of (?:outlet|channel) "[^"]+"(?:\\?; (\d+) more had been dropped)?')


class InstalledRoute:
    """A folder with the journal's, the state and the echo folders, and the
    daemons started on it (`start`)."""

    def __init__(self, tree: EventSettingsTree, folder: Path):
        self.tree = tree
        self.folder = folder
        for name in ("journal", "lib", "echo"):
            (folder / name).mkdir(exist_ok=True)
        self.journal = folder / "journal" / "events"
        self.ctl = folder / "lib" / "syslog-ng.ctl"

    def config(self, route: Optional[str] = None, extra: str = "") -> str:
        route = INSTALLED_ROUTE.read_text() if route is None else route
        return f"""@version: 3.38
{settings_tree_block(self.tree)}
{SOURCE}
{extra}
{route}"""

    def start(self, syslog_ng_daemon, *, route: Optional[str] = None, extra: str = "",
              protect: Optional[Path] = None, env: Optional[dict] = None, binds=(),
              wrapper: Sequence[str] = (), daemon_args: Sequence[str] = ()):
        """A daemon of the installed routes; `protect` stands in for the
        journal's protection program (absent on this machine); `wrapper`
        runs the daemon inside the namespace."""
        bind = [(self.folder / "journal", JOURNAL_DIR), (self.folder / "lib", STATE_DIR),
                (self.folder / "echo", ECHO_DIR), *binds]
        if protect is not None:
            bind.append((protect, PROTECT))
        prefix = nsrun_argv(wrapper, bind=bind)
        return syslog_ng_daemon(self.config(route, extra), sockets=[STREAM_SOCKET],
                                command_prefix=prefix, ctl=self.ctl, env=env or {},
                                ready_by_stats=True, daemon_args=daemon_args)

    def journal_lines(self) -> list:
        return [json.loads(line) for line in written_lines(self.journal, errors="strict") if line]

    def journal_events(self) -> Counter:
        """"<record id>-<message id>" of every journal line."""
        return Counter(f'{line["MSG"]["velto-custom"].get("rid")}-'
                       f'{line["MSG"]["velto-custom"]["message_id"]}'
                       for line in self.journal_lines())


def losses_told(text: str) -> int:
    """The events that the last stop left queued, and those dropped in all,
    as a start tells them in `text`."""
    return sum(int(n or 0) for found in STOP_TOLD.findall(text) for n in found)


def reload_answer(ctl: Path) -> subprocess.CompletedProcess:
    """`syslog-ng-ctl reload` as an administrator runs it, answered."""
    return subprocess.run([SYSLOG_NG_CTL, "reload", "-c", str(ctl)], capture_output=True,
                          text=True, timeout=60)


def error_records(daemon, severities: Iterable[str] = ("err", "crit", "alert", "emerg")) -> list:
    """The daemon's internal() records of these severities."""
    return [text for level, text in daemon.internal_records() if level in severities]


def source_processed(daemon) -> int:
    """The records that the daemon's s_src has read."""
    stats = subprocess.run([SYSLOG_NG_CTL, "stats", "-c", str(daemon.ctl)], capture_output=True,
                           text=True, timeout=60).stdout
    found = re.search(r"^source;s_src;;a;processed;(\d+)$", stats, re.M)
    return int(found.group(1)) if found else 0


def short_folder(prefix: str):
    """A short folder (unix socket paths are short), removed afterwards."""
    path = Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def shell_program(path: Path, text: str) -> Path:
    """A shell script at `path` (a stand-in of a program the daemon runs)."""
    path.write_text("#!/bin/sh\n" + text)
    path.chmod(0o755)
    return path


def send_records(daemon, first: int, count: int) -> None:
    """Records of the events library "r<first>".. on one connection, each
    selecting the one event "single" of `fan_out_tree`."""
    daemon.send([library_record("single", f"r{n}") for n in range(first, first + count)])
