"""The desktop notifier through the installed routes in the real daemon,
with a private system bus that stops taking anything (a stopped
dbus-daemon): the notifications wait in the notifier's outlet, within its
bounds whatever characters they hold, and every one is sent once or
counted; and with one that restarts (an upgrade of dbus-daemon): the
notifier connects again, saying once that the bus went and once that it
is back."""
import os
import re
import signal

import pytest

from syslog_ng_mod_velto.tests.installed_route import InstalledRoute, short_folder
from syslog_ng_mod_velto.tests.private_bus import private_bus, restarting_bus  # noqa: F401
from syslog_ng_mod_velto.tests.test_daemon_installed_quiet import library_tree

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

NOTICES = 400
# 20 MB of notifications in all, each with a character outside the basic
# plane: the interpreter holds four bytes for each of their characters.
NAME = "z" * 50000 + "\U0001d11e"
# Both outlets (journal and notifier) hold 4 MiB at most.
SMALL_OUTLETS = """python {
from syslog_ng_mod_velto import outlet
outlet.OUTLET_BYTES = 4 << 20
};"""
DROPPED = 'event dropped: the queue of outlet "velto-notifier" would pass 4194304 bytes'
DROPS = re.compile(r'(\d+) events dropped at outlet "velto-notifier" since the daemon started')
# What the daemon may grow by: the two outlets (8 MiB), its window of
# records (100 of them) and a few notifications on their way.
GROWTH_KIB = 16 * 1024


@pytest.fixture
def folder():
    yield from short_folder("ntf-")


def resident_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def notice(number: int) -> str:
    return (f'<13>Dec 13 08:00:00 veltoevents: type="zolk-device-added" '
            f'zolk_name="n{number}-{NAME}"')


def test_a_bus_that_takes_nothing_holds_the_notifications_within_the_outlet_s_bounds(
        syslog_ng_daemon, private_bus, folder):
    route = InstalledRoute(library_tree(folder), folder)
    monitor = private_bus.monitor()
    daemon = route.start(syslog_ng_daemon, extra=SMALL_OUTLETS,
                         env={"DBUS_SYSTEM_BUS_ADDRESS": private_bus.address})
    pid = int(daemon.pid_path.read_text())
    before = resident_kib(pid)
    os.kill(private_bus.pid, signal.SIGSTOP)
    try:
        daemon.send([notice(n) for n in range(NOTICES)])
        daemon.wait_for(lambda: DROPPED in daemon.internal_log(), DROPPED, timeout=60)
        assert resident_kib(pid) - before < GROWTH_KIB
    finally:
        os.kill(private_bus.pid, signal.SIGCONT)

    def sent_and_dropped():
        drops = DROPS.findall(daemon.internal_log())
        return len(monitor.signals()) + (int(drops[-1]) if drops else 0)

    daemon.wait_for(lambda: sent_and_dropped() == NOTICES, "every notification sent or counted",
                    timeout=60)
    texts = [found[3][4] for found in monitor.signals()]
    assert len(texts) == len(set(texts))


def test_a_bus_that_restarts_is_connected_to_again_and_said_once(syslog_ng_daemon,
                                                                  restarting_bus, folder):
    route = InstalledRoute(library_tree(folder), folder)
    monitor = restarting_bus.monitor()
    daemon = route.start(syslog_ng_daemon,
                         env={"DBUS_SYSTEM_BUS_ADDRESS": restarting_bus.socket_address})

    def device(name):
        return f'<13>Dec 13 08:00:00 veltoevents: type="zolk-device-added" zolk_name="{name}"'

    daemon.send([device("before")])
    assert "before" in monitor.wait_for_signals(1)[0][3][4]
    restarting_bus.restart()
    monitor = restarting_bus.monitor()
    daemon.send([device(f"after{n}") for n in range(3)])
    signals = monitor.wait_for_signals(3)
    assert [found[3][4].split()[1] for found in signals] == ["after0", "after1", "after2"]
    log = daemon.internal_log()
    assert (log.count("the system bus is gone"), log.count("the system bus is back")) == (1, 1)
    assert "Traceback" not in log and "connection is closed" not in log, log
