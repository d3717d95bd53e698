"""The body of a D-Bus signal whose arguments are all texts, made in one
piece.

GLib.Variant of a tuple builds each member through its own call into GLib,
and every such call gives up and takes back the interpreter lock: for a
notification of seven texts about ten hand-overs, each taken from the
daemon's parsers. The serialised form of a tuple of strings is simple (each
string's UTF-8 bytes and a NUL, then the end of each but the last, in
reverse order, in the smallest little-endian width that holds the whole),
so it is written here and handed to GLib in one call, which checks it.
"""
import functools
import struct
from typing import Sequence

from gi.repository import GLib

# (width of a framing offset in bytes, struct code)
_WIDTHS = ((1, "B"), (2, "H"), (4, "I"), (8, "Q"))


def _serialised(texts: Sequence[str]) -> bytes:
    data = bytearray()
    ends = []
    for text in texts:
        data += text.encode()
        data.append(0)
        ends.append(len(data))
    ends = ends[:-1]
    for width, code in _WIDTHS:
        if len(data) + len(ends) * width < 1 << (8 * width):
            break
    return bytes(data) + struct.pack(f"<{len(ends)}{code}", *reversed(ends))


def string_tuple(texts: Sequence[str]) -> GLib.Variant:
    """The variant of type "(s...)" holding `texts`, as GLib.Variant makes
    it. A text holding a NUL, which a D-Bus string cannot, is made by
    GLib.Variant itself, as before."""
    signature = "(" + "s" * len(texts) + ")"
    if any("\0" in text for text in texts):
        return GLib.Variant(signature, tuple(texts))
    return GLib.Variant.new_from_bytes(_variant_type(signature),
                                       GLib.Bytes.new(_serialised(texts)), False)


@functools.lru_cache(maxsize=8)
def _variant_type(signature: str) -> GLib.VariantType:
    return GLib.VariantType.new(signature)
