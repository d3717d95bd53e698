"""Children started without a shell, their outputs captured."""
from __future__ import annotations

import asyncio
import os
import signal
from typing import NamedTuple


class Finished(NamedTuple):
    returncode: int
    stdout: bytes
    stderr: bytes


def decode_output(data: bytes) -> str:
    """A captured output as UTF-8, strictly; nothing gives the empty text."""
    return data.decode("utf-8") if data else ""


async def _start(program: str, args: tuple[str, ...], **options) -> asyncio.subprocess.Process:
    return await asyncio.create_subprocess_exec(
        program, *args,
        stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, **options,
    )


async def run_captured(program: str, *args: str) -> Finished:
    """Run `program` with `args` and wait, without a limit, for both outputs
    and the exit."""
    proc = await _start(program, args)
    stdout, stderr = await proc.communicate()
    return Finished(proc.returncode, stdout, stderr)


async def run_timed(program: str, *args: str, timeout: float,
                    kill_on_cancel: bool = False) -> Finished:
    """Run `program` with `args` and wait at most `timeout` seconds for both
    outputs and the exit.

    The child leads a session of its own: on the time-out its whole process
    group is killed, since a grandchild holding the pipes would otherwise keep
    the wait going, and `TimeoutError` is raised once the child is reaped. A
    cancellation leaves the child alone, unless `kill_on_cancel`."""
    proc = await _start(program, args, start_new_session=True)
    stop_on = BaseException if kill_on_cancel else TimeoutError
    try:
        stdout, stderr = await asyncio.wait_for(proc.communicate(), timeout)
    except stop_on:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        await proc.wait()
        raise
    return Finished(proc.returncode, stdout, stderr)
