"""Test helpers shared by every component's Python tests.

- `nsrun_argv` builds the command line of the namespace runner, which runs a
  program with private mounts over fixed system paths.
- `RecordingStubs` puts the recording stand-ins of the external programs the
  system only starts (systemctl, auditctl, ...) first on PATH and reads back
  what was run.
"""
from __future__ import annotations

import os
import re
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
    overlay: Iterable[str] = (),
    pid: bool = False,
    hide: Iterable[str] = (),
) -> list[str]:
    """Argv running `command` in a private mount namespace.

    Mounts are applied in this order: overlays (writes vanish), tmpfs,
    hidden paths (absent inside), private /dev, binds (source -> mount
    point), read-only binds, then directories made read-only. `pid`: an own
    PID namespace, whose processes the kernel kills when the runner ends.
    """
    argv: list[str] = [str(NSRUN)]
    if pid:
        argv.append("--pid")
    for d in overlay:
        argv += ["--overlay", str(d)]
    for d in tmpfs:
        argv += ["--tmpfs", str(d)]
    for path in hide:
        argv += ["--hide", str(path)]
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


# What bash's `printf %q` writes inside $'...': these letters, octal bytes.
_ANSI_C_ESCAPES = {
    "a": b"\a", "b": b"\b", "e": b"\x1b", "E": b"\x1b", "f": b"\f", "n": b"\n",
    "r": b"\r", "t": b"\t", "v": b"\v", "\\": b"\\", "'": b"'", '"': b'"',
}
_OCTAL_ESCAPE = re.compile(r"[0-7]{1,3}")


def split_recorded(line: str) -> list[str]:
    """The words of one line written with bash's `printf %q`: backslash
    escapes, '...' and $'...'. Bytes that are no UTF-8 come back as
    surrogate escapes."""
    data = line.encode("utf-8", "surrogateescape")
    words: list[str] = []
    word: bytearray | None = None
    i = 0
    while i < len(data):
        char = data[i:i + 1]
        if char in (b" ", b"\t"):
            if word is not None:
                words.append(word.decode("utf-8", "surrogateescape"))
                word = None
            i += 1
            continue
        if word is None:
            word = bytearray()
        if char == b"\\":
            word += data[i + 1:i + 2]
            i += 2
        elif char == b"'":
            end = data.index(b"'", i + 1)
            word += data[i + 1:end]
            i = end + 1
        elif data.startswith(b"$'", i):
            i += 2
            while data[i:i + 1] != b"'":
                if data[i:i + 1] != b"\\":
                    word += data[i:i + 1]
                    i += 1
                    continue
                octal = _OCTAL_ESCAPE.match(data[i + 1:i + 4].decode("latin-1"))
                if octal:
                    word.append(int(octal.group(), 8) & 0xFF)
                    i += 1 + octal.end()
                else:
                    escape = data[i + 1:i + 2].decode("latin-1")
                    word += _ANSI_C_ESCAPES.get(escape, b"\\" + data[i + 1:i + 2])
                    i += 2
            i += 1
        else:
            word += char
            i += 1
    if word is not None:
        words.append(word.decode("utf-8", "surrogateescape"))
    return words


class RecordingStubs:
    """Recording stand-ins first on PATH; `calls()` returns each recorded argv."""

    def __init__(self, workdir: Path, monkeypatch=None):
        self.workdir = Path(workdir)
        self.log = self.workdir / "recorded-calls.log"
        self.log.touch()
        self._env: dict[str, str] = {"RECORD_LOG": str(self.log)}
        self._monkeypatch = None
        if monkeypatch is not None:
            self.apply(monkeypatch)

    def _set(self, key: str, value: str) -> None:
        self._env[key] = value
        if self._monkeypatch is not None:
            self._monkeypatch.setenv(key, value)

    def set_env(self, key: str, value: str) -> None:
        """A variable of the stand-ins' environment (for a stand-in of the
        test's own that hands over to a recording one)."""
        self._set(key, value)

    def set_status(self, program: str, status: int) -> None:
        self._set(f"RECORD_STATUS_{_var(program)}", str(status))

    def set_stdout(self, program: str, text: str) -> None:
        self._set(f"RECORD_STDOUT_{_var(program)}", text)

    def set_stderr(self, program: str, text: str) -> None:
        """Printed on standard error as it stands (no line feed added)."""
        self._set(f"RECORD_STDERR_{_var(program)}", text)

    def set_sleep(self, program: str, seconds: float) -> None:
        """Each call sleeps in a child that holds the output pipes."""
        self._set(f"RECORD_SLEEP_{_var(program)}", str(seconds))

    def set_replies(self, program: str, replies: Sequence[str]) -> None:
        """The n-th call prints the n-th reply and a line feed; the last repeats."""
        path = self.workdir / f"replies-{_var(program)}"
        path.write_bytes("".join(f"{r}\n" for r in replies).encode("utf-8", "surrogateescape"))
        path.with_name(path.name + ".count").unlink(missing_ok=True)
        self._set(f"RECORD_REPLIES_{_var(program)}", str(path))

    def copy_files(self, program: str) -> Path:
        """Directory that gets a copy (mode kept) of every argument naming a
        regular file, taken while the call runs: those of the n-th call in
        its subfolder "<n>"."""
        path = self.workdir / f"copies-{_var(program)}"
        path.mkdir(exist_ok=True)
        self._set(f"RECORD_COPY_{_var(program)}", str(path))
        return path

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
        text = self.log.read_bytes().decode("utf-8", "surrogateescape")
        out = [split_recorded(line) for line in text.split("\n") if line]
        return [c for c in out if program is None or c[0] == program]
