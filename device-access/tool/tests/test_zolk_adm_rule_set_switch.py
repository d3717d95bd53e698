"""A commit switches udev from one rule set to the next so that a read of
the rule folders at any instant gives each device the verdict of the set
before or of the set after: never a missing, cut or half-switched set, and
never a device that both sets block let through. A command killed at any step
leaves such a state; the switch shows then say that the rule files lag behind
the saved switches, and the command run again finishes the switch.

Judged by udev itself (udevadm test on the devices of UDEV_DEVICES): the
keyboard (type hid) must never be blocked, the stick's disk (type storage)
is blocked by every rule set here."""
from __future__ import annotations

import shutil
import threading
from pathlib import Path

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    CLASSIFICATION_RULES,
    DATA_DIR,
    DEVICES_CFG,
    LOCAL_RULES,
    METADATA,
    UDEV_DISK,
    UDEV_KEYBOARD,
    ZOLK_ADM,
    stored_rule,
    zolk_bed,
)

DEVICES = (UDEV_DISK, UDEV_KEYBOARD)
PER_RULE_LOCAL = "/etc/udev/rules.d/99velto-zolk-00-local-flash.rules"
# What a reader may see change: a file put in place or removed, and a write
# into a rule file itself (by its path: never into a temporary file).
# strace names a written file by its real path (/lib is often a link).
WRITTEN = tuple(str(Path(path).parent.resolve() / Path(path).name) for path in (LOCAL_RULES, CLASSIFICATION_RULES))
STEPS = (((), ("rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir")),
         (("-P", WRITTEN[0], "-P", WRITTEN[1]), ("write", "pwrite64", "ftruncate")))
OUT_OF_STEP = (f"{ZOLK_ADM}: unable to get DAC parameters: the udev rule files do not follow the saved switches "
               "(a change was interrupted): run 'zolk-adm commit'\n")


def admin(state: str) -> str:
    return f'dac : {{ state = "{state}"; force-deny = "disabled"; protect-critical-devices = "disabled"; }};\n'


# The keyboard is let through by an allow rule for its type, everything else
# on the bus is blocked. The upgraded metadata gives input devices a new type
# of their own, and the administrator's rules follow it: read with the
# classification of the other set, the keyboard would be blocked.
KEYPAD = 'type-keypad : { expressions = ( "SUBSYSTEM==\\"input\\"" ); priority = 4; buses = ( "usb" ); };\n'
BUS_BLOCK = stored_rule("usb", "block", ["bus==usb"])
OLD_RULES = stored_rule("keys", "allow", ["type==hid"]) + BUS_BLOCK
NEW_RULES = stored_rule("pads", "allow", ["type==keypad"]) + BUS_BLOCK
# Rules no device here matches: they make the local file long enough that
# writing it takes a while.
FILLER = "".join(stored_rule(f"f{n}", "allow", [f"serial==FILL{n:05}"]) for n in range(200))


# What udev decides for a device: whether a rule decided, which kind of rule,
# and what it did.
VERDICT = ("ZOLK_BLOCKED", "ZOLK_PROCESSED", "ZOLK_TARGET", "UDISKS_AUTO", "KMRL", "AUDIT", "ZOLK_OWNER", "ZOLK_MODE")


def verdict(run) -> tuple[str | None, ...]:
    """udev's verdict for the device, and the lines it refused."""
    assert run.status == 0, run.log
    return (*(run.properties.get(key) for key in VERDICT), *run.complaints())


def judge(zolk_bed, states) -> dict:
    """udev's verdicts on DEVICES for each distinct state of the rule files,
    judged in one run."""
    distinct = list(dict.fromkeys(states))
    runs = zolk_bed.udev_sets(distinct, *DEVICES)
    return {files: tuple(map(verdict, device_runs)) for files, device_runs in zip(distinct, runs)}


def upgrade(zolk_bed) -> None:
    """The new metadata and the rules written for it, not yet committed."""
    metadata = zolk_bed.path(METADATA)
    metadata.write_text(metadata.read_text() + KEYPAD)
    zolk_bed.write_devices(NEW_RULES)


def metadata_upgrade(zolk_bed):
    zolk_bed.write_admin(admin("enabled"))
    zolk_bed.write_devices(OLD_RULES)
    assert zolk_bed.run("commit") == ("", "", 0)
    upgrade(zolk_bed)
    return ("commit",)


def enabling(zolk_bed):
    zolk_bed.write_admin(admin("disabled"))
    zolk_bed.write_devices(OLD_RULES + FILLER)
    return ("state", "enable")


def disabling(zolk_bed):
    zolk_bed.write_admin(admin("enabled"))
    zolk_bed.write_devices(OLD_RULES)
    assert zolk_bed.run("commit") == ("", "", 0)
    # A rule file of the library's older interface for the keyboard, which
    # the switch removes.
    zolk_bed.path(PER_RULE_LOCAL).write_text('ENV{ID_SERIAL}=="*K1234*", ENV{ZOLK_PROCESSED}="1"\n')
    return ("state", "disable")


