"""Children whose output is captured under a time limit."""
from __future__ import annotations

import asyncio
import os
import signal
from typing import NamedTuple


class Finished(NamedTuple):
    returncode: int
    stdout: bytes
    stderr: bytes


async def run_timed(program: str, *args: str, timeout: float) -> Finished:
    """Run `program` with `args` (no shell), both outputs captured, and wait
    at most `timeout` seconds for the outputs and the exit.

    The child leads a session of its own: on the time-out its whole process
    group is killed, since a grandchild holding the pipes would otherwise keep
    the wait going, and `TimeoutError` is raised once the child is reaped. A
    cancellation leaves the child alone."""
    proc = await asyncio.create_subprocess_exec(
        program, *args,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE,
        start_new_session=True,
    )
    try:
        stdout, stderr = await asyncio.wait_for(proc.communicate(), timeout)
    except TimeoutError:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        await proc.wait()
        raise
    return Finished(proc.returncode, stdout, stderr)
