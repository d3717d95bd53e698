"""The lock that keeps diagnostics runs one at a time."""
from __future__ import annotations

import pytest

from velto_event_diagnostics.utils.run_lock import RunActive, RunLock


def test_second_holder_is_refused_until_the_first_lets_go(tmp_path):
    folder = tmp_path / "run" / "velto-event-diagnostics"
    with RunLock(folder):
        assert folder.stat().st_mode & 0o777 == 0o700
        with pytest.raises(RunActive, match="^another diagnostics run is active$"):
            with RunLock(folder):
                pytest.fail("a second holder got the lock")
    with RunLock(folder):
        pass
    assert [path.name for path in folder.iterdir()] == ["diagnostics.lock"]
