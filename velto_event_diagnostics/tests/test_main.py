"""The program's command line and exit statuses, each run as
`python3 -P -m velto_event_diagnostics.main` with the checkout on PYTHONPATH.
Only probe mode and failing configurations run here: loop mode runs the real
checkers, which only the namespace tests may do."""
from __future__ import annotations

import os
import select
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest
import yaml

from tests.harness import REPO_ROOT, SYSTEM_PYTHON
from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: F401

from .conftest import echo_route
from .test_echoprobe_daemon import can_write

PROG = "velto-event-diagnostics"
NOT_LISTENING = "Echoprobe failed: logging service not started or misconfigured"
WARNINGS = [f"{PROG}: warning: option {name} is deprecated; see --help"
            for name in ("-o/--output", "-b/--block", "-v/--verbose")]
# The program refuses any user but root before it reads its configuration
# (test_an_ordinary_user_is_told_it_needs_root): what follows that check is
# seen only as root.
past_the_root_check = pytest.mark.skipif(
    os.geteuid() != 0, reason="needs root: the program refuses other users before it reads its configuration")


def config_data(tmp_path: Path, **changes) -> dict:
    """A probe that passes ends at the echo: its limit only bounds a failure,
    and leaves room for a busy machine."""
    data = {
        "check_timeout": 5,
        "account_lock": {"enabled": False},
        "logger": {"log_level": "DEBUG", "report_file": str(tmp_path / "report")},
        "syslog_ng": {"echoprobe": {"source": str(tmp_path / "echo.in"),
                                    "destination": str(tmp_path / "echo.out"),
                                    "max_latency": 20}},
    }
    data.update(changes)
    return data


def write_config(tmp_path: Path, data: dict) -> Path:
    path = tmp_path / "cfg.yaml"
    path.write_text(yaml.safe_dump(data))
    return path


def run_main(tmp_path: Path, *args: str, timeout: float = 120,
             stdout=subprocess.PIPE) -> subprocess.CompletedProcess:
    return subprocess.run([SYSTEM_PYTHON, "-P", "-m", "velto_event_diagnostics.main", *args],
                          stdout=stdout, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                          timeout=timeout,
                          env={"PATH": "/usr/bin:/bin", "PYTHONPATH": str(REPO_ROOT)})


@past_the_root_check
def test_deprecated_options_then_unread_source_pipe(tmp_path):
    config = write_config(tmp_path, config_data(tmp_path))
    os.mkfifo(tmp_path / "echo.in")
    (tmp_path / "report").write_text("earlier report\n")
    done = run_main(tmp_path, "-c", str(config), "-o", "-b", "-v", "-e")
    assert done.returncode == 1
    assert done.stderr.splitlines() == WARNINGS + [NOT_LISTENING]
    assert (tmp_path / "report").read_text() == "earlier report\n"


@pytest.mark.daemon
def test_probe_through_the_log_daemon(tmp_path, syslog_ng_daemon):  # noqa: F811
    source, destination = tmp_path / "echo.in", tmp_path / "echo.out"
    os.mkfifo(source)
    os.mkfifo(destination)
    daemon = syslog_ng_daemon("@version: 3.38\n" + echo_route(source, destination))
    daemon.wait_for(lambda: can_write(source), "the daemon reading the source pipe")
    config = write_config(tmp_path, config_data(tmp_path))
    done = run_main(tmp_path, "-c", str(config), "-e")
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.endswith("debug: Echoprobe has passed\nEchoprobe succeed\n")
    assert not (tmp_path / "report").exists()


@past_the_root_check
def test_probe_error_is_reported_not_answered(tmp_path):
    data = config_data(tmp_path)
    data["syslog_ng"]["echoprobe"]["destination"] = str(tmp_path / "missing" / "echo.out")
    config = write_config(tmp_path, data)
    os.mkfifo(tmp_path / "echo.in")
    # A reader on the source pipe, so that the probe gets as far as the
    # destination.
    reader = os.open(tmp_path / "echo.in", os.O_RDONLY | os.O_NONBLOCK)
    try:
        done = run_main(tmp_path, "-c", str(config), "-e")
    finally:
        os.close(reader)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        f"{PROG}: error: FileNotFoundError: [Errno 2] No such file or directory:"
        f" '{tmp_path / 'missing' / 'echo.out'}'"]


def echoprobe_data(tmp_path: Path, **changes) -> dict:
    data = config_data(tmp_path)
    data["syslog_ng"]["echoprobe"].update(changes)
    return data


CONFIG_ERROR = "{prog}: error: ConfigError: {tmp}/cfg.yaml: "


