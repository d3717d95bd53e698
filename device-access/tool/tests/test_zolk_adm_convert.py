"""Converting rules saved in the old expression format."""
import re

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    DATA_DIR,
    DEVICES_CFG,
    UDEV_DISK,
    UDEV_KEYBOARD,
    ZOLK_ADM,
    zolk_bed,
)

LEGACY = (DATA_DIR / "legacy.cfg").read_text()
LISTING = ("rules can be converted to a new format:\n  old1\n"
           "rules cannot be converted to a new format:\n  old2\n")
NEW_ONLY = 'usb_allow : { type = "allow"; enabled = true; expressions = ( "bus==usb" ); };\n'
OLD2_ONLY = 'old2 : { type = "allow"; enabled = true; expressions = ( "ATTRS{idVendor}==\\"0781\\"" ); };\n'


def names(zolk_bed) -> list[str]:
    """Rule names in file order."""
    return re.findall(r"^([\w-]+) :", zolk_bed.text(DEVICES_CFG), re.M)


@pytest.mark.parametrize("options", [[], ["-V"]], ids=["plain", "verbose"])
def test_listing_changes_nothing(zolk_bed, options):
    zolk_bed.write_devices(LEGACY)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run(*options, "rules", "convert") == (LISTING, "", 0)


@pytest.mark.parametrize("options, stdout", [
    (["-f"], ""),
    (["-f", "-V"], "converting rule old1\nrule old1 converted\n"),
], ids=["silent", "verbose"])
def test_force_rewrites_only_the_convertible_rule(zolk_bed, options, stdout):
    zolk_bed.write_devices(LEGACY)
    assert zolk_bed.run(*options, "rules", "convert") == (stdout, "", 0)
    assert names(zolk_bed) == ["usb_allow", "old2", "old1"]
    text = zolk_bed.text(DEVICES_CFG)
    assert 'expressions = ( "serial==0123" );' in text and "ID_SERIAL" not in text
    assert 'expressions = ( "ATTRS{idVendor}==\\"0781\\"" );' in text
    json_rules = zolk_bed.run("-J", "rules").stdout
    assert '"name": "old1", "active": false, "old": false, "type": "block"' in json_rules
    assert zolk_bed.run("rules", "convert") == (
        "rules can be converted to a new format:\nrules cannot be converted to a new format:\n  old2\n", "", 0)


@pytest.mark.parametrize(
    "devices, options, stdout",
    [
        (NEW_ONLY, [], ""),
        (NEW_ONLY, ["-V"], "old format rules not found\n"),
        (NEW_ONLY, ["-f", "-V"], "old format rules not found\n"),
        (OLD2_ONLY, ["-f"], ""),
        (OLD2_ONLY, ["-f", "-V"], "no rules suitable for converting to a new format.\n"),
    ],
    ids=["no old rules", "no old rules, verbose", "no old rules, forced", "only unconvertible, forced",
         "only unconvertible, forced verbose"],
)
def test_nothing_to_convert(zolk_bed, devices, options, stdout):
    zolk_bed.write_devices(devices)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run(*options, "rules", "convert") == (stdout, "", 0)


WILDCARD = 'any : { type = "block"; enabled = true; expressions = ( "ENV{ID_SERIAL}==\\"*\\"" ); };\n'


def test_a_legacy_wildcard_is_not_converted_but_still_commits(zolk_bed):
    """serial==* is no device's identity: convert refuses it as rules add
    would; the old rule keeps blocking every device, critical ones aside."""
    zolk_bed.write_admin('dac : { state = "enabled"; protect-critical-devices = "enabled"; };\n')
    zolk_bed.write_devices(LEGACY + WILDCARD)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("-f", "rules", "convert") == (
            "", f"{ZOLK_ADM}: invalid property value: serial=*\n", 8)
    assert zolk_bed.run("commit") == ("", "", 0)
    keyboard, disk = zolk_bed.udev(UDEV_KEYBOARD, UDEV_DISK)
    assert keyboard.complaints() == [] and disk.complaints() == []
    assert "ZOLK_BLOCKED" not in keyboard.properties
    assert disk.properties.get("ZOLK_BLOCKED") == "1"
