"""The record of a pending repair in the tool's run-time folder: written
before the repair's files are, kept until the daemon's verdict or, when the
daemon refused the repair and the previous files could not be put back,
until they are. A run stopped meanwhile leaves it to the next run."""
from __future__ import annotations

import binascii
import json
import os

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.read_out import FILE_LIMIT
from velto_event_diagnostics.syslog_ng.repair_change import Change, optional_text
from velto_event_diagnostics.syslog_ng.repair_put_back import BACK, LEFT, OTHERS_KEPT
from velto_event_diagnostics.syslog_ng.repair_put_back import holds_the_repair
from velto_event_diagnostics.syslog_ng.repair_put_back import put_back as put_back_change
from velto_event_diagnostics.utils.run_dir import RUN_DIR
from velto_event_diagnostics.utils.whole_file import read_whole, write_whole

# Each file's content before and after the repair, in base64: at most the
# two files' limits twice over, a third more.
_PENDING_LIMIT = 4 * FILE_LIMIT * 4 // 3 + (1 << 16)


class PendingRepair:
    """The files a repair changed, and the records that tell its success,
    written once the daemon runs the repaired configuration. It is recorded
    in RECORD until the daemon's verdict, or, when the daemon refused it and
    the previous files could not be put back, until they are (`owed` then
    says why they are to be)."""

    RECORD = RUN_DIR / "syslog-ng-repair-pending"

    def __init__(self, changes: list[Change] | None = None, owed: str | None = None) -> None:
        self.changes: list[Change] = changes or []
        self.owed = owed

    @property
    def successes(self) -> list[str]:
        return [change.success for change in self.changes if change.success]

    @property
    def held_texts(self) -> list[str]:
        """The files whose text the running daemon's configuration must hold
        for the repair to be in effect."""
        return [change.holds for change in self.changes if change.holds]

    def report_success(self) -> None:
        # A change to the administrator's files is shown whatever the
        # threshold of the records.
        for change in self.changes:
            if change.success:
                logger.change(change.success)
        self.settle()

    def put_back(self) -> dict[str, list[str]]:
        """Takes the repair out of its files, the last written first: the
        paths by what became of them (BACK, OTHERS_KEPT, LEFT)."""
        outcome: dict[str, list[str]] = {BACK: [], OTHERS_KEPT: [], LEFT: []}
        for change in reversed(self.changes):
            outcome[put_back_change(change)].append(change.path)
        return outcome

    def record(self, planned: list[Change] = ()) -> None:
        """Records this repair with the changes about to be written. A record
        that cannot be written raises: nothing is to be written without it,
        since a run stopped afterwards would leave no trace of what to put
        back."""
        data = json.dumps({"changes": [c.as_record() for c in self.changes + list(planned)],
                           "owed": self.owed})
        write_whole(self.RECORD, data.encode("ascii"))

    def rerecord(self) -> None:
        """Records this repair as it stands now (files of it gone, or owed);
        a record that cannot be written is reported, and the one before it
        stays: it names more files, and a later run leaves out those that do
        not hold what it names."""
        try:
            self.record()
        except OSError as exc:
            logger.error(f"Failed to record the pending syslog-ng repair: {exc}")

    def owe(self, why: str) -> None:
        """Records that the previous files are to be put back, and why."""
        self.owed = why
        self.rerecord()

    @classmethod
    def settle(cls) -> None:
        try:
            os.unlink(cls.RECORD)
        except FileNotFoundError:
            pass
        except OSError as exc:
            logger.error(f"Failed to remove the record of the syslog-ng repair: {exc}")

    @classmethod
    def left_by_a_stopped_run(cls) -> "PendingRepair | None":
        """The repair a stopped run left unjudged, or whose previous files it
        could not put back: its changes that the files still hold (one it had
        not written yet, or that was edited or put back since, is none of its
        own any more). None when there is none."""
        try:
            data = read_whole(cls.RECORD, _PENDING_LIMIT, follow_links=False)
        except FileNotFoundError:
            return None
        except OSError as exc:
            logger.error(f"Failed to read the record of the syslog-ng repair: {exc}")
            cls.settle()
            return None
        try:
            record = json.loads(data)
            changes = [Change.from_record(r) for r in record["changes"]]
            owed = optional_text(record, "owed")
        except (ValueError, TypeError, KeyError, AttributeError, binascii.Error) as exc:
            logger.error(f"Failed to read the record of the syslog-ng repair {cls.RECORD}: {exc}")
            cls.settle()
            return None
        for change in changes:
            change.remove_if_made_empty()
        changes = [change for change in changes if holds_the_repair(change)]
        if not changes:
            cls.settle()
            return None
        return cls(changes, owed)
