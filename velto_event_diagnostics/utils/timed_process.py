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


class CommandTimedOut(TimeoutError):
    """The time-out of `run_timed`, with what the child wrote before it."""

    def __init__(self, stdout: bytes, stderr: bytes) -> None:
        super().__init__("Command timed out")
        self.stdout = stdout
        self.stderr = stderr


async def _collect(stream: asyncio.StreamReader, sink: bytearray) -> None:
    # Each chunk is kept as soon as it is read, so a cancelled collection
    # loses nothing that was read.
    while chunk := await stream.read(1 << 16):
        sink += chunk


async def run_timed(program: str, *args: str, timeout: float,
                    kill_on_cancel: bool = False) -> Finished:
    """Run `program` with `args` and wait at most `timeout` seconds for both
    outputs and the exit.

    The child leads a session of its own: on the time-out its whole process
    group is killed, since a grandchild holding the pipes would otherwise keep
    the wait going, and `CommandTimedOut` is raised once the child is reaped,
    with what it wrote until then. A cancellation leaves the child alone,
    unless `kill_on_cancel`."""
    proc = await _start(program, args, start_new_session=True)
    stdout, stderr = bytearray(), bytearray()
    stop_on = BaseException if kill_on_cancel else TimeoutError
    try:
        await asyncio.wait_for(asyncio.gather(_collect(proc.stdout, stdout),
                                              _collect(proc.stderr, stderr), proc.wait()),
                               timeout)
    except stop_on as stop:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        await proc.wait()
        if not isinstance(stop, TimeoutError):
            raise
        # What the group wrote before it was killed; a pipe that something
        # outside the group still holds is not waited for long.
        try:
            await asyncio.wait_for(asyncio.gather(_collect(proc.stdout, stdout),
                                                  _collect(proc.stderr, stderr)), 1.0)
        except TimeoutError:
            pass
        raise CommandTimedOut(bytes(stdout), bytes(stderr)) from None
    return Finished(proc.returncode, bytes(stdout), bytes(stderr))
