"""What a stop of the daemon lost, through the installed routes with the real
journal: told at a later start exactly once, even when the next start
fails, or a reload or a stop comes before its hand-over is over, and even
when the persist file's file system is full at the stop, and whatever the
length of the persist file's name."""
import time
from pathlib import Path

import pytest

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.common.file_names import NAME_MAX
from syslog_ng_mod_velto.tests.installed_burst import fan_out_tree, library_record
from syslog_ng_mod_velto.tests.installed_route import (
    STOP_TOLD,
    InstalledRoute,
    losses_told,
    reload_answer,
    short_folder,
)

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

EVENTS = 10
RECORDS = 3
# The journal writes a few dozen lines a second: its outlet of 5 events
# overflows at once, and the stop finds events queued.
SMALL_OUTLET = """python {
from syslog_ng_mod_velto import outlet
outlet.OUTLET_CAPACITY = 5
};"""
DROPPED = 'event dropped: the queue of outlet "velto-journal" holds 5 events'
# A source that cannot open: the daemon refuses to start once the package's
# plug-ins have started.
FAILING_SOURCE = """
source s_elsewhere { unix-dgram("{dir}/no-such-folder/log.sock"); };
log { source(s_elsewhere); destination { file("{dir}/elsewhere.log"); }; };
"""
# A 64 KiB file system over the persist file's folder, its files copied
# out once the daemon has ended: $0 the folder, $1 where they go.
SMALL_STATE = ('mount -t tmpfs -o size=64k velto-state "$0" || exit 125; out=$1; shift; "$@"; '
               'status=$?; rm -f "$0/filler"; cp -a "$0/." "$out"; exit $status')


@pytest.fixture
def folder():
    yield from short_folder("sl-")


def a_stop_with_events_queued(route, syslog_ng_daemon, **start) -> tuple:
    """A daemon that is stopped while its journal's outlet holds events;
    answers the daemon and the events it wrote."""
    daemon = route.start(syslog_ng_daemon, extra=SMALL_OUTLET, **start)
    daemon.send([library_record("burst", f"r{n}") for n in range(RECORDS)])
    daemon.wait_for(lambda: DROPPED in daemon.internal_log(), DROPPED, timeout=60)
    daemon.stop()
    return daemon, sum(route.journal_events().values())


def told_once(daemon) -> int:
    """The loss told in internal() after the hand-over, checked to be told
    once and to stay so."""
    daemon.wait_for(lambda: STOP_TOLD.search(daemon.internal_log()), "the loss told", timeout=30)
    time.sleep(1)
    lines = [line for line in daemon.internal_log().splitlines() if STOP_TOLD.search(line)]
    assert len(lines) == 1, lines
    return losses_told(lines[0])


def test_a_loss_is_told_once_though_the_next_start_fails_or_ends_before_its_hand_over(
        syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, EVENTS), folder)
    daemon, written = a_stop_with_events_queued(route, syslog_ng_daemon)
    good = daemon.config_path.read_text()
    daemon.write_config(route.config(extra=SMALL_OUTLET) + FAILING_SOURCE)
    with pytest.raises(AssertionError, match="exited"):
        daemon.start()
    daemon.config_path.write_text(good)
    daemon.start()
    reload_answer(route.ctl)  # at once: the events library reloads on a new event type
    daemon.stop()
    daemon.start()
    assert written + told_once(daemon) == RECORDS * EVENTS


def test_a_loss_is_told_though_the_persist_file_s_file_system_is_full_at_the_stop(
        syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, EVENTS), folder)
    small, after = folder / "state", folder / "after"
    small.mkdir()
    after.mkdir()
    persist = "syslog-ng.persist"
    daemon = route.start(syslog_ng_daemon, extra=SMALL_OUTLET,
                         wrapper=["sh", "-c", SMALL_STATE, str(small), str(after)],
                         daemon_args=["-R", str(small / persist)])
    # Full, as the daemon sees it through its own mount namespace.
    seen = Path(f"/proc/{int(daemon.pid_path.read_text())}/root") / small.relative_to("/")
    with pytest.raises(OSError, match="No space left"), open(seen / "filler", "wb") as filler:
        filler.write(bytes(1 << 20))
    daemon.send([library_record("burst", f"r{n}") for n in range(RECORDS)])
    daemon.wait_for(lambda: DROPPED in daemon.internal_log(), DROPPED, timeout=60)
    daemon.stop()
    written = sum(route.journal_events().values())
    daemon = route.start(syslog_ng_daemon, daemon_args=["-R", str(after / persist)])
    assert written + told_once(daemon) == RECORDS * EVENTS


# Persist files whose names leave no room for the names made beside them:
# the first past the spare's bound (the file itself still fits whole), and the
# longest the daemon takes (it makes "<persist>-" itself).
LONG_PERSIST_NAMES = {
    "spare past the bound": NAME_MAX - len(f".{stop_losses.SUFFIX}.spare") + 1,
    "longest the daemon takes": NAME_MAX - 1,
}


@pytest.mark.parametrize("length", LONG_PERSIST_NAMES.values(), ids=LONG_PERSIST_NAMES.keys())
def test_a_loss_is_told_beside_a_persist_file_of_a_long_name(syslog_ng_daemon, folder, length):
    route = InstalledRoute(fan_out_tree(folder, EVENTS), folder)
    persist = ["-R", str(folder / ("p" * length))]
    daemon, written = a_stop_with_events_queued(route, syslog_ng_daemon, daemon_args=persist)
    daemon = route.start(syslog_ng_daemon, daemon_args=persist)
    assert written + told_once(daemon) == RECORDS * EVENTS
