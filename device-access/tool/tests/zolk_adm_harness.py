"""Runs zolk-adm against a scratch root of its own, never the real paths.

Each test file here is one CTest entry (see CMakeLists.txt) that runs pytest
inside one namespace runner with tmpfs over /etc/torvik, /usr/lib/torvik,
/etc/udev/rules.d and /usr/share/syslog-ng-mod-velto (the event settings tree
stays hidden, so a save prints one "veltoevents:" line and goes on). The
program comes from $ZOLK_ADM, the test catalogue from $ZOLK_ADM_TEST_LOCALE.

Use the `zolk_bed` fixture:

    from zolk_adm_harness import zolk_bed  # noqa: F401 (the fixture)

    def test_state(zolk_bed):
        zolk_bed.write_admin('dac : { state = "enabled"; };')
        assert zolk_bed.run("state") == ("enabled\\n", "", 0)

Devices come from umockdev beds: `run(..., bed=USB_DEVICES)` shows the
devices of data/usb_devices.umockdev (below), `write_bed` writes a small one.

Its folders (etc, usr_lib, udev_etc, udev_lib) are bound over /etc/torvik,
/usr/lib/torvik, /etc/udev and /lib/udev for every run, so what one run
writes the next one sees. The udev folders hold rules.d, as on a system with
udev's package; `ZolkBed(root, udev_folders=False)` leaves it out, as on one
without. ZOLK/devices.cfg and ZOLK/rules.cfg
start empty, ZOLK/metadata.conf is data/metadata.conf: buses usb and pci,
types hid and hub (critical, usb only) and storage (tunable, forced matches).

USB_DEVICES (all on bus usb, every one but the partition classified):
- a hub, USB_HUB, type hub, no node;
- a USB stick, USB_STICK (node /dev/bus/usb/001/002), type storage, serial
  4C530001, vendor 1f2e, model 3d4c, names and database names;
- its disk, DISK (/dev/sdb, on a /block/ path), type storage, ID_SERIAL only
  (short serial 4C530001), and the unclassified partition /dev/sdb1;
- a keyboard, KEYBOARD (/dev/input/event5), type hid, vendor 2b3a, model 7a01,
  no serial.

What a commit wrote is read by the real udev with `zolk_bed.udev(...)`
(tests/harness/udev.py): udevadm test runs on devices of UDEV_DEVICES, a
bed without any ZOLK_ property, so the committed classification rules give
each device its type and bus before the local rules decide:
- UDEV_STICK (a usb device, not classified: no type, bus usb) and its disk
  UDEV_DISK (type storage, ID_SERIAL Kestrel_Flash_Drive_4C530001-0:0
  only), vendor 1f2e, model 3d4c;
- UDEV_KEYBOARD (type hid, bus usb), ID_SERIAL
  Maker_USB_Keyboard_K1234-0:0, vendor 2b3a, model 7a01;
- the hub above them (type hub).
A `header` rules file, read before the committed files, can give the
devices properties a bed cannot hold (bytes that are no UTF-8).
"""
from __future__ import annotations

import contextlib
import os
import shlex
import shutil
import subprocess
from pathlib import Path
from typing import Iterable, Mapping, NamedTuple

import pytest

from runner_guard import outside_runner
from tests.harness import RecordingStubs
from tests.harness.udev import UdevRun, udev_test, udev_test_sets

DATA_DIR = Path(__file__).resolve().parent / "data"
ZOLK_ADM = os.environ.get("ZOLK_ADM", "zolk-adm")
TEST_LOCALE = os.environ.get("ZOLK_ADM_TEST_LOCALE", "")

ADMIN_CONF = "/etc/torvik/zolk-adm.conf"
DEVICES_CFG = "/etc/torvik/ZOLK/devices.cfg"
RULES_CFG = "/etc/torvik/ZOLK/rules.cfg"
METADATA = "/usr/lib/torvik/ZOLK/metadata.conf"
LOCAL_RULES = "/etc/udev/rules.d/99velto-zolk-10-local.rules"
CLASSIFICATION_RULES = "/lib/udev/rules.d/99-zolk-classification.rules"
RU_MESSAGES = "/usr/share/locale/ru/LC_MESSAGES"
EVENT_SETTINGS = "/usr/share/syslog-ng-mod-velto"

