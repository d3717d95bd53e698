"""Names and values as the log daemon's host may take them, and texts as
its log and the events journal may show them.

The daemon dies on a text it cannot encode (a lone surrogate, as decoding
undecodable bytes with surrogateescape makes); every text that goes into a
host message passes through `host_text` first, and every text that goes
into a log record or a journal line through `readable_text`.
"""
import codecs
from typing import Any


def _lone_surrogates_as_bytes(error: UnicodeEncodeError):
    """Encoding error handler: a surrogate that stands for an undecodable
    byte (U+DC80..U+DCFF, as surrogateescape decodes) is that byte again;
    any other lone surrogate is written in its UTF-8 form."""
    out = bytearray()
    for char in error.object[error.start:error.end]:
        code = ord(char)
        out += bytes((code - 0xDC00,)) if 0xDC80 <= code <= 0xDCFF else char.encode(
            "utf-8", "surrogatepass")
    return bytes(out), error.end


HOST_ENCODING_ERRORS = "velto-lone-surrogates"
codecs.register_error(HOST_ENCODING_ERRORS, _lone_surrogates_as_bytes)


def host_text(text: Any) -> Any:
    """A name or value as the host may take it: a text that is not ASCII as
    its UTF-8 bytes, lone surrogates included (the daemon dies on a text it
    cannot encode); bytes, ASCII texts and anything else unchanged."""
    if isinstance(text, str) and not text.isascii():
        return text.encode("utf-8", HOST_ENCODING_ERRORS)
    return text


def host_key(key: Any) -> Any:
    """The name that the wrapper's item get reads for `key`, or None for a
    key it never reads (empty, or neither text nor bytes): it gives the
    empty text for those."""
    if not isinstance(key, (str, bytes)):
        return None
    return host_text(key) or None


def readable_text(text: str) -> str:
    """`text` as the daemon shows the bytes that `host_text` makes of it:
    UTF-8 as characters, every other byte as \\xNN. (A name that the
    daemon's interpreter decoded as ASCII shows its UTF-8 characters.) The
    daemon's log and a JSON line take the result."""
    if text.isascii():
        return text
    return text.encode("utf-8", HOST_ENCODING_ERRORS).decode("utf-8", "backslashreplace")


# The longest name, in bytes, that the daemon keeps a value under: it logs
# "Value names cannot be longer than 255 characters" and drops the value.
MAX_NAME_BYTES = 255


def name_fits(name: str) -> bool:
    """Whether the daemon keeps a value under `name` (an ASCII text stays
    text, one byte per character; any other is its bytes)."""
    return len(host_text(name)) <= MAX_NAME_BYTES
