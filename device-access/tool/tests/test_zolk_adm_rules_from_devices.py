"""A rule made from a device file (dev=) matches that device alone, as udev
judges it. The device chooses its serial, the administrator only names its
node: commit writes a serial cut to its short form (the text between its
last "_" and the first "-" after it), so a device whose short serial that
cut would change is refused, and so is a device without a short serial
whose full serial the cut may end inside the serial (anywhere but at the
dash before the instance number). udev then matches a device by its own
serial: its short serial, or without one the short form of its full
serial, never a serial that merely holds the rule's."""
import random
import re
from typing import NamedTuple

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    DEVICES_CFG,
    USB_HUB,
    ZOLK_ADM,
    bed_device,
    stored_rule,
    write_bed,
    zolk_bed,
)

# Storage is blocked unless a device rule decides first.
PROTECTED = 'dac : { state = "enabled"; protect-critical-devices = "enabled"; };\n'
DISKS_BLOCKED = 'disks : { type = "block"; enabled = true; expressions = ( "type==storage" ); };\n'
CLASSIFIED = {"SUBSYSTEM": "usb", "ZOLK_BUS": "usb", "ZOLK_TYPE": "storage"}
# A stick that no rule of these tests names.
KESTREL = "Kestrel_Flash_Drive_4C530001-0:0"


class Serials(NamedTuple):
    """What udev gives a device: ID_SERIAL_SHORT and ID_SERIAL."""

    short: str = ""
    full: str = ""


def short_form(serial: str) -> str:
    underscore = serial.rfind("_")
    if underscore < 0 or underscore + 1 == len(serial):
        return serial
    dash = serial.find("-", underscore + 1)
    return serial if dash < 0 else serial[underscore + 1:dash]


def own_serial(device: Serials) -> str:
    """The serial the tool's views judge a device by."""
    return device.short or short_form(device.full)


def error(text: str) -> str:
    return f"{ZOLK_ADM}: {text}\n"


# The cut would commit a part of the device's serial, one that other
# devices' serials hold as well.
REFUSED = [
    Serials("Z_0-", "Maker_Disk_Z_0-"),
    Serials("Q_K-x", "Maker_Disk_Q_K-x"),
    Serials("evil_4-1", "Maker_Disk_evil_4-1"),
    Serials("SN_4C53-01", "Maker_Disk_SN_4C53-01"),
    Serials("AB_7-C", "Maker_Disk_AB_7-C"),
    Serials("", "Maker_Disk_Z_0--0:0"),
    Serials("", "Maker_Disk_Q_K-x-0:0"),
    Serials("", "Maker_Disk_4C53-01-0:0"),
    Serials("", "WDC_WD10EZEX_WD-WCC6Y0"),
]
# Serials the cut leaves whole, or a full serial cut where its instance
# number begins.
ACCEPTED = [
    Serials("0", "Maker_Disk_0"),
    Serials("K", "Maker_Disk_K"),
    Serials("Z_0", "Maker_Disk_Z_0"),
    Serials("A-B", "Maker_Disk_A-B"),
    Serials("x_", "Maker_Disk_x_"),
    Serials("", "Maker_Disk_4C53-0:0"),
    Serials("", "Maker_Pen_7"),
]
SEED = 5401


def seeded_devices(count: int) -> list[Serials]:
    pick = random.Random(SEED)
    devices = []
    for _ in range(count):
        serial = "".join(pick.choice("Z0K4x_-") for _ in range(pick.randint(1, 6)))
        devices.append(Serials(serial, f"Maker_Disk_{serial}") if pick.random() < 0.5
                       else Serials("", f"Maker_Disk_{serial}-0:0"))
    return devices


def decoys(devices: list[Serials]) -> list[Serials]:
    """Sticks whose serials share a part or a character with the devices'."""
    parts = {KESTREL.split("_")[-1].split("-")[0]}
    for device in devices:
        for text in device:
            pieces = [p for p in re.split(r"[_:-]", text) if p]
            parts.update(pieces)
            parts.update(c for p in pieces for c in p)
    sticks = []
    for part in sorted(parts):
        sticks += [Serials(part, f"Kestrel_Flash_Drive_{part}"), Serials("", f"Kestrel_Flash_Drive_{part}-0:0")]
    return sticks


def devices_bed(path, devices: list[Serials]):
    """One classified usb device per entry, node /dev/bus/usb/001/<n>."""
    entries, syspaths, nodes = [], [], []
    for n, device in enumerate(devices, start=1):
        devpath = USB_HUB.removeprefix("/sys") + f"/1-{n}"
        properties = dict(CLASSIFIED)
        if device.short:
            properties["ID_SERIAL_SHORT"] = device.short
        if device.full:
            properties["ID_SERIAL"] = device.full
        entries.append(bed_device(devpath, properties, f"bus/usb/001/{n:03d}", (189, n)))
        syspaths.append("/sys" + devpath)
        nodes.append(f"/dev/bus/usb/001/{n:03d}")
    return write_bed(path, *entries), syspaths, nodes


def refusal(device: Serials) -> str:
    return error(f"invalid property value: serial={device.short or device.full}")


def test_rules_made_from_devices_match_those_devices_alone(zolk_bed, tmp_path):
    zolk_bed.write_admin(PROTECTED)
    zolk_bed.write_devices(DISKS_BLOCKED)
    hostile = list(dict.fromkeys(REFUSED + ACCEPTED + seeded_devices(16)))
    devices = hostile + [d for d in decoys(hostile) if d not in hostile]
    bed, syspaths, nodes = devices_bed(tmp_path / "devices.umockdev", devices)

    actions = {}  # own serial -> the action of the rule made for it
    for n, device in enumerate(hostile):
        action = ("allow", "block")[n % 2]
        result = zolk_bed.run("rules", "add", f"r{n}", f"{action},dev={nodes[n]}", bed=bed)
        if device in REFUSED:
            assert result == ("", refusal(device), 8), device
        elif device in ACCEPTED:
            assert result == (f"r{n}\n", "", 0), device
        if result.status == 0:
            actions[own_serial(device)] = action
        else:
            assert result.stdout == "" and result.status == 8, (device, result)
    seeded = hostile[len(REFUSED) + len(ACCEPTED):]
    assert {own_serial(d) in actions for d in seeded} == {True, False}, "the seed made no refused or no accepted one"

    assert zolk_bed.run("commit") == ("", "", 0)
    runs = zolk_bed.udev(*syspaths, bed=bed)
    assert [run.complaints() for run in runs] == [[]] * len(devices)
    verdicts = {device: (run.properties.get("ZOLK_TARGET"), run.properties.get("ZOLK_BLOCKED"))
                for device, run in zip(devices, runs)}
    # A device whose own serial a rule names is decided by that rule; every
    # other stick falls through to the storage block.
    expected = {device: ("device", "1" if actions[own_serial(device)] == "block" else None)
                if own_serial(device) in actions else ("type", "1") for device in devices}
    assert {d: v for d, v in verdicts.items() if v != expected[d]} == {}


@pytest.mark.parametrize("device", REFUSED[:2] + REFUSED[5:6], ids=lambda d: d.short or d.full)
@pytest.mark.parametrize("action", ["allow", "block"])
def test_a_refused_device_leaves_the_rules_as_they_were(zolk_bed, tmp_path, device, action):
    zolk_bed.write_admin(PROTECTED)
    zolk_bed.write_devices(DISKS_BLOCKED)
    bed, _, [node] = devices_bed(tmp_path / "device.umockdev", [device])
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "add", f"{action},dev={node}", bed=bed) == ("", refusal(device), 8)


# A device without a serial is named by its vendor and model ids together:
# the one it gives alone would name every device of its maker, or every
# device of any maker with that model id.
PARTIAL_IDS = [
    ({"ID_VENDOR_ID": "1f2e"}, "model="),
    ({"ID_VENDOR_ID": "1f2e", "ID_MODEL_ID": ""}, "model="),
    ({"ID_MODEL_ID": "3d4c"}, "vendor="),
]
# Sticks that share the vendor or the model id, one with a serial.
SHARING_IDS = [
    {"ID_VENDOR_ID": "1f2e", "ID_MODEL_ID": "3d4c", "ID_SERIAL_SHORT": "4C530001", "ID_SERIAL": KESTREL},
    {"ID_VENDOR_ID": "1f2e", "ID_MODEL_ID": "0001"},
    {"ID_VENDOR_ID": "9e8d", "ID_MODEL_ID": "3d4c"},
]


@pytest.mark.parametrize("ids, missing", PARTIAL_IDS, ids=["vendor", "vendor-empty-model", "model"])
@pytest.mark.parametrize("action", ["allow", "block"])
def test_a_device_without_serial_needs_both_ids(zolk_bed, tmp_path, ids, missing, action):
    zolk_bed.write_admin(PROTECTED)
    zolk_bed.write_devices(DISKS_BLOCKED)
    entries, syspaths = [], []
    for n, properties in enumerate([ids] + SHARING_IDS, start=1):
        devpath = USB_HUB.removeprefix("/sys") + f"/1-{n}"
        entries.append(bed_device(devpath, {**CLASSIFIED, **properties}, f"bus/usb/001/{n:03d}", (189, n)))
        syspaths.append("/sys" + devpath)
    bed = write_bed(tmp_path / "devices.umockdev", *entries)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "add", f"{action},dev=/dev/bus/usb/001/001", bed=bed) == (
            "", error(f"invalid property value: {missing}"), 8)
    assert zolk_bed.run("commit") == ("", "", 0)
    runs = zolk_bed.udev(*syspaths, bed=bed)
    assert [run.complaints() for run in runs] == [[]] * len(syspaths)
    assert [(run.properties.get("ZOLK_TARGET"), run.properties.get("ZOLK_BLOCKED")) for run in runs] == [
        ("type", "1")] * len(syspaths)


# Short serials of saved rules in their udev form: one that the cut would
# change names that device alone only as written.
SAVED_SHORT_SERIALS = ["Z_0-", "Q_K-x", "SN_4C53-01", "A-B", "K0"]


@pytest.mark.parametrize("convert", [False, True], ids=["saved", "converted"])
def test_a_saved_short_serial_matches_its_device_alone(zolk_bed, tmp_path, convert):
    zolk_bed.write_admin(PROTECTED)
    zolk_bed.write_devices(DISKS_BLOCKED + "".join(
        stored_rule(f"old{n}", ("allow", "block")[n % 2], [f'ENV{{ID_SERIAL_SHORT}}=="{serial}"'])
        for n, serial in enumerate(SAVED_SHORT_SERIALS)))
    if convert:
        assert zolk_bed.run("-f", "rules", "convert").status == 0
    named = [Serials(serial, f"Maker_Disk_{serial}") for serial in SAVED_SHORT_SERIALS]
    devices = named + [d for d in decoys(named) if d not in named]
    bed, syspaths, _ = devices_bed(tmp_path / "devices.umockdev", devices)
    assert zolk_bed.run("commit") == ("", "", 0)
    runs = zolk_bed.udev(*syspaths, bed=bed)
    assert [run.complaints() for run in runs] == [[]] * len(devices)
    actions = {serial: ("allow", "block")[n % 2] for n, serial in enumerate(SAVED_SHORT_SERIALS)}
    expected = {d: ("device", "1" if actions[own_serial(d)] == "block" else None) if own_serial(d) in actions
                else ("type", "1") for d in devices}
    verdicts = {d: (run.properties.get("ZOLK_TARGET"), run.properties.get("ZOLK_BLOCKED")) for d, run in zip(devices, runs)}
    assert {d: v for d, v in verdicts.items() if v != expected[d]} == {}
