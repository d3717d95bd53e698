"""Every -J view prints JSON that a strict reader takes: UTF-8 throughout. A
byte that is no part of a UTF-8 character (in a saved value, a description,
the classification metadata) shows as the four characters \\xNN; UTF-8
text stays as it is."""
import json

import pytest

from zolk_adm_harness import METADATA, USB_DEVICES, zolk_bed  # noqa: F401 (fixture)

# Bytes that are no UTF-8: a lone continuation byte, bytes never used, a
# lead byte cut off at the end, an overlong form and a surrogate's form.
RAW = b"S\xfe\xff-\x80-\xc0\xaf-\xed\xa0\x80-\xc3"
SHOWN = "S\\xfe\\xff-\\x80-\\xc0\\xaf-\\xed\\xa0\\x80-\\xc3"
# UTF-8 that stays: Cyrillic, a line separator, a character beyond 16 bits.
KEPT = "Диск\u2028\U0001f5b4"


def strict_json(result):
    """The output as a strict reader takes it: UTF-8 decoded without
    leniency, then parsed."""
    assert result.status == 0, result.stderr
    return json.loads(result.stdout.encode("utf-8", "surrogateescape").decode("utf-8"))


def argument(raw: bytes) -> str:
    """Bytes as an argument: surrogate escapes reach argv as the bytes."""
    return raw.decode("utf-8", "surrogateescape")


@pytest.fixture
def hostile_texts(zolk_bed):
    """A rule, and classification descriptions, holding both."""
    metadata = zolk_bed.path(METADATA).read_bytes()
    metadata = metadata.replace(b'description = "USB bus";', b'description = "USB ' + RAW + b'";')
    metadata = metadata.replace("Запоминающие".encode(), KEPT.encode() + RAW)
    zolk_bed.path(METADATA).write_bytes(metadata)
    assert zolk_bed.run("rules", "add", "t", f"block,serial={argument(RAW)},desc={argument(RAW)}{KEPT}") == (
        "t\n", "", 0)
    return zolk_bed


def rules_view(document):
    [rule] = document
    return rule["expressions"], rule["description"]


def storage_description(document):
    return next(rule["description"] for rule in document if rule["name"] == "storage")


def usb_description(document):
    return next(rule["description"] for rule in document if rule["name"] == "usb")


def devices_view(document):
    [usb] = document
    return usb["display_name"], [t["display_name"] for t in usb["types"] if t["name"] == "storage"]


STORAGE = f"{KEPT}{SHOWN} устройства и накопители данных"


@pytest.mark.parametrize("args, shown, expected", [
    (["rules"], rules_view, ([f"serial=={SHOWN}"], SHOWN + KEPT)),
    (["-V", "rules"], rules_view, ([f"serial=={SHOWN}"], SHOWN + KEPT)),
    (["classification"], storage_description, STORAGE),
    (["classification", "types"], storage_description, STORAGE),
    (["classification", "buses"], usb_description, f"USB {SHOWN}"),
    (["-e", "devices"], devices_view, (f"USB {SHOWN} (usb)", [f"{STORAGE} (storage)"])),
], ids=["rules", "rules-pretty", "classification", "types", "buses", "devices"])
def test_bytes_that_are_no_utf8_show_escaped(hostile_texts, args, shown, expected):
    assert shown(strict_json(hostile_texts.run("-J", *args, bed=USB_DEVICES))) == expected


@pytest.mark.parametrize("args", [["devices", "tree"], ["state"], ["force-deny"]], ids=["tree", "state", "switch"])
def test_the_other_views_are_strict_json_too(hostile_texts, args):
    result = hostile_texts.run("-J", *args, bed=USB_DEVICES, ru=True)
    assert result.status in (0, 1), result.stderr
    strict_json(result._replace(status=0))