def merge_key_levels(levels: int, width: int = 10) -> str:
    """Mappings that each merge the one before `width` times: a few hundred
    bytes that would expand to width ** levels entries."""
    lines = ["a0: &a0 {k0: 0}"]
    lines += [f"a{n}: &a{n} {{<<: [{', '.join([f'*a{n - 1}'] * width)}], k{n}: {n}}}"
              for n in range(1, levels + 1)]
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("args, data, status, stderr", [
    # One line that says what is wrong, never the name of an exception.
    pytest.param(("-o",), None, 1,
                 "{prog}: error: cannot read the configuration {tmp}/cfg.yaml: No such file or"
                 " directory\n", id="missing-config-no-warning"),
    pytest.param((), lambda tmp: (tmp / "cfg.yaml").mkdir(), 1,
                 "{prog}: error: cannot read the configuration {tmp}/cfg.yaml: Is a directory\n",
                 id="config-is-a-folder"),
    pytest.param((), lambda tmp: config_data(tmp, check_timeout=0), 1,
                 "{prog}: error: ValueError: {tmp}/cfg.yaml: check_timeout must be positive,"
                 " got 0\n", id="check-timeout-zero"),
    pytest.param((), lambda tmp: [], 1,
                 "{prog}: error: TypeError: {tmp}/cfg.yaml: the top level must be a mapping"
                 " of keys, found a list\n", id="top-level-not-a-mapping"),
    # Probe mode: these must end at once, never wait without a limit.
    pytest.param(("-e",), lambda tmp: echoprobe_data(tmp, max_latency=None), 1,
                 CONFIG_ERROR + "syslog_ng.echoprobe.max_latency must be an integer from 1 to"
                 " 3600, got null\n", id="max-latency-null"),
    pytest.param(("-e",), lambda tmp: echoprobe_data(tmp, max_latency=float("inf")), 1,
                 CONFIG_ERROR + "syslog_ng.echoprobe.max_latency must be an integer from 1 to"
                 " 3600, got inf\n", id="max-latency-inf"),
    pytest.param(("-e",), lambda tmp: echoprobe_data(tmp, max_latency="2"), 1,
                 CONFIG_ERROR + "syslog_ng.echoprobe.max_latency must be an integer from 1 to"
                 " 3600, got the text '2'\n", id="max-latency-text"),
    pytest.param(("-e",), lambda tmp: config_data(tmp, account_lock={"enabled": "false"}), 1,
                 CONFIG_ERROR + "account_lock.enabled must be true or false, got the text"
                 " 'false'\n", id="enabled-as-text"),
    pytest.param(("-e",), lambda tmp: {k: v for k, v in config_data(tmp).items()
                                      if k != "account_lock"}, 1,
                 CONFIG_ERROR + "missing key 'account_lock'\n", id="missing-key"),
    pytest.param(("-e",), lambda tmp: echoprobe_data(tmp, source="/tmp/a\0b"), 1,
                 CONFIG_ERROR + "syslog_ng.echoprobe.source must be a path, got the text"
                 " '/tmp/a\\x00b'\n", id="nul-in-a-path"),
    pytest.param(("-e",), lambda tmp: {**config_data(tmp), "ignored": [[[0]] * 9] * 20000}, 1,
                 CONFIG_ERROR + "larger than 65536 bytes, which no configuration is\n",
                 id="oversized-file"),
    pytest.param(("-e",), lambda tmp: merge_key_levels(8), 1,
                 CONFIG_ERROR + "not a readable YAML document: its aliases and merge keys expand"
                 " to more than 100000 nodes\n", id="merge-keys-expanding"),
    # Built once each, as the parser builds them: read, then found wanting.
    pytest.param(("-e",), lambda tmp: "a: &a [" + "*a, " * 2000 + "]\n" + merge_key_levels(3),
                 1, CONFIG_ERROR + "missing key 'check_timeout'\n", id="aliases-of-themselves"),
])
@past_the_root_check
def test_configuration_errors(tmp_path, args, data, status, stderr):
    if data is not None:
        content = data(tmp_path)
        if content is None:
            pass  # made by `data` itself
        elif isinstance(content, str):
            (tmp_path / "cfg.yaml").write_text(content)
        else:
            write_config(tmp_path, content)
    os.mkfifo(tmp_path / "echo.in")
    # Read as the log daemon would: the probe gets as far as its limit.
    reader = os.open(tmp_path / "echo.in", os.O_RDONLY | os.O_NONBLOCK)
    try:
        done = run_main(tmp_path, "-c", str(tmp_path / "cfg.yaml"), *args)
    finally:
        os.close(reader)
    assert (done.returncode, done.stderr) == (status, stderr.format(prog=PROG, tmp=tmp_path))
    assert done.stdout == ""


