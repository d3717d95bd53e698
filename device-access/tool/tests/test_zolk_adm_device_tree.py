"""devices tree: classified devices below their nearest classified ancestor,
depth first, as an indented table or nested JSON."""
import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    METADATA,
    USB_DEVICES,
    bed_device,
    write_bed,
    zolk_bed,
)

STORAGE_BLOCK = 'no_storage : { type = "block"; enabled = true; description = ""; expressions = ( "type==storage" ); };\n'


def row(first: str, status: str, inherited: str, type_: str, bus: str, identification: str = "") -> str:
    return f"{first:<60} {status:<13} {inherited:<9} {type_:<14} {bus:<4} {identification}\n"


HEADER = row("BUS/TYPE/DEVICE", "STATUS", "INHERITED", "TYPE", "BUS", "IDENTIFICATION")
HUB = row(" ()", "allowed", "", "hub", "usb")
KEYBOARD = row("  Compact Keyboard K1 (Orlan Peripherals)", "allowed", "", "hid", "usb",
               "vendor=2b3a,model=7a01,dev=/dev/input/event5")
STICK = row("  Flash Drive 16G (Kestrel Devices)", "blocked", "by type", "storage", "usb",
            "serial=4C530001,vendor=1f2e,model=3d4c,dev=/dev/bus/usb/001/002")
DISK = row("     ()", "blocked", "by type", "storage", "usb", "serial=4C530001,dev=/dev/sdb")


@pytest.fixture
def storage_blocked(zolk_bed):
    zolk_bed.write_devices(STORAGE_BLOCK)
    return zolk_bed


def test_depth_first_below_the_nearest_classified_ancestor(storage_blocked):
    # The hub shown: the disk sits below the stick, the partition is not classified.
    bed = storage_blocked.root / "shown_hub.umockdev"
    bed.write_text(USB_DEVICES.read_text().replace("ZOLK_DISPLAY=false", "ZOLK_DISPLAY=true", 1))
    assert storage_blocked.run("devices", "tree", bed=bed) == (HEADER + HUB + KEYBOARD + STICK + DISK, "", 0)


def test_a_hidden_parent_hides_its_subtree_unless_all_are_shown(storage_blocked):
    assert storage_blocked.run("devices", "tree", bed=USB_DEVICES) == (HEADER, "", 0)
    assert storage_blocked.run("-H", "devices", "tree", bed=USB_DEVICES) == ("", "", 0)
    assert storage_blocked.run("-J", "devices", "tree", bed=USB_DEVICES) == ("[ ]\n", "", 0)
    assert storage_blocked.run("-a", "devices", "tree", bed=USB_DEVICES) == (
        HEADER + HUB + KEYBOARD + STICK + DISK, "", 0)


def test_roots_and_children_in_priority_order_at_any_depth(zolk_bed):
    metadata = zolk_bed.path(METADATA)
    metadata.write_text(metadata.read_text()
                        + 'bus-platform : { expressions = ( "SUBSYSTEMS==\\"platform\\"" ); priority = 5; };\n')

    def device(path: str, bus: str, type_: str, model: str) -> str:
        return bed_device(path, {"SUBSYSTEM": "platform", "ID_MODEL": model, "ZOLK_BUS": bus,
                                 "ZOLK_TYPE": type_, "ZOLK_DISPLAY": "y"})

    long_model = "L" * 60
    bed = write_bed(zolk_bed.root / "deep.umockdev",
                    device("/devices/a", "usb", "hid", "usb root"),
                    device("/devices/b", "platform", "storage", "level 0"),
                    device("/devices/b/x/m", "platform", "storage", "storage child"),
                    device("/devices/b/x/m/n", "platform", "storage", "level 2"),
                    device("/devices/b/x/m/n/o", "platform", "storage", long_model),
                    device("/devices/b/z", "platform", "hid", "hid child"))
    cut = ("      " + long_model + " ()")[:59] + "~"
    assert zolk_bed.run("-H", "devices", "tree", bed=bed) == (
        row("level 0 ()", "allowed", "", "storage", "pla~")
        + row("  hid child ()", "allowed", "", "hid", "pla~")
        + row("  storage child ()", "allowed", "", "storage", "pla~")
        + row("    level 2 ()", "allowed", "", "storage", "pla~")
        + row(cut, "allowed", "", "storage", "pla~")
        + row("usb root ()", "allowed", "", "hid", "usb"), "", 0)


def test_json_nests_children(storage_blocked):
    def device(path: str, type_: str) -> str:
        return bed_device(path, {"SUBSYSTEM": "usb", "ID_SERIAL_SHORT": type_.upper(), "ZOLK_BUS": "usb",
                                 "ZOLK_TYPE": type_, "ZOLK_DISPLAY": "true"})

    bed = write_bed(storage_blocked.root / "nested.umockdev",
                    device("/devices/hub", "hub"), device("/devices/hub/stick", "storage"))
    allowed = '"allowed": true, "allowed_display": "allowed", "inherited": 0, "inherited_display": "", "inherited_rule": ""'
    blocked = ('"allowed": false, "allowed_display": "blocked", "inherited": 2, "inherited_display": "by type", '
               '"inherited_rule": "no_storage"')
    expected = (
        f'[ {{ "name": "\\/sys\\/devices\\/hub", "display_name": " ()", {allowed}, "bus": "usb", "type": "hub", '
        '"identification": "serial=HUB", "childs": [ '
        f'{{ "name": "\\/sys\\/devices\\/hub\\/stick", "display_name": " ()", {blocked}, "bus": "usb", '
        '"type": "storage", "identification": "serial=STORAGE", "childs": [ ] } ] } ]\n')
    assert storage_blocked.run("-J", "devices", "tree", bed=bed) == (expected, "", 0)


def test_metadata_failures(zolk_bed):
    bed = write_bed(zolk_bed.root / "camera.umockdev", bed_device(
        "/devices/cam", {"SUBSYSTEM": "platform", "ZOLK_TYPE": "camera", "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "1"}))
    error = "unable to show devices: no metadata for type: camera\n"
    text = zolk_bed.run("devices", "tree", bed=bed)
    assert (text.stdout, text.stderr.endswith(error), text.status) == (HEADER, True, 8)
    assert zolk_bed.run("-J", "devices", "tree", bed=bed)[0::2] == ("", 8)
