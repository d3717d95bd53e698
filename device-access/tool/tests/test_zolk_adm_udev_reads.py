"""What a commit writes is what udev applies: every generated file is read
by the real udev (udevadm test on devices of a umockdev bed), and a rule
that would write a line udev reads otherwise is refused before anything is
written."""
import re

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    CLASSIFICATION_RULES,
    DATA_DIR,
    DEVICES_CFG,
    LOCAL_RULES,
    METADATA,
    RULES_CFG,
    UDEV_DISK,
    UDEV_KEYBOARD,
    UDEV_STICK,
    USB_HUB,
    ZOLK_ADM,
    bed_device,
    libconfig_string,
    stored_rule,
    write_bed,
    zolk_bed,
)
from tests.harness.udev import LONGEST_LINE, udev_assignment

ENABLED = 'dac : { state = "enabled"; protect-critical-devices = "disabled"; };\n'
PROTECTED = 'dac : { state = "enabled"; protect-critical-devices = "enabled"; };\n'
GENERATED = (LOCAL_RULES, CLASSIFICATION_RULES)
STICK_NODE = "/dev/bus/usb/001/002"


def error(text: str) -> str:
    return f"{ZOLK_ADM}: {text}\n"


def commit_error(text: str) -> str:
    return error(f"unable to apply DAC parameters: Rule generation failed: {text}")


def header(assignments: dict[str, dict[str, str]]) -> str:
    """Rules giving devices (by /sys path) properties before the committed
    files are read."""
    return "".join(
        f'DEVPATH=="{syspath.removeprefix("/sys")}", '
        + ", ".join(f"ENV{{{key}}}={udev_assignment(value)}" for key, value in properties.items()) + "\n"
        for syspath, properties in assignments.items())


def stick_bed(tmp_path, serial: str):
    """The stick alone, classified, with this short serial, for dev=."""
    properties = {"SUBSYSTEM": "usb", "ZOLK_BUS": "usb", "ZOLK_TYPE": "storage", "ID_SERIAL_SHORT": serial}
    return write_bed(tmp_path / "stick.umockdev",
                     bed_device(USB_HUB.removeprefix("/sys") + "/1-1", properties, STICK_NODE[5:], (189, 1)))


def plant_generated(zolk_bed) -> None:
    for fixed in GENERATED:
        zolk_bed.path(fixed).write_text("# committed before\n")


def blocked(run) -> bool:
    return run.properties.get("ZOLK_BLOCKED") == "1"


# A value ending in a backslash: udev reads the backslash and the closing
# quote as an escaped quote and drops the line.

SER = "SER\\"


@pytest.mark.parametrize("store, args, bed", [
    ("", ("rules", "add", "a", 'block,serial="SER\\\\"'), False),
    ("", ("rules", "add", "a", f"block,dev={STICK_NODE}"), True),
    (stored_rule("a", "block", ["serial==SER\\"]), ("rules", "modify", "a", "desc=x"), False),
    (stored_rule("a", "block", ['ENV{ID_SERIAL_SHORT}=="SER\\"']), ("-f", "rules", "convert"), False),
], ids=["typed", "dev", "modify", "convert"])
def test_a_value_ending_in_a_backslash_is_refused(zolk_bed, tmp_path, store, args, bed):
    zolk_bed.write_admin(ENABLED)
    zolk_bed.write_devices(store)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run(*args, bed=stick_bed(tmp_path, SER) if bed else None) == (
            "", error(f"invalid property value: serial={SER}"), 8)


@pytest.mark.parametrize("store, legacy, refusal", [
    (stored_rule("a", "block", ["serial==SER\\"]), "", "a: serial==SER\\"),
    (stored_rule("b", "block", ["type==storage"], ' access_rules = ( "leg" );'),
     'leg : { enabled = true; expressions = ( ' + libconfig_string('ENV{X}=="a\\\\"') + ' ); };\n',
     'b: ENV{X}=="a\\\\"'),
], ids=["saved", "legacy"])
def test_commit_refuses_a_value_udev_cannot_read_back(zolk_bed, store, legacy, refusal):
    zolk_bed.write_admin(ENABLED)
    zolk_bed.write_devices(store)
    zolk_bed.path(RULES_CFG).write_text(legacy)
    plant_generated(zolk_bed)
    with zolk_bed.keeps(*GENERATED):
        assert zolk_bed.run("commit") == ("", commit_error(f"value udev cannot read back: {refusal}"), 8)


