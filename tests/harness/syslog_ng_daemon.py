"""A real syslog-ng daemon for plug-in tests.

`SyslogNgDaemon` writes a config (every "{dir}" becomes the daemon's fresh
working folder), checks it with `syslog-ng -s`, and runs the daemon in the
foreground as the production service does: as root, with only PATH, TZ=UTC
and PYTHONPATH (the checkout root plus extras) in its environment, no LANG.
The internal() log always goes to "{dir}/internal.log". Only unix sockets are
used, never TCP ports.

Use the `syslog_ng_daemon` fixture (a factory) from a component's conftest:

    from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: F401

    def test_x(syslog_ng_daemon):
        daemon = syslog_ng_daemon(CONFIG, sockets=["{dir}/in.sock"])
        daemon.send(["line"])
        lines = daemon.wait_for_lines("{dir}/out.log", 1)
"""
from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Iterable, Mapping, Sequence

import pytest

from tests.harness import HARNESS_DIR, REPO_ROOT, is_root

SYSLOG_NG = "/usr/sbin/syslog-ng"
# systemctl whose syslog-ng.service is a real daemon in a namespace.
SYSLOG_NG_UNIT = HARNESS_DIR / "syslog-ng-unit"
SYSLOG_NG_CTL = "/usr/sbin/syslog-ng-ctl"
DAEMON_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# A starting daemon opens its sockets or exits, and the waits see either at
# once; the limit only ends one hung while starting. On a busy machine the
# daemon's start (its Python plug-ins loading) takes many times its usual
# second, so the limit is far from it.
START_TIMEOUT = 300.0
# What a test waits for (lines, a record, a stop) comes at once on an idle
# machine and within seconds on one loaded three times over: the limits only
# end a wait that will never be met.
WAIT_TIMEOUT = 120.0
STOP_TIMEOUT = 120.0
# One `syslog-ng-ctl stats`: no answer in time counts as none yet.
STATS_TIMEOUT = 10.0
# Lines of a file that a failed wait shows.
SHOWN_LINES = 50
# The daemon's internal() records, and again with their severity (a daemon
# takes one internal() source only).
LEVELS_LOG = "{dir}/internal-levels.log"
INTERNAL_LOG_PATH = """
log { source { internal(); }; destination { file("{dir}/internal.log"); };
      destination { file("LEVELS" template("${PRIORITY} ${MESSAGE}\\n")); }; };
""".replace("LEVELS", LEVELS_LOG)


def unit_binds(state_dir: str | Path) -> list[tuple[str, str]]:
    """What a namespace binds (besides nsrun's --dev and --pid, which it
    needs too) so that systemctl runs syslog-ng.service as a real daemon:
    the stand-in, the daemon's state folder (control socket, persist and pid
    files) and /dev/null over /proc/kmsg, which no test daemon may read."""
    return [(str(SYSLOG_NG_UNIT), "/usr/bin/systemctl"), ("/dev/null", "/proc/kmsg"),
            (str(state_dir), "/var/lib/syslog-ng")]


def end_process(process: subprocess.Popen, timeout: float = STOP_TIMEOUT) -> None:
    """Sends SIGTERM (unless the process has ended) and waits; kills it after
    `timeout` seconds."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stats_answered(ctl: str | Path | None = None) -> bool:
    """Whether a daemon answers `syslog-ng-ctl stats` on the control socket
    (None: the default one)."""
    argv = [SYSLOG_NG_CTL, "stats"] + (["-c", str(ctl)] if ctl else [])
    try:
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=STATS_TIMEOUT).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def wait_until_answering(ctl: str | Path | None, alive, timeout: float = START_TIMEOUT) -> None:
    """Waits until the daemon answers on its control socket; fails when
    `alive()` turns false or after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not stats_answered(ctl):
        if not alive():
            raise AssertionError("syslog-ng exited before it answered")
        if time.monotonic() > deadline:
            raise AssertionError(f"syslog-ng did not answer on {ctl or 'its control socket'}")
        time.sleep(0.05)