USB_DEVICES = DATA_DIR / "usb_devices.umockdev"
USB_HUB = "/sys/devices/pci0000:00/0000:00:14.0/usb1"
USB_STICK = USB_HUB + "/1-1"
DISK = USB_STICK + "/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb"
KEYBOARD = USB_HUB + "/1-2/1-2:1.0/0003:2B3A:7A01.0001/input/input5/event5"

UDEV_DEVICES = DATA_DIR / "udev_devices.umockdev"
UDEV_STICK = USB_STICK
UDEV_DISK = DISK
UDEV_KEYBOARD = KEYBOARD
# Read by udev before every committed file.
UDEV_HEADER = "/etc/udev/rules.d/00-zolk-test-header.rules"


def bed_device(devpath: str, properties: Mapping[str, str], node: str | None = None,
               number: tuple[int, int] | None = None) -> str:
    """One device of a umockdev bed; `devpath` starts with /devices.

    A node that zolk-adm can look up needs its number: umockdev gives a node
    its number from DEVNAME and the dev attribute, and libudev finds a block
    device by number only on a /block/ path.
    """
    lines = [f"P: {devpath}"]
    if node:
        lines.append(f"N: {node}")
        lines.append(f"E: DEVNAME=/dev/{node}")
    if number:
        lines += [f"E: MAJOR={number[0]}", f"E: MINOR={number[1]}"]
    lines += [f"E: {key}={value}" for key, value in properties.items()]
    if number:
        lines.append(f"A: dev={number[0]}:{number[1]}")
    return "\n".join(lines) + "\n"


def write_bed(path: Path, *devices: str) -> Path:
    """A bed file of the devices (see `bed_device`)."""
    path.write_text("\n".join(devices))
    return path


