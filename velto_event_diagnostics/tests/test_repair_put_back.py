"""A repair taken out of its file, whatever another writer wrote to the file
since: the repair's own lines go, every other writer's line stays whole and
on a line of its own; where the repair's text cannot be told apart, the
file is left as it is."""
from __future__ import annotations

import pytest

from velto_event_diagnostics.syslog_ng.repair_change import Change
from velto_event_diagnostics.syslog_ng.repair_lines import on_own_line
from velto_event_diagnostics.syslog_ng.repair_put_back import (
    BACK,
    LEFT,
    OTHERS_KEPT,
    holds_the_repair,
    put_back,
)

D = b'@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n'
# What the repair appends to the main configuration.
C = b'filter f_audit { program("audit"); };\nfilter f_dbg { level(debug); };\n'
OTHER = b'log { source(s_src); destination { file("/var/lib/syslog-ng/other"); }; };\n'
ABOVE = b"# above\n"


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
    # A line inserted between the file's last line and the repair's keeps
    # its line feed.
    pytest.param(b"# local", b"# local\n" + D, b"# local\n# inserted\n" + D, OTHERS_KEPT,
                 b"# local\n# inserted\n", id="inserted-before-the-repair"),
])
def test_put_back_beside_another_writer(tmp_path, before, written, current, outcome, after):
    path = tmp_path / "mod-velto.conf"
    path.write_bytes(current)
    change = Change(str(path), before, written)
    assert holds_the_repair(change) == (outcome != LEFT)
    assert put_back(change) == outcome
    assert (path.read_bytes() if path.exists() else None) == after
    # Once out, the file holds no repair for a later run to take out again.
    assert not holds_the_repair(Change(str(path), before, written)) or after is None
    assert [p.name for p in tmp_path.iterdir()] == ([path.name] if after is not None else [])


@pytest.mark.parametrize("addition", [D, C], ids=["fragment", "main"])
@pytest.mark.parametrize("before", [b"# local", b"# local\n"], ids=["no-final-line-feed",
                                                                    "final-line-feed"])
@pytest.mark.parametrize("above, below", [
    (b"", OTHER), (ABOVE, b""), (ABOVE, OTHER), (b"", OTHER + b"# last, no line feed"),
], ids=["below", "above", "above-and-below", "below-without-a-final-line-feed"])
def test_every_other_line_stays_whole_on_its_own_line(tmp_path, addition, before, above, below):
    """The repair's lines appended after `before`, then another writer's
    text above and below them: taking the repair out leaves the other
    writer's lines as that writer wrote them, each on its own line."""
    path = tmp_path / "file.conf"
    written = before + on_own_line(before, addition)
    path.write_bytes(above + written + below)
    assert put_back(Change(str(path), before, written)) == OTHERS_KEPT
    kept = path.read_bytes()
    expected_lines = (above + before).splitlines() + below.splitlines()
    assert kept.splitlines() == expected_lines
    assert kept.startswith(above + before) and kept.endswith(below)
    # Where nothing was written below, the last line is again as it was.
    if not below:
        assert kept == above + before
