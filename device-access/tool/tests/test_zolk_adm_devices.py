"""devices: classified devices grouped by bus and type with their access
status, as a table or JSON, with -a (hidden devices) and -e (empty types)."""
import json
import os

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    DISK,
    METADATA,
    USB_DEVICES,
    USB_STICK,
    ZOLK_ADM,
    bed_device,
    write_bed,
    zolk_bed,
)

STORAGE_BLOCK = 'no_storage : { type = "block"; enabled = true; description = ""; expressions = ( "type==storage" ); };\n'
USB_BLOCK = 'no_usb : { type = "block"; enabled = true; description = ""; expressions = ( "bus==usb" ); };\n'
STICK_ALLOW = 'my_stick : { type = "allow"; enabled = true; description = ""; expressions = ( "serial==4C530001" ); };\n'
STORAGE_NAME = "Запоминающие устройства и накопители данных (storage)"


def row(first: str, status: str = "", inherited: str = "", identification: str = "") -> str:
    return f"{first:<60} {status:<13} {inherited:<9} {identification}\n"


HEADER = row("BUS/TYPE/DEVICE", "STATUS", "INHERITED", "IDENTIFICATION")
USB_ROW = row("USB bus (usb)", "allowed", "", "bus=usb")
HID_ROW = row("  hid (hid)", "allowed", "", "bus=usb,type=hid")
HUB_ROW = row("  hub (hub)", "allowed", "", "bus=usb,type=hub")
KEYBOARD_ROW = row("    Compact Keyboard K1 (Orlan Peripherals)", "allowed", "",
                   "vendor=2b3a,model=7a01,dev=/dev/input/event5")
STORAGE_ROW = row("  " + STORAGE_NAME, "blocked", "by rule", "bus=usb,type=storage")
STICK_ID = "serial=4C530001,vendor=1f2e,model=3d4c,dev=/dev/bus/usb/001/002"
DISK_ID = "serial=4C530001,dev=/dev/sdb"


