"""The pairs of an audit record's own text, on a route whose daemon parsed
the record whole, with its enrichment.

The audit daemon's ENRICHED format ends a record's own text with the byte
0x1d and then adds the names it resolved, a local socket's path among them
unquoted: whatever the path holds (blanks, "=", quotes, "type=...") the
daemon's audit parsing makes pairs of, over the record's own ones. The
package reads every pair of such a record through `OwnTextPairs`: a pair
that the enrichment cannot have touched as the daemon made it, any other as
the daemon's parsing makes it of the own text alone (`own_pairs`).
"""
import re
from typing import Dict, Optional, Tuple

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage

# Where the own text ends. The kernel writes no field that holds the byte
# (such a value is written in hex).
ENRICHMENT = "\x1d"
PREFIX = ".auditd."
# A name as the daemon's key-value parsing takes one: at the start or after
# a blank, these characters, then "=".
NAME = re.compile(r"(?:(?<=[ \t])|^)([A-Za-z0-9_.-]+)=")
BLANKS = " \t"
QUOTES = "'\""
# The fields whose hex the daemon's audit parsing decodes, besides the
# arguments ("a" and a digit begin their names).
DECODED = frozenset(("name", "proctitle", "comm", "path", "data", "old", "new", "ocomm",
                     "dir"))
HEX = re.compile(r"(?:[0-9A-Fa-f]{2})+")
# What the kernel writes in hex rather than quoted, so what decoding shows.
NEEDS_HEX = re.compile(rb'[\x00-\x20"\x7f-\xff]')
# The field the route's own key-value parser splits (README: the audit route).
SPLIT_FIELD = "msg"


def _decoded(name: str, value: str) -> str:
    """A field's value as the daemon's audit parsing shows it: hex of text
    that the kernel could not have quoted, decoded (a NUL shown as a tab)."""
    if name not in DECODED and not (name[:1] == "a" and name[1:2].isdigit()):
        return value
    if not HEX.fullmatch(value):
        return value
    data = bytes.fromhex(value)
    if not NEEDS_HEX.search(data):
        return value
    try:
        return data.decode("utf-8").replace("\0", "\t")
    except UnicodeDecodeError:
        return value


def scan_pairs(text: str, decode: bool) -> Tuple[Dict[str, str], int]:
    """The name-value pairs of `text` as the daemon's key-value parsing makes
    them (a later field of a name over an earlier one), each value decoded
    when `decode`; and where the last field begins (-1: none)."""
    pairs: Dict[str, str] = {}
    last = -1
    found = NAME.search(text)
    while found is not None:
        name, last = found.group(1), found.start()
        at = found.end()
        while at < len(text) and text[at] in BLANKS:
            at += 1
        quote = text[at:at + 1]
        if quote and quote in QUOTES:
            end = text.find(quote, at + 1)
            if end >= 0 and (end + 1 == len(text) or text[end + 1] in BLANKS):
                pairs[name] = text[at + 1:end]
                found = NAME.search(text, end + 1)
                continue
        # Unquoted: up to the blanks before the next name.
        following = NAME.search(text, at)
        end = following.start() if following is not None else len(text)
        value = text[at:end].rstrip(BLANKS)
        pairs[name] = _decoded(name, value) if decode else value
        found = following
    return pairs, last


def own_pairs(record: str) -> Dict[str, str]:
    """The pairs the route's audit parsers make of the record's own text:
    the daemon's audit parsing's ("type", "msg", ...) and, under "msg.", its
    key-value parser's of the field msg."""
    own, _ = scan_pairs(record.split(ENRICHMENT, 1)[0], decode=True)
    if SPLIT_FIELD in own:
        split, _ = scan_pairs(own[SPLIT_FIELD], decode=False)
        for name, value in split.items():
            own.setdefault(f"{SPLIT_FIELD}.{name}", value)
    return own


class OwnTextPairs:
    """A record's message whose ".auditd." pairs read as the record's own
    text gives them; every other read, every write and call go to the
    daemon's message. A pair written here reads as written."""

    __slots__ = ("__host", "__record", "__tail", "__own", "__written")

    def __init__(self, host, record: str):
        self.__host = host
        self.__record = record
        own_end = record.find(ENRICHMENT)
        # The own text's last field runs into the enrichment as the daemon
        # parses the whole: from its start on, any name may be the enrichment's.
        _, last = scan_pairs(record[:own_end], decode=False)
        self.__tail = record[last if last >= 0 else own_end:]
        self.__own: Optional[Dict[str, str]] = None
        self.__written = set()

    def __getitem__(self, name):
        key = name if type(name) is str else name.decode("utf-8", "surrogateescape")
        value = self.__host[name]
        if not key.startswith(PREFIX) or key in self.__written:
            return value
        if not self.__touched(key, value):
            return value
        if self.__own is None:
            self.__own = own_pairs(self.__record)
        return self.__own.get(key[len(PREFIX):], "").encode("utf-8", "surrogateescape")

    def __touched(self, key: str, value: bytes) -> bool:
        """Whether the enrichment may have made or changed the daemon's pair:
        its value runs into it, or the tail names the pair or the field it
        was split from."""
        if b"\x1d" in value:
            return True
        parts = key[len(PREFIX):].split(".")
        if any(f"{part}=" in self.__tail for part in parts):
            return True
        return any(b"\x1d" in self.__host[PREFIX + ".".join(parts[:end])]
                   for end in range(1, len(parts)))

    def __setitem__(self, name, value) -> None:
        self.__written.add(name if type(name) is str else name.decode("utf-8",
                                                                       "surrogateescape"))
        self.__host[name] = value

    def __getattr__(self, name):
        return getattr(self.__host, name)


def own_text_message(msg: ModVeltoLogMessage) -> ModVeltoLogMessage:
    """The message as the package reads it: an enriched record's through
    `OwnTextPairs`, any other as it stands."""
    host = msg.msg
    if type(host) is OwnTextPairs:
        return msg
    text = msg["MESSAGE"]
    if ENRICHMENT not in text:
        return msg
    return ModVeltoLogMessage(OwnTextPairs(host, text))
