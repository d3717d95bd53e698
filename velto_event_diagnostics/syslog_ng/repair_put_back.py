"""A repair taken out of its file: the file as it was before, or, where
another writer wrote to it since, as that writer left it with the repair's
own lines taken out (`repair_lines`)."""
from __future__ import annotations

import os

from velto_event_diagnostics.syslog_ng.read_out import FILE_LIMIT
from velto_event_diagnostics.syslog_ng.repair_change import Change
from velto_event_diagnostics.syslog_ng.repair_lines import without_lines
from velto_event_diagnostics.syslog_ng.repair_staging import CANDIDATE_PREFIX, CANDIDATE_SUFFIX
from velto_event_diagnostics.utils.whole_file import read_if_present, write_if_unchanged

# What putting a repair back did to a file.
BACK, OTHERS_KEPT, LEFT = "back", "others kept", "left"
# A file written again and again while it is put back is left as it is.
_PUT_BACK_TRIES = 3


def without_repair(change: Change, current: bytes | None):
    """(what the file is to hold once the repair is out of it, None: no
    file; whether what else was written to it since stays), or None when
    the repair cannot be told apart in it (gone, or there twice)."""
    if current == change.written:
        return change.before, False
    if current is None or not change.addition:
        return None
    data = without_lines(current, change.before or b"", change.addition)
    return None if data is None else (data, True)


def holds_the_repair(change: Change) -> bool:
    """Whether the file holds what the repair wrote, alone or among what
    another writer wrote since."""
    try:
        return without_repair(change, read_if_present(change.path, FILE_LIMIT)) is not None
    except OSError:
        return False


def put_back(change: Change) -> str:
    """The repair taken out of the file: BACK when it holds what it held
    before, OTHERS_KEPT when what another writer wrote since stays in it,
    LEFT when the repair cannot be told apart in it any more (it is left as
    it is). A write meanwhile is worked in. Errors name the file."""
    for _ in range(_PUT_BACK_TRIES):
        current = read_if_present(change.path, FILE_LIMIT)
        planned = without_repair(change, current)
        if planned is None:
            return LEFT
        data, others_kept = planned
        if data is None:
            os.unlink(change.path)
            return BACK
        if write_if_unchanged(change.path, data, expected=current, prefix=CANDIDATE_PREFIX,
                              suffix=CANDIDATE_SUFFIX, mode=0o644, limit=FILE_LIMIT):
            return OTHERS_KEPT if others_kept else BACK
    return LEFT