class Bed:
    """The scratch folders of a bed, put back as they were before each try."""

    def __init__(self, zolk_bed):
        self.zolk_bed = zolk_bed
        self.saved = zolk_bed.root / "saved"
        for name, folder in self.folders():
            shutil.copytree(folder, self.saved / name, symlinks=True)

    def folders(self):
        return [(Path(fixed).name + str(n), folder) for n, (fixed, folder) in enumerate(self.zolk_bed.mounts().items())]

    def restore(self) -> None:
        for name, folder in self.folders():
            shutil.rmtree(folder)
            shutil.copytree(self.saved / name, folder, symlinks=True)


def traced_steps(bed: Bed, args) -> list[tuple[tuple[str, ...], str, int]]:
    """The steps of the command: (strace's path filter, syscall, how often)."""
    zolk_bed = bed.zolk_bed
    steps = []
    for paths, calls in STEPS:
        bed.restore()
        log = zolk_bed.root / "strace.log"
        zolk_bed.run(*args, wrapper=("strace", "-f", "--seccomp-bpf", "-qq", "-o", str(log), *paths, "-e", "trace=" + ",".join(calls)),
                     env={"ASAN_OPTIONS": "detect_leaks=0"})
        counts: dict[str, int] = {}
        for line in log.read_text().splitlines():
            call = line.split(None, 1)[-1].split("(", 1)[0]
            if call in calls:
                counts[call] = counts.get(call, 0) + 1
        steps += [(paths, call, count) for call, count in counts.items()]
    return steps


@pytest.mark.parametrize("scenario", [metadata_upgrade, enabling, disabling])
def test_a_kill_at_any_step_leaves_the_old_or_the_new_verdict_and_running_again_finishes(zolk_bed, scenario):
    args = scenario(zolk_bed)
    before, old_show = zolk_bed.rule_files(), zolk_bed.run("state")
    bed = Bed(zolk_bed)
    assert zolk_bed.run(*args) == ("", "", 0)
    finished = zolk_bed.rule_files()

    killed_states = []
    for paths, call, count in traced_steps(bed, args):
        for n in range(1, count + 1):
            bed.restore()
            killed = zolk_bed.run(*args, wrapper=("strace", "-f", "-qq", "-o", "/dev/null", *paths,
                                                  "-e", f"trace={call}", "-e", f"inject={call}:signal=KILL:when={n}"),
                                  env={"ASAN_OPTIONS": "detect_leaks=0"})
            assert killed.status != 0, (call, n)
            files = zolk_bed.rule_files()
            # A show tells the state the rule files follow, or that they lag behind.
            killed_states.append(((call, n), files, zolk_bed.run("state")))
            again = zolk_bed.run(*args)
            assert (again.stdout, again.status) == ("", 0), (call, n, again)
            assert zolk_bed.rule_files() == finished, (call, n)
    assert killed_states
    assert zolk_bed.run("state").status in (0, 1)

    verdicts = judge(zolk_bed, [before, finished, *(files for _, files, _ in killed_states)])
    old, new = verdicts[before], verdicts[finished]
    # The disk blocked by one set at least, the keyboard by none.
    assert "1" in (old[0][0], new[0][0]) and old[1][0] is None and new[1][0] is None
    for step, files, shown in killed_states:
        seen = verdicts[files]
        assert all(v in (o, w) for v, o, w in zip(seen, old, new)), (step, seen, old, new)
        if seen != new:
            assert shown in (old_show, ("", OUT_OF_STEP, 8)), (step, shown)


def test_a_reader_beside_commits_sees_the_old_or_the_new_rule_set(zolk_bed):
    """Commits switch back and forth between the two sets of the metadata
    upgrade while a reader reads the rule folders the way udev does; every
    state the reader saw is then judged by udev."""
    zolk_bed.write_admin(admin("enabled"))
    sets = []
    for rules in (OLD_RULES, NEW_RULES):
        shutil.copyfile(DATA_DIR / "metadata.conf", zolk_bed.path(METADATA))
        if rules == NEW_RULES:
            upgrade(zolk_bed)
        zolk_bed.write_devices(rules + FILLER)
        sets.append((zolk_bed.path(METADATA).read_bytes(), zolk_bed.path(DEVICES_CFG).read_bytes()))
    assert zolk_bed.run("commit") == ("", "", 0)
    committed = [zolk_bed.rule_files()]

    seen: dict[tuple, int] = {}
    done = threading.Event()

    def reader():
        while not done.is_set():
            files = zolk_bed.rule_files()
            seen[files] = seen.get(files, 0) + 1

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        for n in range(4):
            metadata, devices = sets[n % 2]
            zolk_bed.path(METADATA).write_bytes(metadata)
            zolk_bed.path(DEVICES_CFG).write_bytes(devices)
            assert zolk_bed.run("commit") == ("", "", 0)
            if n == 0:
                committed.append(zolk_bed.rule_files())
    finally:
        done.set()
        thread.join()
    # Judge the states read most often first; a cut file gives a new state at
    # every length, so only so many of them.
    states = sorted(seen, key=seen.get, reverse=True)[:40]
    verdicts = judge(zolk_bed, [*committed, *states])
    expected = {verdicts[files] for files in committed}
    # The two sets let the keyboard through by different types, and block the disk.
    assert {(disk[0], keyboard[0]) for disk, keyboard in expected} == {("1", None)}
    wrong = [([(name, len(text)) for name, text in files], verdicts[files])
             for files in states if verdicts[files] not in expected]
    assert wrong == [], f"{len(seen)} states read, {sum(seen.values())} reads"
