"""The one bounded way the tool starts programs: every way a child can hold a
call (its own hang, a descendant in another session that keeps the pipes, a
deaf ear to SIGTERM, endless output) ends within the limit."""
from __future__ import annotations

import asyncio
import os
import signal
import time

import pytest

from velto_event_diagnostics.utils.timed_process import (
    CommandTimedOut,
    OutputTooLarge,
    run_timed,
)

from .conftest import running

# Room for a loaded machine to start the child (which says "started" and
# writes its pid first) before the limit strikes.
LIMIT = 10.0
# Far past the limit, and far inside what the test may take: a call that
# waits for any of these has not ended within the bound.
HOLD = 300


def pid_file_child(tmp_path, body: str) -> tuple[list[str], object]:
    pid_file = tmp_path / "held.pid"
    return ["sh", "-c", body.format(pid_file=pid_file, hold=HOLD)], pid_file


HELD_ROWS = [
    # The child ends, a descendant in a session of its own keeps the pipes.
    pytest.param("setsid sleep {hold} & echo $! > {pid_file}; echo done", "ends",
                 id="child-ends-descendant-keeps-pipes"),
    # The child hangs and so does such a descendant.
    pytest.param("setsid sleep {hold} & echo $! > {pid_file}; echo started; exec sleep {hold}",
                 "times-out", id="child-hangs-descendant-keeps-pipes"),
    # The child takes no notice of SIGTERM.
    pytest.param("trap '' TERM; echo $$ > {pid_file}; echo started; while :; do sleep 1; done",
                 "times-out", id="child-ignores-sigterm"),
]


@pytest.mark.parametrize("body, outcome", HELD_ROWS)
async def test_call_ends_within_its_limit(tmp_path, body, outcome):
    argv, pid_file = pid_file_child(tmp_path, body)
    start = time.monotonic()
    if outcome == "ends":
        done = await run_timed(*argv, timeout=LIMIT * 10)
        assert (done.returncode, done.stdout) == (0, b"done\n")
    else:
        with pytest.raises(CommandTimedOut) as raised:
            await run_timed(*argv, timeout=LIMIT)
        assert raised.value.stdout == b"started\n"
    assert time.monotonic() - start < HOLD / 3
    held = int(pid_file.read_text())
    if "setsid" in body:
        # Outside the child's group: left alone, only not waited for.
        assert running(held)
        os.kill(held, signal.SIGKILL)
    else:
        assert not running(held)


async def test_endless_output_is_stopped_at_the_limit():
    start = time.monotonic()
    with pytest.raises(OutputTooLarge, match=r"^yes wrote more than 65536 bytes$"):
        await run_timed("yes", timeout=HOLD, output_limit=1 << 16)
    assert time.monotonic() - start < HOLD / 3


async def test_both_outputs_merged_in_order():
    done = await run_timed("sh", "-c", "echo a; echo b >&2; echo c", timeout=HOLD,
                           merge_stderr=True)
    assert done == (0, b"a\nb\nc\n", b"")


async def test_cancelled_call_kills_the_child(tmp_path):
    argv, pid_file = pid_file_child(tmp_path, "echo $$ > {pid_file}; exec sleep {hold}")
    task = asyncio.create_task(run_timed(*argv, timeout=HOLD))
    while not pid_file.exists() or not pid_file.read_text():
        await asyncio.sleep(0.02)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    deadline = time.monotonic() + HOLD / 3
    while running(int(pid_file.read_text())):
        assert time.monotonic() < deadline
        await asyncio.sleep(0.02)