def test_missing_config_option(tmp_path):
    done = run_main(tmp_path, "-e")
    assert done.returncode == 2
    assert "the following arguments are required: -c/--config" in done.stderr


@past_the_root_check
def test_closed_standard_output_keeps_the_status(tmp_path):
    """The probe's records (DEBUG) go to a pipe whose reader has gone: the
    status is the probe's own, and nothing but its verdict is on standard
    error."""
    config = write_config(tmp_path, config_data(tmp_path))
    os.mkfifo(tmp_path / "echo.in")
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = run_main(tmp_path, "-c", str(config), "-e", stdout=write_end)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (1, f"{NOT_LISTENING}\n")


def echo_after_long_line(source_fd: int, destination: Path) -> None:
    """As a log daemon would answer: reads the probe line (the probe writes
    it and its line feed apart), then writes a line longer than a line reader
    holds and the echo after it."""
    line = b""
    while not line.endswith(b"\n"):
        select.select([source_fd], [], [], 20)
        line += os.read(source_fd, 100)
    fd = os.open(destination, os.O_WRONLY)  # waits for the probe's reader
    try:
        for data in (b"x" * (100 << 10) + b"\n", b"host velto: " + line):
            while data:
                data = data[os.write(fd, data):]
    finally:
        os.close(fd)


@past_the_root_check
def test_long_line_before_the_echo_is_skipped(tmp_path):
    config = write_config(tmp_path, config_data(tmp_path))
    os.mkfifo(tmp_path / "echo.in")
    os.mkfifo(tmp_path / "echo.out")
    reader = os.open(tmp_path / "echo.in", os.O_RDONLY | os.O_NONBLOCK)
    peer = threading.Thread(target=echo_after_long_line, args=(reader, tmp_path / "echo.out"),
                            daemon=True)
    peer.start()
    try:
        done = run_main(tmp_path, "-c", str(config), "-e")
    finally:
        peer.join(20)
        os.close(reader)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.endswith("debug: Echoprobe has passed\nEchoprobe succeed\n")


# Each command line holds the probe's option, so that none could run a cycle
# on this host were the mistyped name taken: out of a namespace only probe
# mode may run.
@pytest.mark.parametrize("args, refused", [
    pytest.param(("-c", "{config}", "--echoprob"), "unrecognized arguments: --echoprob",
                 id="echoprob"),
    pytest.param(("-c", "{config}", "--echo"), "unrecognized arguments: --echo", id="echo"),
    pytest.param(("-c", "{config}", "-e", "--contin"), "unrecognized arguments: --contin",
                 id="contin"),
    pytest.param(("--conf", "{config}", "-e"),
                 "the following arguments are required: -c/--config", id="conf"),
])
def test_only_whole_option_names_are_taken(tmp_path, args, refused):
    """A mistyped long option is refused, never taken for the one it begins."""
    config = write_config(tmp_path, config_data(tmp_path))
    done = run_main(tmp_path, *(arg.format(config=config) for arg in args))
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.splitlines()[-1] == f"{PROG}: error: {refused}"


NEEDS_ROOT = f"{PROG}: error: must be run as root\n"


@pytest.mark.parametrize("args", [pytest.param((), id="cycle"), pytest.param(("-e",), id="probe")])
def test_an_ordinary_user_is_told_it_needs_root(tmp_path, args):
    """As uid 1000: one line saying it needs root, and nothing touched."""
    if os.geteuid() != 0:
        pytest.skip("needs root to run as another user")
    # A folder the user may read: the configuration is not what stops it.
    folder = Path(tempfile.mkdtemp(prefix="velto-user-"))
    try:
        folder.chmod(0o755)
        config = write_config(folder, config_data(folder))
        config.chmod(0o644)
        done = subprocess.run(["setpriv", "--reuid=1000", "--regid=1000", "--clear-groups",
                               SYSTEM_PYTHON, "-P", "-m", "velto_event_diagnostics.main",
                               "-c", str(config), *args],
                              capture_output=True, text=True, cwd=folder, timeout=120,
                              env={"PATH": "/usr/bin:/bin", "PYTHONPATH": str(REPO_ROOT)})
        assert (done.returncode, done.stdout, done.stderr) == (1, "", NEEDS_ROOT)
        assert sorted(p.name for p in folder.iterdir()) == ["cfg.yaml"]
    finally:
        shutil.rmtree(folder)
