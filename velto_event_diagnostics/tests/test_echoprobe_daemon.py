"""The echo probe through a real syslog-ng: a pipe() source read without
parsing, logged into a pipe() destination."""
from __future__ import annotations

import asyncio
import os

import pytest

from velto_event_diagnostics.utils.echoprobe import Echoprobe

pytestmark = pytest.mark.daemon

ECHO_CONFIG = """
@version: 3.38
options { stats_freq(0); };
source s_probe { pipe("{dir}/src.pipe" flags(no-parse)); };
destination d_probe { pipe("{dir}/dst.pipe"); };
log { source(s_probe); destination(d_probe); };
"""


def can_write(path) -> bool:
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        return False
    return True


def test_probes_through_the_daemon(syslog_ng_daemon, log_records):
    daemon = syslog_ng_daemon(ECHO_CONFIG)
    src, dst = daemon.path("{dir}/src.pipe"), daemon.path("{dir}/dst.pipe")
    daemon.wait_for(lambda: can_write(src), "syslog-ng reading src.pipe")
    # The daemon makes a missing destination pipe at its first message and
    # fails when the probe makes it at that same moment: lay it beforehand,
    # as it lies on a system after the first run.
    os.mkfifo(dst, 0o600)
    # Each probe ends at its echo; the limit leaves room for a busy machine.
    probe = Echoprobe(src, dst, 60)

    async def probes(count: int) -> list[bool]:
        return [await probe.check() for _ in range(count)]

    assert asyncio.run(probes(20)) == [True] * 20, daemon.logs()
    assert log_records == [("debug", "Echoprobe has passed")] * 20

    daemon.stop()
    log_records.clear()
    assert asyncio.run(probe.check()) is False
    assert log_records == [
        ("debug", "Echoprobe failed: logging service not started or misconfigured")]
