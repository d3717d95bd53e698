"""The names of the event fields that the pipeline wrote into a message,
carried by the message itself in the pair FIELDS_PAIR (a JSON list).

Destinations read an event's fields by these names instead of walking the
host message's `keys()`: that walk goes through the daemon's table of all
names, which parsers on other threads extend unguarded (the daemon's
"g_hash_table_foreach: assertion 'version == hash_table->version' failed"),
and syslog-ng 3.38 offers plug-ins no other way to list a message's names.
Each message names only its own event's fields: none of an event that a
reload removed, however long the message waited in a destination's queue.
"""
import contextlib
import functools
import json
import threading
from typing import Any, Dict, Iterable, Iterator, Optional, Tuple

from syslog_ng_mod_velto.common.host_text import host_text

# A name no event field can have: every field's name is "MSG.velto-..".
FIELDS_PAIR = ".velto.fields"

_noting = threading.local()


def written(name: str) -> str:
    """Notes that the plan being prepared on this thread writes the field
    `name` (see `noting`); answers the name."""
    names: Optional[Dict[str, None]] = getattr(_noting, "names", None)
    if names is not None:
        names.setdefault(name, None)
    return name


@contextlib.contextmanager
def noting() -> Iterator[Dict[str, None]]:
    """The names that `written` notes on this thread meanwhile, in order."""
    outer = getattr(_noting, "names", None)
    _noting.names = {}
    try:
        yield _noting.names
    finally:
        _noting.names = outer


def names_text(names: Iterable[str]) -> str:
    """The value of FIELDS_PAIR for these names."""
    return json.dumps(list(names))


def note_written(msg: Any, names: Iterable[str]) -> None:
    """Tells the destinations that the message's fields are `names`."""
    msg[FIELDS_PAIR] = names_text(names)


def _listed_names(text: Any) -> Tuple[str, ...]:
    """The names that FIELDS_PAIR's value lists; none for a value that is no
    JSON list."""
    try:
        names = json.loads(text) if text else []
    except ValueError:
        return ()
    if not isinstance(names, list):
        return ()
    return tuple(name for name in names if isinstance(name, str))


@functools.lru_cache(maxsize=1024)
def names_in(family: str, text: str) -> Tuple[str, ...]:
    """The names of FIELDS_PAIR's value `text` that begin with `family`.
    Messages of one event carry the same text: it is read once."""
    return tuple(name for name in _listed_names(text) if name.startswith(family))


# What a message costs the daemon beside its event's fields: its record,
# its table of values with the names and stamps every message has, and the
# interpreter's object around it (about 1.5 KiB for a further event of a
# few short fields, measured in syslog-ng 3.38).
MESSAGE_OVERHEAD_BYTES = 1536
_FIELDS_HOST_NAME = FIELDS_PAIR.encode()


@functools.lru_cache(maxsize=1024)
def _host_names(text: bytes) -> Tuple[Any, ...]:
    """The names of FIELDS_PAIR's value as the host reads them."""
    return tuple(host_text(name) for name in _listed_names(text) if name)


# What the daemon holds for each byte of a further event's fields while it
# waits: measured in syslog-ng 3.38 with a channel held full, up to 1.9
# times the fields' bytes for fields of tens of kilobytes (the message's
# table of values grows by doubling, and the records the events came from
# leave their room behind them).
FIELD_BYTES_HELD = 2


def event_bytes(host: Any) -> int:
    """The bytes a host message of an event takes in the daemon: its
    fields' names and values (FIELD_BYTES_HELD times), the names pair, and
    what any message costs besides."""
    text = host[_FIELDS_HOST_NAME]
    fields = 0
    for name in _host_names(text):
        fields += len(name) + len(host[name])
    return MESSAGE_OVERHEAD_BYTES + len(text) + FIELD_BYTES_HELD * fields
