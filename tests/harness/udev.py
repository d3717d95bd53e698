"""Reads generated rule files the way udev reads them: Debian's udevadm runs
`test --action=add` on a umockdev device, inside the namespace runner with
a private /dev and tmpfs over /run and every rules folder, so only the
files a test hands over are read and nothing of the machine changes.

    keyboard, disk = udev_test(workdir, bed, {"/etc/udev/rules.d/10.rules": text}, KEYBOARD, DISK)
    assert keyboard.properties["ZOLK_TARGET"] == "device"
    assert keyboard.complaints() == []

The program comes from $VELTO_UDEVADM (set by the CTest fixture velto_udev)
or from build/udev, which `tests/harness/udev-unpack` fills on first use
(Debian's udev package unpacked, never installed).

The target system's udev knows two assignment keys of its own, KMRL and
AUDIT; Debian's refuses them ("Invalid key") and drops the whole line. The
files are therefore handed over with those two keys read as ENV{KMRL} and
ENV{AUDIT}: udev parses their quoted values exactly as before, and the
test sees what they would assign.
"""
from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path
from typing import Mapping, NamedTuple, Sequence

from tests.harness import HARNESS_DIR, REPO_ROOT, nsrun_argv

# Every folder udev reads rules from; /lib is often a link to /usr/lib.
RULES_FOLDERS = ("/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                 "/usr/local/lib/udev/rules.d")
# The longest line udev reads; a longer one makes it drop the whole file.
LONGEST_LINE = 16383
# How udev 252 names a line it refused while it read a file: "<file>:<line>
# <why>" for a key it could not read, "<file>:<line>: <why>" for a jump
# without its label, a line that is left with nothing to do, a line too long.
# (What it logs while it applies a line starts with the device's name.)
REFUSED_LINE = re.compile(r"^/\S+\.rules:\d+:? ")
# How it names a file it could not read at all.
UNREADABLE_FILE = ("Failed to read rules file ", "Failed to open ", "Failed to stat ")
PLATFORM_KEYS = {b', KMRL="': b', ENV{KMRL}="', b', AUDIT="': b', ENV{AUDIT}="'}


def udevadm() -> Path:
    """Debian's udevadm, unpacked into build/udev when $VELTO_UDEVADM is unset."""
    given = os.environ.get("VELTO_UDEVADM")
    if given:
        return Path(given)
    dest = REPO_ROOT / "build" / "udev"
    subprocess.run([str(HARNESS_DIR / "udev-unpack"), str(dest)], check=True, stdout=subprocess.DEVNULL)
    return dest / "bin" / "udevadm"


class UdevRun(NamedTuple):
    """What udevadm test made of one device."""

    properties: dict[str, str]  # the device's properties after every rule
    log: str  # its messages on standard error: files read, lines refused
    status: int
    programs: list[str]  # the RUN commands, substitutions made, in order

    def complaints(self, path: str | None = None) -> list[str]:
        """Log lines about a rules file (any, without a path) that udev could
        not read whole: a refused line, or the whole file dropped."""
        lines = []
        for line in self.log.splitlines():
            unreadable = line.startswith(UNREADABLE_FILE) and ".rules" in line
            refused = REFUSED_LINE.match(line) is not None
            if (unreadable or refused) and (path is None or path in line):
                lines.append(line)
        return lines


def udev_assignment(value: str) -> str:
    """The quoted value of an assignment that gives a property exactly this
    value (bytes that are no UTF-8 as surrogate escapes): udev's escaped
    form, e"...", with "$" and "%" doubled against its substitutions."""
    out = []
    for byte in value.encode("utf-8", "surrogateescape"):
        char = chr(byte)
        if char in "$%":
            out.append(char * 2)
        elif 0x20 < byte < 0x7F and char not in '\\"':
            out.append(char)
        else:
            out.append(f"\\x{byte:02x}")
    return 'e"' + "".join(out) + '"'


def _platform_keys_as_env(text: bytes) -> bytes:
    for key, env in PLATFORM_KEYS.items():
        text = text.replace(key, env)
    return text


def _properties(stdout: str) -> dict[str, str]:
    """The listing after udevadm test's notice (its first blank line)."""
    listing = stdout.split("\n\n", 1)[-1]
    properties = {}
    # Only a line feed ends udevadm's line: a value may hold any other of
    # the characters that str.splitlines breaks at.
    for line in listing.split("\n"):
        key, sep, value = line.partition("=")
        if sep and key.replace("_", "").replace(".", "").isalnum():
            properties[key] = value
    return properties


def _programs(stdout: str) -> list[str]:
    """The "run: '<command>'" lines that follow the listing."""
    return [line[len("run: '"):-1] for line in stdout.split("\n") if line.startswith("run: '") and line.endswith("'")]


def _hiding_mounts() -> list[str]:
    """tmpfs over /run (udevadm writes its database under /run/udev) and
    over every other rules folder the machine has; a folder it lacks hides
    nothing, and making it would cost an overlay of its parent."""
    return ["/run", *(folder for folder in RULES_FOLDERS if not folder.startswith("/run/") and os.path.isdir(folder))]


# Inside the namespace and umockdev: for each rule set in turn, its files
# copied into the rule folders (each a scratch folder of the work folder
# bound there), then udevadm test on each device, its output into files
# "<set>.<device>.*" of the work folder.
_EACH_SET = """
udevadm=$1 out=$2 stage=$3 sets=$4 folders=$5
shift 5
k=0
while [ "$k" -lt "$sets" ]; do
  i=0
  for folder in $folders; do
    find "$folder" -mindepth 1 -delete
    cp -a "$stage/$k/$i/." "$folder/"
    i=$((i + 1))
  done
  n=0
  for syspath; do
    "$udevadm" test --action=add "$syspath" >"$out/$k.$n.out" 2>"$out/$k.$n.log"
    echo $? >"$out/$k.$n.status"
    n=$((n + 1))
  done
  k=$((k + 1))
done
"""


def udev_test(workdir: Path, bed: Path, rules: Mapping[str, str | bytes], *syspaths: str,
              files: Mapping[str, Path] | None = None) -> list[UdevRun]:
    """Runs udevadm test --action=add on each of the `syspaths` of the
    umockdev `bed` with only the rule files given (fixed path -> content)
    in place; one run per device, in order. `files` (fixed path -> file)
    are bound read-only over the machine's, such as accounts that OWNER and
    GROUP name."""
    return udev_test_sets(workdir, bed, [rules], *syspaths, files=files)[0]


def udev_test_sets(workdir: Path, bed: Path, rule_sets: Sequence[Mapping[str, str | bytes]], *syspaths: str,
                   files: Mapping[str, Path] | None = None) -> list[list[UdevRun]]:
    """`udev_test` of each rule set in turn, in one namespace: the runs of
    each set."""
    workdir = Path(workdir)
    stage = workdir / "udev-rules"
    out = workdir / "udev-out"
    shutil.rmtree(stage, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    staged_sets: list[dict[str, dict[str, bytes]]] = []
    for rules in rule_sets:
        by_folder: dict[str, dict[str, bytes]] = {}
        for path, text in rules.items():
            folder, name = path.rsplit("/", 1)
            if folder not in RULES_FOLDERS:
                raise ValueError(f"not a rules folder: {folder}")
            data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text
            by_folder.setdefault(folder, {})[name] = _platform_keys_as_env(data)
        staged_sets.append(by_folder)
    # Every folder any set fills gets a scratch folder of its own, bound over it.
    folders = [folder for folder in RULES_FOLDERS if any(folder in by_folder for by_folder in staged_sets)]
    for k, by_folder in enumerate(staged_sets):
        for i, folder in enumerate(folders):
            staged = stage / str(k) / str(i)
            staged.mkdir(parents=True)
            for name, data in by_folder.get(folder, {}).items():
                (staged / name).write_bytes(data)
    binds = []
    for i, folder in enumerate(folders):
        live = stage / "live" / str(i)
        live.mkdir(parents=True)
        binds.append((str(live), folder))
    ro_binds = [(str(source), fixed) for fixed, source in (files or {}).items()]
    argv = nsrun_argv(
        ["umockdev-run", "--device", str(bed), "--", "/bin/sh", "-c", _EACH_SET, "sh", str(udevadm()), str(out),
         str(stage), str(len(staged_sets)), " ".join(folders), *syspaths],
        tmpfs=_hiding_mounts(), bind=binds, ro_bind=ro_binds, dev=True)
    env = dict(os.environ)
    # udevadm is no sanitized program: umockdev's preload need not come first.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0"
    # umockdev cannot follow a relative /sys link from the folder "/".
    done = subprocess.run(argv, capture_output=True, cwd=workdir, env=env, timeout=300)
    results = []
    for k in range(len(staged_sets)):
        runs = []
        for n in range(len(syspaths)):
            status = out / f"{k}.{n}.status"
            if not status.exists():
                raise RuntimeError(
                    f"udevadm test did not run on {syspaths[n]}: {done.stderr.decode(errors='replace')}")
            stdout = (out / f"{k}.{n}.out").read_bytes().decode("utf-8", "surrogateescape")
            log = (out / f"{k}.{n}.log").read_bytes().decode("utf-8", "surrogateescape")
            runs.append(UdevRun(_properties(stdout), log, int(status.read_text()), _programs(stdout)))
        results.append(runs)
    return results
