"""Test helpers shared by every component's Python tests.

- `nsrun_argv` builds the command line of the namespace runner, which runs a
  program with private mounts over fixed system paths.
- `RecordingStubs` puts the recording stand-ins of the external programs the
  system only starts (systemctl, auditctl, ...) first on PATH and reads back
  what was run.
"""
from __future__ import annotations

import os
import shlex
from pathlib import Path
from typing import Iterable, Mapping, Sequence

HARNESS_DIR = Path(__file__).resolve().parent
REPO_ROOT = HARNESS_DIR.parent.parent
NSRUN = HARNESS_DIR / "nsrun"
STUBS_DIR = HARNESS_DIR / "stubs"
SYSTEM_PYTHON = "/usr/bin/python3"


def is_root() -> bool:
    return os.geteuid() == 0


def nsrun_argv(
    command: Sequence[str],
    *,
    tmpfs: Iterable[str] = (),
    bind: Mapping[str, str] | Iterable[tuple[str, str]] = (),
    ro_bind: Mapping[str, str] | Iterable[tuple[str, str]] = (),
    read_only: Iterable[str] = (),
    dev: bool = False,
) -> list[str]:
    """Argv running `command` in a private mount namespace.

    Mounts are applied in this order: tmpfs, private /dev, binds (source ->
    mount point), read-only binds, then directories made read-only.
    """
    argv: list[str] = [str(NSRUN)]
    for d in tmpfs:
        argv += ["--tmpfs", str(d)]
    if dev:
        argv.append("--dev")
    for opt, pairs in (("--bind", bind), ("--ro-bind", ro_bind)):
        items = pairs.items() if isinstance(pairs, Mapping) else pairs
        for src, dst in items:
            argv += [opt, f"{src}:{dst}"]
    for d in read_only:
        argv += ["--ro", str(d)]
    return argv + ["--", *map(str, command)]


STUB_PROGRAMS = (
    "systemctl",
    "auditctl",
    "augenrules",
    "ausyscall",
    "syslog-ng-ctl",
    "velto-protect-event-log",
    "passwd",
)


def _var(name: str) -> str:
    return "".join(c if c.isalnum() else "_" for c in name)


class RecordingStubs:
    """Recording stand-ins first on PATH; `calls()` returns each recorded argv."""

    def __init__(self, workdir: Path, monkeypatch=None):
        self.log = Path(workdir) / "recorded-calls.log"
        self.log.touch()
        self._env: dict[str, str] = {"RECORD_LOG": str(self.log)}
        self._monkeypatch = None
        if monkeypatch is not None:
            self.apply(monkeypatch)

    def _set(self, key: str, value: str) -> None:
        self._env[key] = value
        if self._monkeypatch is not None:
            self._monkeypatch.setenv(key, value)

    def set_status(self, program: str, status: int) -> None:
        self._set(f"RECORD_STATUS_{_var(program)}", str(status))

    def set_stdout(self, program: str, text: str) -> None:
        self._set(f"RECORD_STDOUT_{_var(program)}", text)

    def env(self, base: Mapping[str, str] | None = None) -> dict[str, str]:
        env = dict(os.environ if base is None else base)
        env.update(self._env)
        env["PATH"] = f"{STUBS_DIR}:{env.get('PATH', '/usr/bin:/bin')}"
        return env

    def apply(self, monkeypatch) -> None:
        """Make the stand-ins effective for code running in this process."""
        self._monkeypatch = monkeypatch
        for key, value in self.env().items():
            monkeypatch.setenv(key, value)

    def calls(self, program: str | None = None) -> list[list[str]]:
        out = [shlex.split(line) for line in self.log.read_text().splitlines() if line]
        return [c for c in out if program is None or c[0] == program]
