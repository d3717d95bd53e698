"""A repair taken out of its file, whatever another writer wrote to the file
since: the repair's text goes, the other writer's stays; where the repair's
text cannot be told apart, the file is left as it is."""
from __future__ import annotations

import pytest

from velto_event_diagnostics.syslog_ng.conf_repair import BACK, LEFT, OTHERS_KEPT, _Change

D = b'@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n'


@pytest.mark.parametrize("before, written, current, outcome, after", [
    pytest.param(b"# local\n", b"# local\n" + D, b"# local\n" + D, BACK, b"# local\n",
                 id="as-written"),
    pytest.param(None, D, D, BACK, None, id="made-by-the-repair"),
    pytest.param(b"# local\n", b"# local\n" + D, b"# local\n" + D + b"# other\n", OTHERS_KEPT,
                 b"# local\n# other\n", id="appended-after"),
    pytest.param(b"# local", b"# local\n" + D, b"# other\n# local\n" + D, OTHERS_KEPT,
                 b"# other\n# local", id="line-edited-before"),
    # The directive's text inside a comment line is the administrator's.
    pytest.param(b"# " + D, b"# " + D + D, b"# changed\n# " + D + D, OTHERS_KEPT,
                 b"# changed\n# " + D, id="directive-commented-out-stays"),
    pytest.param(b"# " + D, b"# " + D + D, b"# " + D, LEFT, b"# " + D, id="repair-gone"),
    pytest.param(b"x\n", b"x\n" + D, D + b"x\n" + D, LEFT, D + b"x\n" + D, id="there-twice"),
])
def test_put_back_beside_another_writer(tmp_path, before, written, current, outcome, after):
    path = tmp_path / "mod-velto.conf"
    path.write_bytes(current)
    change = _Change(str(path), before, written)
    assert change.holds_the_repair() == (outcome != LEFT)
    assert change.put_back() == outcome
    assert (path.read_bytes() if path.exists() else None) == after
    # Once out, the file holds no repair for a later run to take out again.
    assert not _Change(str(path), before, written).holds_the_repair() or after is None
    assert [p.name for p in tmp_path.iterdir()] == ([path.name] if after is not None else [])