# Commit writes a serial cut to its short form, the text between its last
# "_" and the first "-" after it: that form is what udev must read as one
# device's. Ending in a backslash it would fail every commit; empty, it would
# match every device.

@pytest.mark.parametrize("store, args, bed, serial", [
    ("", ("rules", "add", "a", 'allow,serial="X_SER\\\\-0:0"'), False, "X_SER\\-0:0"),
    (stored_rule("a", "allow", ["serial==X_SER\\-0:0"]), ("rules", "modify", "a", "desc=x"), False, "X_SER\\-0:0"),
    ("", ("rules", "add", "a", "allow,serial=Kestrel_-0:0"), False, "Kestrel_-0:0"),
    ("", ("rules", "add", "a", f"allow,dev={STICK_NODE}"), True, "Kestrel_-0:0"),
], ids=["backslash", "saved-backslash", "empty", "dev-empty"])
def test_a_serial_whose_short_form_udev_cannot_match_is_refused(zolk_bed, tmp_path, store, args, bed, serial):
    zolk_bed.write_admin(ENABLED)
    zolk_bed.write_devices(stored_rule("disks", "block", ["type==storage"]) + store)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run(*args, bed=stick_bed(tmp_path, serial) if bed else None) == (
            "", error(f"invalid property value: serial={serial}"), 8)


def test_a_backslash_inside_a_serial_is_matched_as_udev_reads_it(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    assert zolk_bed.run("rules", "add", "inner", 'block,serial="A\\\\B"') == ("inner\n", "", 0)
    assert zolk_bed.run("commit") == ("", "", 0)
    # The stick by its short serial, the disk by its full serial alone.
    stick, disk, keyboard = zolk_bed.udev(UDEV_STICK, UDEV_DISK, UDEV_KEYBOARD, header=header({
        UDEV_STICK: {"ID_SERIAL_SHORT": "A\\B"}, UDEV_DISK: {"ID_SERIAL": "Maker_A\\B-0:0"}}))
    assert [run.complaints() for run in (stick, disk, keyboard)] == [[], [], []]
    assert stick.properties.get("ZOLK_TARGET") == "device" and stick.properties.get("ZOLK_PROCESSED") == "1"
    assert blocked(disk) and disk.properties["ZOLK_TARGET"] == "device"
    assert "ZOLK_PROCESSED" not in keyboard.properties


# One line of 16 KiB or more: udev drops the whole file.

LONG = "x" * 17000
TOO_LONG = re.compile(re.escape(ZOLK_ADM) + r": line too long for udev: (\S+): (\d+) bytes, at most 16383\n")


@pytest.mark.parametrize("store, args, bed, rule", [
    ("", ("rules", "add", "long", f"block,serial={LONG}"), False, "long"),
    ("", ("rules", "add", "long", f"block,type=storage,desc={LONG}"), False, "long"),
    (stored_rule("long", "block", ["type==storage"]), ("rules", "modify", "long", f"desc={LONG}"), False, "long"),
    ("", ("rules", "add", "long", f"block,dev={STICK_NODE}"), True, "long"),
    (stored_rule("old", "block", [f'ENV{{ID_SERIAL_SHORT}}=="{LONG}"']), ("-f", "rules", "convert"), False, "old"),
], ids=["serial", "desc", "modify", "dev", "convert"])
def test_a_rule_that_would_write_a_line_udev_cannot_read_is_refused(zolk_bed, tmp_path, store, args, bed, rule):
    zolk_bed.write_admin(ENABLED)
    zolk_bed.write_devices(store)
    with zolk_bed.keeps(DEVICES_CFG):
        result = zolk_bed.run(*args, bed=stick_bed(tmp_path, LONG) if bed else None)
    assert (result.stdout, result.status) == ("", 8)
    refusal = TOO_LONG.fullmatch(result.stderr)
    assert refusal and refusal.group(1) == rule and int(refusal.group(2)) > LONGEST_LINE, result.stderr


def test_the_longest_line_udev_reads_is_kept(zolk_bed):
    """The comment line "# b (<description>)" at the limit and one byte over."""
    zolk_bed.write_admin(ENABLED)
    at_limit = "d" * (LONGEST_LINE - len("# b ()"))
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "add", "b", f"block,type=storage,desc={at_limit}d") == (
            "", error("line too long for udev: b: 16384 bytes, at most 16383"), 8)
    assert zolk_bed.run("rules", "add", "b", f"block,type=storage,desc={at_limit}") == ("b\n", "", 0)
    assert zolk_bed.run("commit") == ("", "", 0)
    assert max(len(line) for line in zolk_bed.path(LOCAL_RULES).read_bytes().splitlines()) == LONGEST_LINE
    [disk] = zolk_bed.udev(UDEV_DISK)
    assert disk.complaints() == []
    assert blocked(disk) and disk.properties["ZOLK_TARGET"] == "type"


