"""A file the repair changes, and its installing: the repaired text takes
the place of the file, written whole, unless another writer changed the file
since the text was worked out from it."""
from __future__ import annotations

import base64
import os

from velto_event_diagnostics.syslog_ng.read_out import FILE_LIMIT
from velto_event_diagnostics.syslog_ng.repair_staging import CANDIDATE_SUFFIX
from velto_event_diagnostics.utils.whole_file import write_if_unchanged

# The mode of a file the repair creates (the conf.d fragment, when missing).
CREATED_MODE = 0o644


def changed_meanwhile(name: str) -> str:
    return (f"another writer changed {name} while syslog-ng checked the repair: nothing was"
            " written to it, and the next cycle repairs it as that writer left it")


def _encoded(data: bytes | None) -> str | None:
    return None if data is None else base64.b64encode(data).decode("ascii")


def _decoded(text: str | None) -> bytes | None:
    return None if text is None else base64.b64decode(text.encode("ascii"), validate=True)


def optional_text(record: dict, key: str) -> str | None:
    value = record.get(key)
    if value is not None and not isinstance(value, str):
        raise ValueError(f"{key} is no text")
    return value


class Change:
    """A file the repair wrote: what it held before (None: it was not
    there), what the repair wrote, what tells its success, and the file
    whose text the running daemon's configuration holds once the change is
    in effect ("": none to look for)."""

    def __init__(self, path: str, before: bytes | None, written: bytes,
                 success: str = "", holds: str = "") -> None:
        self.path = path
        self.before = before
        self.written = written
        self.success = success
        self.holds = holds

    def as_record(self) -> dict:
        return {"path": self.path, "before": _encoded(self.before),
                "written": _encoded(self.written), "success": self.success,
                "holds": self.holds}

    @classmethod
    def from_record(cls, record: dict) -> "Change":
        if not isinstance(record.get("path"), str) or not isinstance(record.get("success"), str):
            raise ValueError("a change without its path or its record")
        return cls(record["path"], _decoded(record.get("before")), _decoded(record["written"]),
                   record["success"], optional_text(record, "holds") or "")

    @property
    def addition(self) -> bytes:
        """What the repair appended (empty when it did not append)."""
        before = self.before or b""
        return self.written[len(before):] if self.written.startswith(before) else b""

    def install(self, name: str, prefix: str) -> None:
        """The change's text takes the place of the file (`name` to the
        administrator), unless the file no longer holds what the change
        was worked out from: an edit made while the daemon judged the repair
        is kept, and the next cycle repairs the edited text. A missing file
        and the empty one made to ask the daemon are alike; either is
        created anew with CREATED_MODE. A text past the size the tool reads
        is not written: the tool could neither judge the file again nor put
        the repair back."""
        if len(self.written) > FILE_LIMIT:
            raise RuntimeError(f"{name} would be larger than the {FILE_LIMIT} bytes this tool"
                               " reads (its bound, not syslog-ng's)")
        if not write_if_unchanged(self.path, self.written, expected=self.before, prefix=prefix,
                                  suffix=CANDIDATE_SUFFIX, mode=CREATED_MODE, limit=FILE_LIMIT,
                                  missing_is_empty=True):
            raise RuntimeError(changed_meanwhile(name))

    def remove_if_made_empty(self) -> None:
        """A file that was not there and is empty was made only to ask the
        daemon whether it reads it (by a run stopped before it wrote into
        it): it goes."""
        if self.before is not None:
            return
        try:
            if os.stat(self.path, follow_symlinks=False).st_size == 0:
                os.unlink(self.path)
        except OSError:
            pass
