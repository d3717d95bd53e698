"""The names of the event fields that the pipeline writes, in the order in
which it first wrote them, process-wide.

Destinations read an event's fields by these names instead of walking the
host message's `keys()`: that walk goes through the daemon's table of all
names, which parsers on other threads extend unguarded (the daemon's
"g_hash_table_foreach: assertion 'version == hash_table->version' failed"),
and syslog-ng 3.38 offers plug-ins no other way to list a message's names.
Names only ever join the list.
"""
import threading
from typing import Dict, Tuple

_lock = threading.Lock()
_names: Dict[str, None] = {}  # an ordered set
_families: Dict[str, Tuple[int, Tuple[str, ...]]] = {}  # family -> (names seen, its names)


def written(name: str) -> str:
    """Notes that the pipeline writes the field `name`; answers the name."""
    if name not in _names:
        with _lock:
            _names.setdefault(name, None)
    return name


def names_in(family: str) -> Tuple[str, ...]:
    """The noted names that begin with `family`, in the order first noted."""
    cached = _families.get(family)
    if cached is not None and cached[0] == len(_names):
        return cached[1]
    with _lock:
        names = tuple(name for name in _names if name.startswith(family))
        _families[family] = (len(_names), names)
    return names