def libconfig_string(text: str) -> str:
    """The text as a quoted libconfig string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def stored_rule(name: str, action: str, expressions: list[str], extra: str = "") -> str:
    """A rule of the devices file as it is saved (settings in `extra`)."""
    listed = ", ".join(libconfig_string(e) for e in expressions)
    return f'{name} : {{ type = "{action}"; enabled = true; expressions = ( {listed} );{extra} }};\n'


class Result(NamedTuple):
    """One run; compares equal to (stdout, stderr, status) as well."""

    stdout: str
    stderr: str  # without the events library's "veltoevents: " lines
    status: int
    raw_stderr: str = ""

    def __eq__(self, other):
        if isinstance(other, tuple) and len(other) == 3:
            return (self.stdout, self.stderr, self.status) == tuple(other)
        return tuple.__eq__(self, other)

    __hash__ = tuple.__hash__


def result_of(stdout: bytes, stderr: bytes, status: int) -> Result:
    raw_stderr = stderr.decode("utf-8", "surrogateescape")
    kept = "".join(line for line in raw_stderr.splitlines(keepends=True) if not line.startswith("veltoevents: "))
    return Result(stdout.decode("utf-8", "surrogateescape"), kept, status, raw_stderr)


def finish(process: subprocess.Popen, timeout: float = 120) -> Result:
    """Waits for a run started with `ZolkBed.start`."""
    stdout, stderr = process.communicate(timeout=timeout)
    return result_of(stdout, stderr, process.returncode)


class ZolkBed:
    """The scratch root of one test and the runner of zolk-adm over it."""

    def __init__(self, root: Path, udev_folders: bool = True):
        self.root = root
        self.etc = root / "etc-torvik"
        self.usr_lib = root / "usr-lib-torvik"
        self.udev_etc = root / "etc-udev"
        self.udev_lib = root / "lib-udev"
        (self.etc / "ZOLK").mkdir(parents=True)
        (self.usr_lib / "ZOLK").mkdir(parents=True)
        for udev in (self.udev_etc, self.udev_lib):
            udev.mkdir()
            if udev_folders:
                (udev / "rules.d").mkdir()
        self.path(DEVICES_CFG).write_text("")
        self.path(RULES_CFG).write_text("")
        shutil.copyfile(DATA_DIR / "metadata.conf", self.path(METADATA))
        self.stubs = RecordingStubs(root)
        self.account_files: dict[str, Path] = {}

    def add_accounts(self, users: Iterable[str] = (), groups: Iterable[str] = ()) -> None:
        """Copies of /etc/passwd and /etc/group with these accounts added,
        bound over the real ones inside every later run's namespace only."""
        for fixed, names in (("/etc/passwd", users), ("/etc/group", groups)):
            copy = self.root / fixed.rsplit("/", 1)[1]
            text = Path(fixed).read_text()
            for n, name in enumerate(names):
                uid = 62000 + n
                text += f"{name}:x:{uid}:{uid}::/nonexistent:/usr/sbin/nologin\n" if fixed == "/etc/passwd" \
                    else f"{name}:x:{uid}:\n"
            copy.write_text(text)
            self.account_files[fixed] = copy

    def mounts(self) -> dict[str, Path]:
        """Fixed path -> the test's folder bound over it."""
        return {
            "/etc/torvik": self.etc,
            "/usr/lib/torvik": self.usr_lib,
            "/etc/udev": self.udev_etc,
            "/lib/udev": self.udev_lib,
        }

    def path(self, fixed: str) -> Path:
        """The scratch file that a run sees at the fixed path."""
        for mount_point, folder in self.mounts().items():
            if fixed == mount_point or fixed.startswith(mount_point + "/"):
                return folder / fixed[len(mount_point) :].lstrip("/")
        raise ValueError(f"not under a bound folder: {fixed}")

    def write_admin(self, text: str) -> None:
        self.path(ADMIN_CONF).write_text(text)

    def write_devices(self, text: str) -> None:
        self.path(DEVICES_CFG).write_text(text)

    def command(
        self,
        *args: str,
        bed: str | os.PathLike | None = None,
        env: Mapping[str, str] | None = None,
        readonly: Iterable[str] = (),
        ru: bool = False,
        program: str | os.PathLike | None = None,
        umask: str | None = None,
        uid: int | None = None,
        events: str | os.PathLike | None = None,
        wrapper: Iterable[str] = (),
    ) -> tuple[list[str], dict[str, str]]:
        """The argv and environment of one run of zolk-adm (see `run`);
        `wrapper` comes before the program (a tracer, say)."""
        binds = list(self.mounts().items()) + list(self.account_files.items())
        if ru:
            binds.append((RU_MESSAGES, Path(TEST_LOCALE)))
        # An empty event settings tree: a save then sends no event and never
        # rewrites the system's event files, even outside the namespace runner.
        if events is None:
            lines = ["set -e", f"mount -t tmpfs zolk-events {EVENT_SETTINGS}"]
        else:
            lines = ["set -e", f"mount --bind {shlex.quote(str(events))} {EVENT_SETTINGS}"]
        for mount_point, folder in binds:
            lines.append(f"mount --bind {shlex.quote(str(folder))} {shlex.quote(mount_point)}")
        for fixed in map(shlex.quote, readonly):
            lines += [f"mount --bind {fixed} {fixed}", f"mount -o remount,bind,ro {fixed}"]
        if umask:
            lines.append(f"umask {umask}")
        lines.append('exec "$@"')
        command = [*wrapper, str(program or ZOLK_ADM), *args]
        if uid is not None:
            command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", *command]
        run_env = self.stubs.env()
        run_env.pop("LANGUAGE", None)
        run_env["LC_ALL"] = "C"
        if ru:
            run_env.update(LC_ALL="C.UTF-8", LANGUAGE="ru")
        if bed is not None:
            command = ["umockdev-run", "--device", str(bed), "--", *command]
            asan = run_env.get("ASAN_OPTIONS", "")
            run_env["ASAN_OPTIONS"] = f"{asan}:verify_asan_link_order=0" if asan else "verify_asan_link_order=0"
        if env:
            run_env.update(env)
        return ["unshare", "-m", "--", "/bin/sh", "-c", "\n".join(lines), "sh", *command], run_env

    def run(self, *args: str, cwd: str | os.PathLike | None = None, **options) -> Result:
        """Runs zolk-adm with the arguments in a mount namespace of its own.

        bed: a umockdev device description to run under umockdev-run.
        readonly: fixed paths (under `mounts()`) bound read-only.
        umask: the umask of the run (the shell's by default).
        uid: run the program as this user (and group of the same number),
            without supplementary groups.
        ru: the test catalogue and LANGUAGE=ru in place of LC_ALL=C.
        program: another path to the program (a link, a relative path).
        cwd: the working directory of the run.
        events: a folder bound over the event settings folder in place of the
        empty one (the events library then defines and sends its events).
        """
        argv, run_env = self.command(*args, **options)
        done = subprocess.run(argv, env=run_env, capture_output=True, cwd=cwd, timeout=120)
        return result_of(done.stdout, done.stderr, done.returncode)

    def start(self, *args: str, **options) -> subprocess.Popen:
        """Starts zolk-adm as `run` does, without waiting; a process group of
        its own, its output into pipes (`finish` reads them)."""
        argv, run_env = self.command(*args, **options)
        return subprocess.Popen(argv, env=run_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)

    @contextlib.contextmanager
    def keeps(self, *fixed: str):
        """Asserts that the files stay byte-identical (or stay absent)."""
        before = {f: self._read(f) for f in fixed}
        yield
        for f in fixed:
            assert self._read(f) == before[f], f"{f} changed"

    @contextlib.contextmanager
    def small_etc(self, size: str):
        """The bed's /etc/torvik a file system of `size` of its own (root)."""
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "zolk-full", str(self.etc)], check=True)
        try:
            yield
        finally:
            # Lazily: a process of the test may still hold a file there.
            subprocess.run(["umount", "-l", str(self.etc)], check=True)

    def fill_up(self) -> Path:
        """Fills the bed's /etc/torvik up; the filler, to remove for room."""
        filler = self.etc / "filler"
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"x" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        return filler

    def _read(self, fixed: str) -> bytes | None:
        p = self.path(fixed)
        return p.read_bytes() if p.exists() else None

    def exists(self, fixed: str) -> bool:
        return self.path(fixed).exists()

    def text(self, fixed: str) -> str:
        return self.path(fixed).read_text()

    def rule_files(self) -> tuple[tuple[str, bytes], ...]:
        """The rule files as udev reads them at this instant: every "*.rules"
        of the two folders in name order, one after the other (a file gone
        between the listing and its reading is skipped, as udev skips it)."""
        names = {}
        for folder in ("/lib/udev/rules.d", "/etc/udev/rules.d"):  # /etc hides /lib's file of the same name
            if self.exists(folder):
                names.update({name: folder for name in os.listdir(self.path(folder)) if name.endswith(".rules")})
        files = []
        for name in sorted(names):
            with contextlib.suppress(FileNotFoundError):
                files.append((f"{names[name]}/{name}", self.path(f"{names[name]}/{name}").read_bytes()))
        return tuple(files)

    def udev(self, *syspaths: str, bed: os.PathLike = UDEV_DEVICES, header: str = "",
             files: tuple[tuple[str, bytes], ...] | None = None) -> list[UdevRun]:
        """udevadm test --action=add of each device with the files the last
        commit left in the udev rules folders, or the `files` of an earlier
        `rule_files()` (and the header, if any)."""
        rules = {UDEV_HEADER: header} if header else {}
        rules.update(self.rule_files() if files is None else files)
        return udev_test(self.root, Path(bed), rules, *syspaths)

    def udev_sets(self, sets, *syspaths: str, bed: os.PathLike = UDEV_DEVICES) -> list[list[UdevRun]]:
        """`udev` of each of several `rule_files()` states, in one run."""
        return udev_test_sets(self.root, Path(bed), [dict(files) for files in sets], *syspaths)


@pytest.fixture
def zolk_bed(tmp_path) -> ZolkBed:
    # Each run binds its folders over the fixed paths, which must exist: the
    # runner's, never mount points made on the machine for it.
    refusal = outside_runner("/etc/torvik", "/usr/lib/torvik")
    if refusal:
        pytest.fail(refusal)
    return ZolkBed(tmp_path)