def written_lines(path: Path, errors: str = "replace") -> list[str]:
    """The lines of a file a daemon appends to, each ended by "\n" (a value
    may hold U+2028 and the like); a last line without its end is still
    being written and is left out. `errors`: as for decoding."""
    if not path.exists():
        return []
    return path.read_text(errors=errors).split("\n")[:-1]


class SyslogNgDaemon:
    def __init__(self, workdir: Path, config: str, *, sockets: Iterable[str] = (),
                 pythonpath: Sequence[str | Path] = (), debug: bool = False,
                 command_prefix: Sequence[str] = (), daemon_args: Sequence[str] = (),
                 env: Mapping[str, str] | None = None, ctl: str | Path = "{dir}/ctl",
                 checkout_on_path: bool = True, ready_by_stats: bool = False):
        """`command_prefix` (such as `nsrun_argv([...])` without a command)
        runs the daemon inside another program; `daemon_args` are added to its
        command line, `env` to its environment; `ctl` is the control socket.
        "{dir}" is replaced in all of them. Without `checkout_on_path` the
        daemon loads installed plug-ins, not the checkout's. `ready_by_stats`:
        the daemon is ready once `syslog-ng-ctl stats` answers (sockets left
        by an earlier daemon exist before it listens)."""
        self.dir = Path(workdir)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.config_path = self.dir / "syslog-ng.conf"
        self.ctl = self.path(ctl)
        self.command_prefix = [str(self.path(a)) for a in command_prefix]
        self.daemon_args = [str(self.path(a)) for a in daemon_args]
        self.pid_path = self.dir / "pid"
        self.stderr_path = self.dir / "stderr.log"
        self.internal_path = self.dir / "internal.log"
        self.sockets = [self.path(s) for s in sockets]
        checkout = [str(REPO_ROOT)] if checkout_on_path else []
        self.env = {"PATH": DAEMON_PATH, "TZ": "UTC"}
        if checkout or pythonpath:
            self.env["PYTHONPATH"] = os.pathsep.join([*checkout, *map(str, pythonpath)])
        self.ready_by_stats = ready_by_stats
        self.env.update({k: str(self.path(v)) for k, v in (env or {}).items()})
        self.debug = debug
        self.process: subprocess.Popen | None = None
        self.write_config(config)

    def path(self, text: str | Path) -> Path:
        return Path(str(text).replace("{dir}", str(self.dir)))

    def write_config(self, config: str) -> None:
        text = (config + INTERNAL_LOG_PATH).replace("{dir}", str(self.dir))
        self.config_path.write_text(text)

    def check_syntax(self) -> None:
        # It loads the Python plug-ins as a start does: on a loaded machine
        # that takes as long, and gets the same bound.
        result = subprocess.run([*self.command_prefix, SYSLOG_NG, "-s", "-f",
                                 str(self.config_path)], env=self.env,
                                capture_output=True, text=True, timeout=START_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"syslog-ng -s failed:\n{result.stdout}{result.stderr}")

    def start(self) -> "SyslogNgDaemon":
        self.check_syntax()
        argv = [*self.command_prefix, SYSLOG_NG, "-F", "-f", str(self.config_path),
                "-R", str(self.dir / "persist"), "-p", str(self.pid_path), "-c", str(self.ctl),
                *self.daemon_args]
        if self.debug:
            argv += ["-d", "-t"]
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=stderr, stderr=subprocess.STDOUT)
        if self.ready_by_stats:
            try:
                wait_until_answering(self.ctl, lambda: self.process.poll() is None)
            except AssertionError as error:
                raise AssertionError(f"{error}:\n{self.logs()}") from None
            self._wait_for_sockets(self.sockets)
        else:
            self._wait_for_sockets([self.ctl, *self.sockets])
        return self

    def _wait_for_sockets(self, paths: Sequence[Path]) -> None:
        deadline = time.monotonic() + START_TIMEOUT
        while not all(p.is_socket() for p in paths):
            if self.process.poll() is not None:
                raise AssertionError(f"syslog-ng exited with {self.process.returncode}:\n{self.logs()}")
            if time.monotonic() > deadline:
                raise AssertionError(f"syslog-ng did not open {paths}:\n{self.logs()}")
            time.sleep(0.02)

    def send(self, lines: Iterable[str | bytes], socket_path: str | Path | None = None) -> None:
        """Sends lines over one AF_UNIX stream connection (default: first socket)."""
        target = self.path(socket_path) if socket_path else self.sockets[0]
        data = b"".join((l if isinstance(l, bytes) else l.encode()) + b"\n" for l in lines)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.connect(str(target))
            conn.sendall(data)

    def wait_for_lines(self, file: str | Path, count: int, timeout: float = WAIT_TIMEOUT,
                       settle: float = 0.0) -> list[str]:
        """The file's lines once it holds at least `count` of them; then waits
        `settle` seconds more so that surplus lines show up too."""
        path = self.path(file)
        deadline = time.monotonic() + timeout
        while True:
            lines = written_lines(path)
            if len(lines) >= count:
                break
            if time.monotonic() > deadline:
                # The last lines only: a burst's file would drown the logs.
                raise AssertionError(f"{path}: {len(lines)} of {count} lines, the last ones:\n"
                                     f"{lines[-SHOWN_LINES:]}\n{self.logs()}")
            time.sleep(0.02)
        if settle:
            time.sleep(settle)
            lines = written_lines(path)
        return lines

    def wait_for(self, predicate, what: str, timeout: float = WAIT_TIMEOUT) -> None:
        """Polls `predicate()` until it holds; fails with the logs after `timeout`."""
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}:\n{self.logs()}")
            time.sleep(0.02)

    def reload(self, config: str | None = None) -> None:
        if config is not None:
            self.write_config(config)
            self.check_syntax()
        result = subprocess.run([SYSLOG_NG_CTL, "reload", "-c", str(self.ctl)],
                                capture_output=True, text=True, timeout=START_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"reload failed: {result.stdout}{result.stderr}\n{self.logs()}")

    def internal_log(self) -> str:
        return self.internal_path.read_text(errors="replace") if self.internal_path.exists() else ""

    def internal_records(self) -> list[tuple[str, str]]:
        """(severity, text) of the daemon's internal() records."""
        path = self.path(LEVELS_LOG)
        text = path.read_text(errors="replace") if path.exists() else ""
        return [tuple(line.split(" ", 1)) for line in text.splitlines() if " " in line]

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def logs(self) -> str:
        return (f"--- {self.config_path}\n{self.config_path.read_text()}"
                f"--- internal()\n{self.internal_log()}--- stderr\n{self.stderr()}")

    def stop(self) -> None:
        if self.process is None or self.process.poll() is not None:
            return
        if self.command_prefix and self.pid_path.exists():
            # Terminating the prefix program would leave the daemon running.
            try:
                os.kill(int(self.pid_path.read_text()), signal.SIGTERM)
            except (ValueError, ProcessLookupError):
                self.process.terminate()
        else:
            self.process.terminate()
        try:
            self.process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def syslog_ng_daemon():
    """Factory: `syslog_ng_daemon(config, sockets=[...], ...)` starts a daemon
    in a fresh folder (short, for unix socket paths); every daemon is stopped
    at teardown and its logs printed (pytest shows them when the test failed)."""
    if not is_root():
        pytest.skip("syslog-ng runs as root")
    base = Path(tempfile.mkdtemp(prefix="slng-", dir="/tmp"))
    daemons: list[SyslogNgDaemon] = []

    def start(config: str, **kwargs) -> SyslogNgDaemon:
        daemon = SyslogNgDaemon(base / str(len(daemons)), config, **kwargs)
        daemons.append(daemon)
        return daemon.start()

    try:
        yield start
    finally:
        for daemon in daemons:
            daemon.stop()
            print(daemon.logs())
        shutil.rmtree(base, ignore_errors=True)