def test_commit_refuses_a_store_that_would_write_a_line_udev_cannot_read(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    description = "d" * (LONGEST_LINE - len("# b ()") + 1)
    zolk_bed.write_devices(stored_rule("a", "block", ["type==storage"])
                           + stored_rule("b", "allow", ["serial==1"], f' description = "{description}";'))
    plant_generated(zolk_bed)
    with zolk_bed.keeps(*GENERATED):
        assert zolk_bed.run("commit") == (
            "", commit_error("line too long for udev: b: 16384 bytes, at most 16383"), 8)


def test_a_rule_by_settings_gives_the_device_its_label_audit_and_access(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    assert zolk_bed.run("rules", "add", "disks", "allow,type=storage,owner=daemon,group=daemon,mode=640,"
                        "audit=0x1f:0x400,kmrl=1:0:0x3:0x0!") == ("disks\n", "", 0)
    assert zolk_bed.run("commit") == ("", "", 0)
    disk, keyboard = zolk_bed.udev(UDEV_DISK, UDEV_KEYBOARD)
    assert disk.complaints() == [] and keyboard.complaints() == []
    assigned = {key: disk.properties.get(key) for key in (
        "ZOLK_TARGET", "KMRL", "AUDIT", "ZOLK_OWNER", "ZOLK_GROUP", "ZOLK_MODE", "ZOLK_PROCESSED")}
    assert assigned == {"ZOLK_TARGET": "type", "KMRL": "1:0:0x3:0x0!", "AUDIT": "o:0x1f:0x400",
                        "ZOLK_OWNER": "daemon", "ZOLK_GROUP": "daemon", "ZOLK_MODE": "640", "ZOLK_PROCESSED": "1"}
    assert "ZOLK_PROCESSED" not in keyboard.properties


@pytest.mark.parametrize("owner, group", [("host$", "grp$"), ("a.b@c-$", "daemon")])
def test_account_names_reach_udev_as_written(zolk_bed, owner, group):
    """udev substitutes "$" in assignments: the names arrive only as "$$"."""
    zolk_bed.add_accounts(users=[owner], groups=[group] if group != "daemon" else [])
    zolk_bed.write_admin(ENABLED)
    assert zolk_bed.run("rules", "add", "o0", f"allow,type=storage,owner={owner},group={group},mode=600") == (
        "o0\n", "", 0)
    assert zolk_bed.run("commit") == ("", "", 0)
    [disk] = zolk_bed.udev(UDEV_DISK)
    assert disk.complaints() == []
    assigned = {key: disk.properties.get(key) for key in ("ZOLK_OWNER", "ZOLK_GROUP", "ZOLK_MODE", "ZOLK_PROCESSED")}
    assert assigned == {"ZOLK_OWNER": owner, "ZOLK_GROUP": group, "ZOLK_MODE": "600", "ZOLK_PROCESSED": "1"}


# The other pieces commit writes, each judged by udev: the forced type test
# (with the metadata's closing ":" after the type list), a bus rule, a legacy
# rule's expressions merged into an old-format rule, and the audit lines.
CLOSING_COLON = 'dac : { footer = ( "ENV{ZOLK_TYPES}==\\"?*\\", ENV{ZOLK_TYPES}=\\"$env{ZOLK_TYPES}:\\"" );'
LEGACY_MODEL = 'leg : { enabled = true; expressions = ( "ENV{ID_MODEL_ID}==\\"3d4c\\"" ); };\n'


@pytest.mark.parametrize("switches, store, verdicts", [
    # The metadata's forced match of storage needs ID_FORCED_STORAGE.
    ('force-deny = "enabled";', stored_rule("disks", "block", ["type==storage"]),
     {"disk": ("type", "1"), "keyboard": (None, None)}),
    ('protect-critical-devices = "disabled";', stored_rule("usb", "block", ["bus==usb"]),
     {"disk": ("bus", "1"), "keyboard": ("bus", "1")}),
    ("", stored_rule("old", "allow", [], ' access_rules = ( "leg" );'),
     {"disk": ("device", None), "keyboard": (None, None)}),
], ids=["forced", "bus", "legacy"])
def test_each_kind_of_committed_line_decides_as_meant(zolk_bed, switches, store, verdicts):
    zolk_bed.path(METADATA).write_text(
        (DATA_DIR / "metadata.conf").read_text().replace("dac : {", CLOSING_COLON, 1))
    zolk_bed.write_admin(f'dac : {{ state = "enabled"; audit = "enabled"; {switches} }};\n')
    zolk_bed.write_devices(store)
    zolk_bed.path(RULES_CFG).write_text(LEGACY_MODEL)
    assert zolk_bed.run("commit") == ("", "", 0)
    disk, keyboard = zolk_bed.udev(UDEV_DISK, UDEV_KEYBOARD, header=header({UDEV_DISK: {"ID_FORCED_STORAGE": "1"}}))
    assert (disk.complaints(), keyboard.complaints()) == ([], [])
    assert {name: (run.properties.get("ZOLK_TARGET"), run.properties.get("ZOLK_BLOCKED"))
            for name, run in (("disk", disk), ("keyboard", keyboard))} == verdicts
    # The metadata's audit line runs for every classified device.
    assert disk.programs == keyboard.programs == ["/usr/sbin/zolk-audit-hook"]


# Critical devices: while the protection is on, no committed line blocks a
# device of a critical type, whatever the line matches on.

@pytest.mark.parametrize("expressions", [["serial==K1234"], ["vendor==2b3a"], ["model==7a01"], ["serial=="], []],
                         ids=["serial", "vendor", "model", "empty", "pieceless"])
def test_protection_keeps_critical_devices_out_of_every_block_line(zolk_bed, expressions):
    zolk_bed.write_admin(PROTECTED)
    zolk_bed.write_devices(stored_rule("wide", "block", expressions))
    assert zolk_bed.run("commit") == ("", "", 0)
    # The disk shares the keyboard's serial, vendor and model: the same lines
    # match it.
    same_maker = header({UDEV_DISK: {"ID_SERIAL": "Maker_USB_Disk_K1234-0:0", "ID_VENDOR_ID": "2b3a",
                                     "ID_MODEL_ID": "7a01"}})
    keyboard, hub, disk = zolk_bed.udev(UDEV_KEYBOARD, USB_HUB, UDEV_DISK, header=same_maker)
    assert [run.complaints() for run in (keyboard, hub, disk)] == [[], [], []]
    assert (keyboard.properties["ZOLK_TYPE"], hub.properties["ZOLK_TYPE"]) == ("hid", "hub")
    assert not blocked(keyboard) and "ZOLK_PROCESSED" not in keyboard.properties
    assert not blocked(hub) and "ZOLK_PROCESSED" not in hub.properties
    assert blocked(disk) and disk.properties["ZOLK_TARGET"] == "device"


def test_without_the_protection_a_block_line_blocks_critical_devices_too(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    assert zolk_bed.run("rules", "add", "wide", "block,serial=K1234") == ("wide\n", "", 0)
    assert zolk_bed.run("commit") == ("", "", 0)
    [keyboard] = zolk_bed.udev(UDEV_KEYBOARD)
    assert blocked(keyboard) and keyboard.complaints() == []


def test_metadata_descriptions_stay_in_their_comment_lines(zolk_bed):
    metadata = (DATA_DIR / "metadata.conf").read_text()
    metadata = metadata.replace('description = "USB bus";', 'description = "USB\\nENV{INJECTED_BUS}=\\"1\\"\\nbus";')
    metadata = metadata.replace('description = "Запоминающие', 'description = "Storage\\nENV{INJECTED_TYPE}=\\"1\\"\\n')
    zolk_bed.path(METADATA).write_text(metadata)
    zolk_bed.write_admin(ENABLED)
    assert zolk_bed.run("commit") == ("", "", 0)
    [disk] = zolk_bed.udev(UDEV_DISK)
    assert disk.complaints() == []
    assert disk.properties["ZOLK_TYPE"] == "storage"
    assert not {"INJECTED_BUS", "INJECTED_TYPE"} & set(disk.properties)
