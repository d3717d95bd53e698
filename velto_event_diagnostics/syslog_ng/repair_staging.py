"""Where the repair stages the texts it asks the daemon about, and its new
files before they take the place of the old: beside the file they stand
for, so that relative includes resolve as they do for the daemon, hidden
and without ".conf", so that no include pattern takes one in; and the
removal of those a killed run left."""
from __future__ import annotations

import os
from pathlib import Path

from velto_event_diagnostics.utils.whole_file import staged_beside

# The repaired main configuration waiting for the daemon's verdict, and any
# file put back, in either folder.
CANDIDATE_PREFIX = ".syslog-ng.conf.velto-"
# The repaired fragment.
FRAGMENT_PREFIX = ".mod-velto.conf.velto-"
CANDIDATE_SUFFIX = ".candidate"


def stage_candidate(main_config: str, data: bytes) -> Path:
    """`data` staged beside the main configuration, with its mode and owners."""
    return staged_beside(main_config, data, prefix=CANDIDATE_PREFIX, suffix=CANDIDATE_SUFFIX,
                         like=main_config)


def remove_leftover_candidates(folders) -> None:
    """Removes from `folders` the staged files of runs that were killed
    before they could; the run lock keeps any other run from repairing
    meanwhile."""
    for folder in folders:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if name.startswith((CANDIDATE_PREFIX, FRAGMENT_PREFIX)) and name.endswith(
                    CANDIDATE_SUFFIX):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass
