"""A private system-type D-Bus daemon with the package's policy, and a monitor
that records the `sendEvent` signals."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path
from typing import List, Tuple

import pytest

from tests.harness import REPO_ROOT
from tests.harness.syslog_ng_daemon import WAIT_TIMEOUT

POLICY_FILE = REPO_ROOT / "syslog_ng_mod_velto" / "dbus-policy" / "org.velto.Notifier.conf"
# The system bus's default policy: names are owned only where a policy file
# allows it; root may monitor.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  {include}
</busconfig>
"""
Signal = Tuple[str, str, str, Tuple[str, ...]]  # path, interface, member, arguments


class SignalMonitor:
    """`dbus-monitor` of the `sendEvent` signals on one bus."""

    def __init__(self, address: str, workdir: Path):
        self.out = Path(workdir) / f"monitor-{time.monotonic_ns()}.txt"
        self.stream = open(self.out, "wb")
        self.process = subprocess.Popen(
            ["dbus-monitor", "--address", address, "type='signal',member='sendEvent'"],
            stdout=self.stream, stderr=subprocess.STDOUT)
        self.wait_until(lambda: self.out.stat().st_size > 0, "the monitor to start")

    def wait_until(self, predicate, what: str, timeout: float = WAIT_TIMEOUT) -> None:
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}:\n{self.text()}")
            time.sleep(0.02)

    def text(self) -> str:
        return self.out.read_text(errors="replace")

    def signals(self) -> List[Signal]:
        found: List[Signal] = []
        for block in re.split(r"\n(?=\S)", self.text()):
            head = re.match(r"signal .* path=([^;]*); interface=([^;]*); member=(\S+)", block)
            if head and head.group(3) == "sendEvent":
                args = tuple(re.findall(r'^\s+string "(.*)"$', block, re.M))
                found.append((head.group(1), head.group(2), head.group(3), args))
        return found

    def wait_for_signals(self, count: int, settle: float = 0.3) -> List[Signal]:
        self.wait_until(lambda: len(self.signals()) >= count, f"{count} signals")
        time.sleep(settle)
        return self.signals()

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(WAIT_TIMEOUT)
        self.stream.close()


class PrivateBus:
    """A system-type bus with the package's policy, or without it
    (`policy=None`): then nobody may own the notifier's name."""

    def __init__(self, policy: Path = POLICY_FILE):
        # uid 65534 must reach the socket: not a 0700 folder of pytest's.
        self.dir = Path(tempfile.mkdtemp(prefix="bus-", dir="/tmp"))
        self.dir.chmod(0o755)
        self.config = self.dir / "bus.conf"
        include = f"<include>{policy}</include>" if policy else ""
        self.config.write_text(BUS_CONFIG.format(socket=self.dir / "socket", include=include))
        # The address without the bus's guid, which a restart changes.
        self.socket_address = f"unix:path={self.dir / 'socket'}"
        self.monitors: List[SignalMonitor] = []
        self._start()

    def _start(self) -> None:
        result = subprocess.run(["dbus-daemon", f"--config-file={self.config}", "--fork",
                                 "--print-address=1", "--print-pid=1"],
                                capture_output=True, text=True, timeout=30)
        assert result.returncode == 0, result.stderr
        address, pid = result.stdout.split()[:2]
        self.address, self.pid = address, int(pid)

    def _running(self) -> bool:
        try:
            state = Path(f"/proc/{self.pid}/stat").read_text().rpartition(")")[2].split()[0]
        except FileNotFoundError:
            return False
        return state != "Z"

    def restart(self) -> None:
        """Stops the bus and starts a new one at the same socket, as an
        upgrade of dbus-daemon does."""
        os.kill(self.pid, signal.SIGTERM)
        deadline = time.monotonic() + 30
        while self._running():
            assert time.monotonic() < deadline, "the bus did not stop"
            time.sleep(0.02)
        self._start()

    def monitor(self) -> SignalMonitor:
        monitor = SignalMonitor(self.address, self.dir)
        self.monitors.append(monitor)
        return monitor

    def close(self) -> None:
        for monitor in self.monitors:
            monitor.stop()
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def _bus(policy):
    if os.geteuid() != 0:
        pytest.skip("the private bus runs as root")
    bus = PrivateBus(policy)
    try:
        yield bus
    finally:
        bus.close()


@pytest.fixture(scope="module")
def private_bus():
    yield from _bus(POLICY_FILE)


@pytest.fixture
def restarting_bus():
    """A private system bus of the test's own, which it may restart."""
    yield from _bus(POLICY_FILE)


@pytest.fixture(scope="module")
def refusing_bus():
    """A private system bus whose policy refuses the notifier's name."""
    yield from _bus(None)
