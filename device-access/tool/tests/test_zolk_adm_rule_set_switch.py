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


# Input devices get a type of their own and block disks another: read with
# the classification of the other metadata, the keyboard would be blocked by
# the bus rule, the disk let through by the type rules.
MEDIA = ('type-media : { expressions = ( "SUBSYSTEM==\\"block\\", ENV{DEVTYPE}==\\"disk\\"" ); priority = 100; '
         'buses = ( "usb", "pci" ); };\n')
# A type no device here has: the classification changes, no verdict does.
TABLET = 'type-tablet : { expressions = ( "SUBSYSTEM==\\"tablet\\"" ); priority = 7; buses = ( "usb" ); };\n'
HUB = "/sys/devices/pci0000:00/0000:00:14.0/usb1"
ALLOW_HUBS = stored_rule("hubs", "allow", ["type==hub"])
FIRST_RULES = stored_rule("keys", "allow", ["type==hid"]) + stored_rule("disks", "block", ["type==storage"]) + ALLOW_HUBS
UPGRADED_RULES = (stored_rule("pads", "allow", ["type==keypad"]) + stored_rule("media", "block", ["type==media"])
                  + ALLOW_HUBS + BUS_BLOCK)
ONE_MORE = stored_rule("more", "allow", ["serial==MORE1"])
# (metadata additions, rules) of each commit in turn: a commit that changes
# the classification, one that changes only the rules, and so on.
COMMITS = (("", FIRST_RULES), (KEYPAD + MEDIA, UPGRADED_RULES), (KEYPAD + MEDIA, UPGRADED_RULES + ONE_MORE),
           (KEYPAD + MEDIA + TABLET, UPGRADED_RULES + ONE_MORE), ("", FIRST_RULES), ("", FIRST_RULES + ONE_MORE))


def test_a_reader_across_several_commits_gets_the_verdict_of_one_of_their_sets(zolk_bed):
    """udev reads the classification file, then the local rules file; a
    reader held up in between may read them across any number of commits.
    Every classification file with every later local rules file gives each
    device the verdict of one of the sets committed in between: the disk
    stays blocked, the keyboard and the hub stay allowed."""
    zolk_bed.write_admin(admin("enabled"))
    metadata = zolk_bed.path(METADATA)
    base = metadata.read_text()
    states = []
    for added, rules in COMMITS:
        metadata.write_text(base + added)
        zolk_bed.write_devices(rules)
        assert zolk_bed.run("commit") == ("", "", 0)
        states.append(dict(zolk_bed.rule_files()))

    def read_across(first: int, last: int) -> tuple:
        files = dict(states[last])
        files.pop(CLASSIFICATION_RULES, None)
        if CLASSIFICATION_RULES in states[first]:
            files[CLASSIFICATION_RULES] = states[first][CLASSIFICATION_RULES]
        return tuple(sorted(files.items()))

    reads = {(first, last): read_across(first, last)
             for first in range(len(states)) for last in range(first, len(states))}
    runs = zolk_bed.udev_sets(list(dict.fromkeys(reads.values())), UDEV_DISK, UDEV_KEYBOARD, HUB)
    verdicts = dict(zip(dict.fromkeys(reads.values()), (tuple(map(verdict, r)) for r in runs)))
    committed = [verdicts[reads[n, n]] for n in range(len(states))]
    assert {(disk[0], keyboard[0], hub[0]) for disk, keyboard, hub in committed} == {("1", None, None)}
    # udev refused no line of any file it read.
    assert {len(device) for read in verdicts.values() for device in read} == {len(VERDICT)}
    # Each wrong read: the commits it spans and, for the disk, the keyboard
    # and the hub, what blocked it ("type", "bus") or None.
    wrong = [(first, last, tuple(device[2] if device[0] == "1" else None for device in verdicts[files]))
             for (first, last), files in reads.items() if verdicts[files] not in committed[first:last + 1]]
    assert wrong == [], str(wrong)


# The classification's own first and last lines, as a system's metadata has
# them: the types are listed between colons (force-deny matches one of them).
HEADER_FOOTER = ('  header = ( "ENV{ZOLK_TYPES}=\\"\\"" );\n'
                 '  footer = ( "ENV{ZOLK_TYPES}==\\"?*\\", ENV{ZOLK_TYPES}=\\"$env{ZOLK_TYPES}:\\"" );\n')

# Every kind of device of the bed: a disk (storage, serial), the keyboard
# (hid, serial), the hub (hub, no serial), the stick itself (no type,
# serial) and the keyboard's own usb device (no type, no serial).
EVERY_KIND = (UDEV_DISK, UDEV_KEYBOARD, HUB, HUB + "/1-1", HUB + "/1-2")


def test_a_local_rules_file_read_after_another_sets_classification_judges_by_its_own_set(zolk_bed):
    """With every switch that changes the generated rules on and off, a
    device of each kind read with the classification file of the other set,
    or with none, gets exactly the verdict of the local rules file's own set."""
    metadata = zolk_bed.path(METADATA)
    base = metadata.read_text().replace("dac : {", "dac : {\n" + HEADER_FOOTER, 1)
    reads, whole, disk_blocked = [], [], []
    for protect in ("enabled", "disabled"):
        for force_deny in ("enabled", "disabled"):
            zolk_bed.write_admin(f'dac : {{ state = "enabled"; force-deny = "{force_deny}"; '
                                 f'protect-critical-devices = "{protect}"; audit = "enabled"; }};\n')
            sets = []
            for added, rules in (COMMITS[0], COMMITS[1]):
                metadata.write_text(base + added)
                zolk_bed.write_devices(rules)
                assert zolk_bed.run("commit") == ("", "", 0)
                sets.append(dict(zolk_bed.rule_files()))
            for own, other in ((sets[0], sets[1]), (sets[1], sets[0])):
                whole.append(tuple(sorted(own.items())))
                # Under force-deny the first set's storage type takes only
                # disks that carry the forced mark, which this one lacks.
                disk_blocked.append(None if force_deny == "enabled" and own is sets[0] else "1")
                without = {name: text for name, text in own.items() if name != CLASSIFICATION_RULES}
                reads += [(len(whole) - 1, tuple(sorted({**without, CLASSIFICATION_RULES: other[CLASSIFICATION_RULES]}.items()))),
                          (len(whole) - 1, tuple(sorted(without.items())))]
    runs = zolk_bed.udev_sets([*whole, *(files for _, files in reads)], *EVERY_KIND)
    verdicts = [tuple(map(verdict, device_runs)) for device_runs in runs]
    # udev refused no line; the keyboard and the hub are let through.
    assert {len(device) for read in verdicts for device in read} == {len(VERDICT)}
    assert {(read[1][0], read[2][0]) for read in verdicts[:len(whole)]} == {(None, None)}
    assert [read[0][0] for read in verdicts[:len(whole)]] == disk_blocked
    wrong = [n for n, (own, _) in enumerate(reads) if verdicts[len(whole) + n] != verdicts[own]]
    assert wrong == []
