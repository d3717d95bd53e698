"""What rules add saves is what every later command reads back, and is one
device's identity: a value the library could not parse again, one that
udev would read otherwise, or one that udev would take as a pattern, is
refused before anything is written. What is kept, udev matches exactly."""
import json
import random

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    DEVICES_CFG,
    USB_DEVICES,
    ZOLK_ADM,
    bed_device,
    write_bed,
    zolk_bed,
)
from tests.harness.udev import udev_assignment

ENABLED = 'dac : { state = "enabled"; };\n'
PROTECTED = 'dac : { state = "enabled"; protect-critical-devices = "enabled"; };\n'
STICK = "/devices/pci0000:00/0000:00:14.0/usb1/1-1"
STICK_NODE = "/dev/bus/usb/001/002"
CLASSIFIED = {"SUBSYSTEM": "usb", "ZOLK_BUS": "usb", "ZOLK_TYPE": "storage"}

# Pieces of typed serials. Kept: plain text, blanks, single quotes and
# backslashes (but at the end), the argument grammar's own marks, UTF-8 and
# bytes that are no UTF-8 (surrogate escapes reach argv as bytes). Refused:
# control characters and escape sequences, double quotes, udev's pattern
# characters, a backslash at the end. Line breaks are left out: the argument
# grammar refuses them first.
KEPT = ["a", "Z9", "-", " ", "  ", "'", "\\", "\\n", ",", "=", "==", "{}", "$", "é", "\udcff", "\udcc3(", "\udc80"]
REFUSED = ["\t", "\v", "\f", "\x01", "\x1b[31m", "\x7f", '"', "*", "?", "[", "]", "|"]
SEED = 3701
COUNT = 40


def hostile_serials() -> list[str]:
    pick = random.Random(SEED)
    serials = ["".join(pick.choice(REFUSED if pick.random() < 0.15 else KEPT) for _ in range(pick.randint(1, 5)))
               for _ in range(COUNT)]
    return list(dict.fromkeys(serials))


def refused(value: str) -> bool:
    """Control characters and quotes do not parse back; udev reads a
    backslash before the closing quote as an escaped quote; pattern
    characters match more than one device."""
    return any(ord(c) < 0x20 or c in '\x7f"*?[]|' for c in value) or value.endswith("\\")


def quoted_argument(value: str) -> str:
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def stored(value: str) -> str:
    """The expression as a listing shows it: a value with blanks stays quoted."""
    return f'serial=="{value}"' if any(c in " \t\v\f" for c in value) else f"serial=={value}"


def listed_expressions(zolk_bed) -> dict[str, list[str]]:
    listing = zolk_bed.run("-J", "rules")
    assert listing.status == 0, listing.stderr
    return {rule["name"]: rule["expressions"] for rule in json.loads(listing.stdout)}


def json_shown(text: str) -> str:
    """How -J shows a text: a byte that is no UTF-8 as \\xNN."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def terminal_shown(text: str) -> str:
    """How an error shows a text: a byte that is no UTF-8 and a control
    character (C0, DEL, C1) as \\xNN, each byte of it."""
    shown = json_shown(text)
    return "".join("".join(f"\\x{byte:02x}" for byte in ch.encode()) if ord(ch) < 0x20 or 0x7f <= ord(ch) <= 0x9f
                   else ch for ch in shown)


def error(text: str) -> str:
    return f"{ZOLK_ADM}: {text}\n"


def serial_devices(zolk_bed, serials: list[str]):
    """A bed of one bare device per serial and their /sys paths."""
    paths = [f"/devices/virtual/misc/serial{i}" for i in range(len(serials))]
    bed = write_bed(zolk_bed.root / "serials.umockdev", *(f"P: {path}\nE: SUBSYSTEM=misc\n" for path in paths))
    return bed, ["/sys" + path for path in paths]


def serial_header(serials: list[str]) -> str:
    """Gives each device of `serial_devices` its short serial; beds hold
    UTF-8 text only, udev's escaped values any bytes."""
    return "".join(f'DEVPATH=="/devices/virtual/misc/serial{i}", ENV{{ID_SERIAL_SHORT}}={udev_assignment(serial)}\n'
                   for i, serial in enumerate(serials))