def keyboard_only(zolk_bed, extra: dict | None = None):
    properties = {"SUBSYSTEM": "input", "ID_VENDOR_ID": "2b3a", "ID_MODEL_ID": "7a01", "ID_MODEL": "Compact Keyboard",
                  "ZOLK_TYPE": "hid", "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "true", **(extra or {})}
    return write_bed(zolk_bed.root / "keyboard.umockdev",
                     bed_device("/devices/platform/kbd/event7", properties, node="input/event7", number=(13, 71)))


@pytest.fixture
def storage_blocked(zolk_bed):
    zolk_bed.write_devices(STORAGE_BLOCK)
    return zolk_bed


def test_rows_by_bus_type_and_device(storage_blocked):
    shown = [USB_ROW, HID_ROW, KEYBOARD_ROW, STORAGE_ROW,
             row("    Flash Drive 16G (Kestrel Devices)", "blocked", "by type", STICK_ID),
             row("     ()", "blocked", "by type", DISK_ID)]
    assert storage_blocked.run("devices", bed=USB_DEVICES) == (HEADER + "".join(shown), "", 0)
    assert storage_blocked.run("-H", "devices", bed=USB_DEVICES) == ("".join(shown), "", 0)
    # The hidden hub and its type row appear with -a only.
    hub_rows = [HUB_ROW, row("     ()", "allowed", "", "")]
    everything = shown[:3] + hub_rows + shown[3:]
    assert storage_blocked.run("-a", "devices", bed=USB_DEVICES) == (HEADER + "".join(everything), "", 0)


def test_a_bus_rule_decides_for_its_types_and_devices_unless_a_device_rule_does(zolk_bed):
    zolk_bed.write_devices(USB_BLOCK)
    out = zolk_bed.run("-H", "devices", bed=USB_DEVICES).stdout.splitlines(keepends=True)
    assert out[0] == row("USB bus (usb)", "blocked", "by rule", "bus=usb")
    assert out[1] == row("  hid (hid)", "blocked", "by bus", "bus=usb,type=hid")
    assert out[4] == row("    Flash Drive 16G (Kestrel Devices)", "blocked", "by bus", STICK_ID)

    zolk_bed.write_devices(USB_BLOCK + STICK_ALLOW)
    out = zolk_bed.run("-H", "devices", bed=USB_DEVICES).stdout.splitlines(keepends=True)
    assert out[3] == row("  " + STORAGE_NAME, "blocked", "by bus", "bus=usb,type=storage")
    assert out[4] == row("    Flash Drive 16G (Kestrel Devices)", "allowed", "by rule", STICK_ID)
    assert out[2] == row("    Compact Keyboard K1 (Orlan Peripherals)", "blocked", "by bus",
                         "vendor=2b3a,model=7a01,dev=/dev/input/event5")


def test_empty_types_come_in_priority_order(storage_blocked):
    out = storage_blocked.run("-H", "-e", "devices", bed=USB_DEVICES).stdout
    assert out.splitlines(keepends=True)[:5] == [USB_ROW, HID_ROW, KEYBOARD_ROW, HUB_ROW, STORAGE_ROW]
    # hub and storage follow the last shown type as the bus closes.
    bed = keyboard_only(storage_blocked)
    keyboard = row("    Compact Keyboard (2b3a)", "allowed", "", "vendor=2b3a,model=7a01,dev=/dev/input/event7")
    assert storage_blocked.run("-H", "-e", "devices", bed=bed) == (
        USB_ROW + HID_ROW + keyboard + HUB_ROW + STORAGE_ROW, "", 0)
    assert storage_blocked.run("-H", "devices", bed=bed) == (USB_ROW + HID_ROW + keyboard, "", 0)


def test_json_document(storage_blocked):
    bed = keyboard_only(storage_blocked)
    status = '"allowed": true, "allowed_display": "allowed", "inherited": 0, "inherited_display": "", "inherited_rule": ""'
    blocked = ('"allowed": false, "allowed_display": "blocked", "inherited": 1, "inherited_display": "by rule", '
               '"inherited_rule": "no_storage"')
    keyboard = ('{ "name": "\\/sys\\/devices\\/platform\\/kbd\\/event7", "display_name": "Compact Keyboard (2b3a)", '
                f'{status}, "identification": "vendor=2b3a,model=7a01,dev=\\/dev\\/input\\/event7" }}')
    expected = (
        f'[ {{ "name": "usb", "display_name": "USB bus (usb)", {status}, "identification": "bus=usb", '
        '"critical": true, "blockable": false, "types": [ '
        f'{{ "name": "hid", "display_name": "hid (hid)", {status}, "identification": "bus=usb,type=hid", '
        f'"critical": true, "blockable": false, "devices": [ {keyboard} ] }}, '
        f'{{ "name": "hub", "display_name": "hub (hub)", {status}, "identification": "bus=usb,type=hub", '
        '"critical": true, "blockable": false, "devices": [ ] }, '
        f'{{ "name": "storage", "display_name": "{STORAGE_NAME}", {blocked}, '
        '"identification": "bus=usb,type=storage", "critical": false, "blockable": true, "devices": [ ] } ] } ]\n')
    assert storage_blocked.run("-J", "-e", "devices", bed=bed) == (expected, "", 0)

    compact = storage_blocked.run("-J", "devices", bed=USB_DEVICES).stdout
    pretty = storage_blocked.run("-V", "-J", "devices", bed=USB_DEVICES).stdout
    assert compact.count("\n") == 1 and pretty.count("\n") > 50
    assert json.loads(pretty) == json.loads(compact)
    [usb] = json.loads(compact)
    assert [t["name"] for t in usb["types"]] == ["hid", "storage"]
    stick, disk = usb["types"][1]["devices"]
    assert stick == {"name": USB_STICK, "display_name": "Flash Drive 16G (Kestrel Devices)", "allowed": False,
                     "allowed_display": "blocked", "inherited": 2, "inherited_display": "by type",
                     "inherited_rule": "no_storage", "identification": STICK_ID}
    assert list(stick) == list(disk) and disk["name"] == DISK


@pytest.mark.parametrize("force_deny, status", [("disabled", ("allowed", "")), ("enabled", ("blocked", "by type"))])
def test_force_deny_blocks_a_device_with_a_blocked_second_type(storage_blocked, force_deny, status):
    storage_blocked.write_admin(f'dac : {{ state = "enabled"; force-deny = "{force_deny}"; }};')
    bed = keyboard_only(storage_blocked, {"ZOLK_TYPES": ":hid::storage:"})
    out = storage_blocked.run("-H", "devices", bed=bed).stdout.splitlines(keepends=True)
    assert out[2] == row("    Compact Keyboard (2b3a)", *status, "vendor=2b3a,model=7a01,dev=/dev/input/event7")


def test_long_display_names_are_cut_to_the_column(zolk_bed):
    name = "M" * 64 + " (Ven)"
    assert len(name) == 70
    bed = write_bed(zolk_bed.root / "long.umockdev", bed_device(
        "/devices/platform/long", {"SUBSYSTEM": "platform", "ID_MODEL": "M" * 64, "ID_VENDOR": "Ven", "ZOLK_TYPE": "hid",
                                   "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "1"}))
    out = zolk_bed.run("-H", "devices", bed=bed).stdout.splitlines(keepends=True)
    assert out[2] == ("    " + name)[:59] + "~ " + f"{'allowed':<13} {'':<9} \n"


def test_control_bytes_of_device_properties_are_shown_escaped(zolk_bed):
    """Device properties in the tables (devices and devices tree) show control
    bytes as \\xNN; JSON keeps their bytes."""
    bed = keyboard_only(zolk_bed, {"ID_VENDOR_ID": "\x1b[2J", "ID_MODEL": "Key\x07board\x7f"})
    name, identification = "Key\\x07board\\x7f (\\x1b[2J)", "vendor=\\x1b[2J,model=7a01,dev=/dev/input/event7"
    assert zolk_bed.run("-H", "devices", bed=bed) == (
        USB_ROW + HID_ROW + row("    " + name, "allowed", "", identification), "", 0)
    tree = zolk_bed.run("-H", "devices", "tree", bed=bed)
    assert tree.status == 0 and name in tree.stdout
    assert not set("\x1b\x07\x7f") & set(tree.stdout)
    [usb] = json.loads(zolk_bed.run("-J", "devices", bed=bed).stdout)
    [keyboard] = usb["types"][0]["devices"]
    assert (keyboard["display_name"], keyboard["identification"]) == (
        "Key\x07board\x7f (\x1b[2J)", "vendor=\x1b[2J,model=7a01,dev=/dev/input/event7")


def test_metadata_failures(zolk_bed):
    hidden_camera = write_bed(zolk_bed.root / "camera.umockdev", bed_device(
        "/devices/platform/cam", {"SUBSYSTEM": "platform", "ZOLK_TYPE": "camera", "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "false"}))
    error = f"{ZOLK_ADM}: unable to show devices: no metadata for type: camera\n"
    assert zolk_bed.run("devices", bed=hidden_camera) == (HEADER, error, 8)
    assert zolk_bed.run("-J", "devices", bed=hidden_camera) == ("", error, 8)

    zolk_bed.path(METADATA).unlink()
    error = f"{ZOLK_ADM}: unable to show devices: Can't read from file /usr/lib/torvik/ZOLK/metadata.conf\n"
    assert zolk_bed.run("devices", bed=USB_DEVICES) == ("", error, 8)
    assert zolk_bed.run("-J", "devices", bed=USB_DEVICES) == ("", error, 8)


@pytest.mark.parametrize("args, stdout", [
    (("devices",), HEADER), (("-H", "devices"), ""), (("-e", "devices"), HEADER),
    (("-J", "devices"), "[ ]\n"), (("-J", "-e", "devices"), "[ ]\n"),
])
def test_no_classified_devices(zolk_bed, args, stdout):
    # The machine's own sysfs without a udev database: nothing is classified.
    wrapper = zolk_bed.root / "without-udev-database"
    wrapper.write_text('#!/bin/sh\nif [ -d /run/udev ]; then mount -t tmpfs zolk-udev /run/udev; fi\n'
                       f'exec {os.path.abspath(ZOLK_ADM)} "$@"\n')
    wrapper.chmod(0o755)
    zolk_bed.write_devices(STORAGE_BLOCK)
    assert zolk_bed.run(*args, program=wrapper) == (stdout, "", 0)
