"""A commit switches udev from one rule set to the next so that a read of
the rule folders gives each device the verdict of one whole set: at any
instant the set before or the set after, and for a reader held up between
the classification file and the local rules file over several commits the
set of the local rules file it read. Never a missing, cut or half-switched
set, and never a device that every set blocks let through.

Judged by udev itself (udevadm test on the devices of UDEV_DEVICES): the
keyboard (type hid) must never be blocked, the stick's disk (type storage)
is blocked by every rule set here. (Kills at each step of a change:
test_zolk_adm_rule_set_kills.py.)"""
from __future__ import annotations

import shutil
import threading

from rule_set_beds import BUS_BLOCK, FILLER, KEYPAD, NEW_RULES, OLD_RULES, VERDICT, admin, judge, upgrade, verdict
from zolk_adm_harness import (  # noqa: F401 (fixture)
    CLASSIFICATION_RULES,
    DATA_DIR,
    DEVICES_CFG,
    METADATA,
    UDEV_DISK,
    UDEV_KEYBOARD,
    stored_rule,
    zolk_bed,
)


# The most distinct states of the rule folders one test hands to udev.
JUDGED_STATES = 400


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
    # Every distinct state read is judged: the rare ones, read within the
    # short windows of a switch, are those that matter. Only past a bound
    # (a writer that cut files would give a state at every length) are the
    # rarest judged first, up to the bound.
    states = sorted(seen, key=seen.get)[:JUDGED_STATES]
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
