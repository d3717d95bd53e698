"""Listings of the classification metadata: buses, types and every rule by
priority, as text tables and JSON."""
import json

import pytest

from zolk_adm_harness import METADATA, ZOLK_ADM, zolk_bed  # noqa: F401 (fixture)

BUSES_TEXT = (
    "NAME                 DESCRIPTION\n"
    "pci                  pci\n"
    "usb                  USB bus\n"
)
TYPES_TEXT = (
    "NAME                 BUSES                DESCRIPTION\n"
    "hid                  usb                  hid\n"
    "hub                  usb                  hub\n"
    "storage              usb,pci              Запоминающие устройства и накопители данных\n"
)
# Every row pads its last cell to the EXPRESSIONS width.
ALL_TEXT = (
    "ORDER NAME            DESCRIPTION                    TYPE  TUNABLE ADDITIONAL EXPRESSIONS" + " " * 39 + "\n"
    "5     hid             hid                            type  NO      A:B        SUBSYSTEM==\"input\"" + " " * 32 + "\n"
    "6     hub             hub                            type  NO      A:B        "
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATT~\n"
    "10    usb             USB bus                        bus   NO      A:B        SUBSYSTEMS==\"usb\"" + " " * 33 + "\n"
    "20    pci             pci                            bus   NO      A:B        SUBSYSTEMS==\"pci\"" + " " * 33 + "\n"
    "1234~ storage         Запоминающие устройства и нак~ type  YES     A:BAR      "
    "SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\"" + " " * 10 + "\n"
)
BLOCKED = {"type": "block", "commands": ['ENV{ZOLK_BLOCKED}="1"']}
BUSES_JSON = '[ { "name": "pci", "description": "pci" }, { "name": "usb", "description": "USB bus" } ]\n'
TYPES_JSON = [
    {"name": "hid", "description": "hid", "buses": ["usb"]},
    {"name": "hub", "description": "hub", "buses": ["usb"]},
    {"name": "storage", "description": "Запоминающие устройства и накопители данных", "buses": ["usb", "pci"]},
]
# Buses first, then types, each in name order; bus objects have no "forced"
# and no "tunable".
ALL_JSON = [
    {"name": "pci", "description": "pci", "object_type": "bus", "priority": 20,
     "expressions": ['SUBSYSTEMS=="pci"'], "bindings": [BLOCKED]},
    {"name": "usb", "description": "USB bus", "object_type": "bus", "priority": 10,
     "expressions": ['SUBSYSTEMS=="usb"'], "bindings": [BLOCKED]},
    {"name": "hid", "description": "hid", "object_type": "type", "priority": 5,
     "expressions": ['SUBSYSTEM=="input"'], "forced": [], "tunable": False, "bindings": [BLOCKED]},
    {"name": "hub", "description": "hub", "object_type": "type", "priority": 6,
     "expressions": ['SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{bDeviceClass}=="09"'],
     "forced": [], "tunable": False, "bindings": [BLOCKED]},
    {"name": "storage", "description": "Запоминающие устройства и накопители данных", "object_type": "type",
     "priority": 123456, "expressions": ['SUBSYSTEM=="block", ENV{DEVTYPE}=="disk"'],
     "forced": ['SUBSYSTEM=="block", ENV{ID_FORCED_STORAGE}=="1"'], "tunable": True,
     "bindings": [BLOCKED, {"type": "allow", "commands": ['ENV{UDISKS_AUTO}="1"']},
                  {"type": "by_rule", "commands": ['MODE="%E{ZOLK_MODE}"']}]},
]
LISTINGS = {"buses": ["classification", "buses"], "types": ["classification", "types"], "all": ["classification"]}


def header_and_rows(text: str) -> tuple[str, str]:
    header, _, rows = text.partition("\n")
    return header + "\n", rows


@pytest.mark.parametrize("listing, text", [("buses", BUSES_TEXT), ("types", TYPES_TEXT), ("all", ALL_TEXT)])
def test_text_listings(zolk_bed, listing, text):
    assert zolk_bed.run(*LISTINGS[listing]) == (text, "", 0)
    assert zolk_bed.run("-H", *LISTINGS[listing]) == (header_and_rows(text)[1], "", 0)


def test_json_listings(zolk_bed):
    assert zolk_bed.run("-J", "classification", "buses") == (BUSES_JSON, "", 0)
    pretty = zolk_bed.run("-J", "-V", "classification", "type")
    assert pretty.stdout.startswith('[\n  {\n    "name": "hid",\n    "description": "hid",\n    "buses": [\n')
    assert json.loads(pretty.stdout) == TYPES_JSON
    compact = zolk_bed.run("-J", "classification")
    assert compact.stdout.count("\n") == 1 and compact.status == 0
    assert json.loads(compact.stdout) == ALL_JSON


def test_priority_order_ties_in_name_order_and_action_letters(zolk_bed):
    # No "*" binding: each rule shows only the actions bound to it by name.
    zolk_bed.path(METADATA).write_text(
        'bus-usb : { priority = 10; expressions = ( "a" ); };\n'
        'type-zeta : { priority = 7; expressions = ( "z1", "z2" ); };\n'
        'type-alpha : { priority = 7; expressions = ( "a1" ); tunable = true; };\n'
        'type-mid : { priority = 3; expressions = ( "m" ); };\n'
        'command-zeta-block : { command = ( "b" ); };\n'
        'command-alpha-allow : { command = ( "a" ); };\n'
        'command-alpha-by_rule : { command = ( "r" ); };\n'
        'command-usb-block : { command = ( "b" ); };\n'
        'command-usb-allow : { command = ( "a" ); };\n'
        'command-usb-by_rule : { command = ( "r" ); };\n')
    rows = zolk_bed.run("-H", "classification").stdout.splitlines()
    assert [row.split()[:2] + row.split()[-2:] for row in rows] == [
        ["3", "mid", "A:", "m"],
        ["7", "alpha", "A:AR", "a1"],
        ["7", "zeta", "A:B", "z1,z2"],
        ["10", "usb", "A:BAR", "a"],
    ]
    # The type table gives a type without buses an empty cell.
    assert zolk_bed.run("-H", "classification", "types").stdout.splitlines()[0] == "alpha".ljust(20) + " " + " " * 20 + " alpha"
    types = json.loads(zolk_bed.run("-J", "classification", "types").stdout)
    assert [t["buses"] for t in types] == [[], [], []]
    names = [rule["name"] for rule in json.loads(zolk_bed.run("-J", "classification").stdout)]
    assert names == ["usb", "alpha", "mid", "zeta"]


def test_metadata_without_buses(zolk_bed):
    zolk_bed.path(METADATA).write_text('type-hid : { priority = 5; expressions = ( "i" ); };\n')
    assert zolk_bed.run("classification", "buses") == ("NAME                 DESCRIPTION\n", "", 0)
    assert zolk_bed.run("-H", "classification", "buses") == ("", "", 0)
    assert zolk_bed.run("-J", "classification", "buses") == ("[ ]\n", "", 0)


@pytest.mark.parametrize("listing", LISTINGS)
@pytest.mark.parametrize("json_form", [[], ["-J"]], ids=["text", "json"])
def test_missing_metadata_prints_nothing(zolk_bed, listing, json_form):
    zolk_bed.path(METADATA).unlink()
    assert zolk_bed.run(*json_form, *LISTINGS[listing]) == (
        "", f"{ZOLK_ADM}: unable to get DAC metadata: Can't read from file {METADATA}\n", 8)