def test_seeded_serials_read_back_or_are_refused(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    serials = hostile_serials()
    assert any(refused(s) for s in serials) and any(not refused(s) for s in serials)
    saved = {}
    for i, serial in enumerate(serials):
        name = f"r{i}"
        if refused(serial):
            with zolk_bed.keeps(DEVICES_CFG):
                assert zolk_bed.run("rules", "add", name, f"allow,serial={quoted_argument(serial)}") == (
                    "", error(f"invalid property value: serial={terminal_shown(serial)}"), 8), repr(serial)
        else:
            assert zolk_bed.run("rules", "add", name, f"allow,serial={quoted_argument(serial)}") == (
                f"{name}\n", "", 0), repr(serial)
            saved[name] = serial

    assert listed_expressions(zolk_bed) == {name: [json_shown(stored(serial))] for name, serial in saved.items()}
    assert zolk_bed.run("rules").status == 0
    assert zolk_bed.run("devices", bed=USB_DEVICES).status == 0
    assert zolk_bed.run("commit") == ("", "", 0)
    # udev matches a device with each saved short serial, and nothing else.
    serials = [*saved.values(), "unsaved"]
    bed, devices = serial_devices(zolk_bed, serials)
    runs = zolk_bed.udev(*devices, bed=bed, header=serial_header(serials))
    assert [run.complaints() for run in runs] == [[]] * len(serials)
    assert [run.properties.get("ZOLK_TARGET") for run in runs] == ["device"] * len(saved) + [None]

    for name, serial in saved.items():
        assert zolk_bed.run("rules", "modify", name, "block,desc=changed") == (f"{name}\n", "", 0), repr(serial)
        assert zolk_bed.run("rules", "delete", f"block,serial={quoted_argument(serial)}") == (
            f"{name}\n", "", 0), repr(serial)
    assert zolk_bed.run("-H", "rules") == ("", "", 0)


def stick_bed(tmp_path, properties: dict[str, str]):
    """A bed with one classified stick (umockdev reads beds as UTF-8 text: bytes
    that are no UTF-8 come only through typed values)."""
    return write_bed(tmp_path / "stick.umockdev",
                     bed_device(STICK, {**CLASSIFIED, **properties}, STICK_NODE.removeprefix("/dev/"), (189, 1)))


@pytest.mark.parametrize("properties, outcome", [
    ({"ID_SERIAL_SHORT": "a\tb"}, "invalid property value: serial=a\tb"),
    ({"ID_SERIAL_SHORT": "a\x01b"}, "invalid property value: serial=a\x01b"),
    ({"ID_SERIAL_SHORT": "\x1b[0m"}, "invalid property value: serial=\x1b[0m"),
    ({"ID_SERIAL_SHORT": "*"}, "invalid property value: serial=*"),
    ({"ID_SERIAL_SHORT": "a|b"}, "invalid property value: serial=a|b"),
    # An empty short serial made of the full serial would match every serial;
    # the refusal names the serial the device gives.
    ({"ID_SERIAL": "Kestrel_-0:0"}, "invalid property value: serial=Kestrel_-0:0"),
    ({"ID_VENDOR_ID": "1f?e", "ID_MODEL_ID": "3d4c"}, "invalid property value: vendor=1f?e"),
    ({"ID_VENDOR_ID": "1f2e", "ID_MODEL_ID": "[3]"}, "invalid property value: model=[3]"),
    ({"ID_SERIAL_SHORT": "a b\\c"}, 'serial=="a b\\c"'),
    ({"ID_SERIAL_SHORT": "Ünï"}, "serial==Ünï"),
])
def test_device_values_read_back_or_are_refused(zolk_bed, tmp_path, properties, outcome):
    zolk_bed.write_admin(ENABLED)
    bed = stick_bed(tmp_path, properties)
    if outcome.startswith("invalid"):
        with zolk_bed.keeps(DEVICES_CFG):
            assert zolk_bed.run("rules", "add", "stick", f"block,dev={STICK_NODE}", bed=bed) == (
                "", error(terminal_shown(outcome)), 8)
        return
    assert zolk_bed.run("rules", "add", "stick", f"block,dev={STICK_NODE}", bed=bed) == ("stick\n", "", 0)
    assert listed_expressions(zolk_bed) == {"stick": [outcome]}
    assert zolk_bed.run("devices", bed=bed).status == 0
    assert zolk_bed.run("commit") == ("", "", 0)
    assert zolk_bed.run("rules", "modify", "stick", "allow") == ("stick\n", "", 0)
    assert zolk_bed.run("rules", "delete", "stick") == ("stick\n", "", 0)


@pytest.mark.parametrize("value", ["*", "?*", "a|b", "ab*", "[0-9]", "x]"])
@pytest.mark.parametrize("key, template", [
    ("serial", "block,serial={}"),
    ("vendor", "allow,vendor={},model=3d4c"),
    ("model", "allow,vendor=1f2e,model={}"),
    ("type", "block,type={}"),
    ("bus", "allow,bus={}"),
])
def test_pattern_characters_are_refused(zolk_bed, key, template, value):
    zolk_bed.write_admin(PROTECTED)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "add", template.format(quoted_argument(value))) == (
            "", error(f"invalid property value: {key}={value}"), 8)


def test_saved_wildcard_reads_as_before_but_is_not_saved_again(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    zolk_bed.write_devices('any : { type = "block"; enabled = true; expressions = ( "serial==*" ); };\n'
                           'keys : { type = "allow"; enabled = true; expressions = ( "ATTRS{name}==k*" ); };\n')
    assert zolk_bed.run("-H", "rules").status == 0
    assert zolk_bed.run("commit") == ("", "", 0)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "modify", "any", "desc=x") == ("", error("invalid property value: serial=*"), 8)
    # Only the keys the tool writes are identities; other udev keys stay patterns.
    assert zolk_bed.run("rules", "modify", "keys", "desc=x") == ("keys\n", "", 0)
    assert zolk_bed.run("rules", "delete", "any") == ("any\n", "", 0)
