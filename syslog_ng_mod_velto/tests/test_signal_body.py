"""A signal's texts made in one piece are what GLib.Variant makes of them."""
import pytest
from gi.repository import GLib

from syslog_ng_mod_velto.destinations.signal_body import string_tuple

CASES = {
    "seven empty texts": ("",) * 7,
    "one text": ("only",),
    # The framing offsets' width follows the whole size: 1, 2 and 4 bytes.
    "just under 256 bytes": ("a" * 240, "b" * 8, "c"),
    "just over 256 bytes": ("a" * 250, "b" * 8, "c"),
    "past 64 KiB": ("x" * 70000, "y", "é"),
    "non-ASCII": ("Вход пользователя", "é", "\U0001f600", "", "z", "q", "w"),
    "a NUL, which GLib cuts": ("a\0b", "c"),
}


@pytest.mark.parametrize("texts", CASES.values(), ids=CASES.keys())
def test_the_same_bytes_as_glib_variant(texts):
    made = string_tuple(texts)
    expected = GLib.Variant("(" + "s" * len(texts) + ")", texts)
    assert made.get_type_string() == expected.get_type_string()
    assert made.get_data_as_bytes().get_data() == expected.get_data_as_bytes().get_data()
    assert made.unpack() == expected.unpack()
