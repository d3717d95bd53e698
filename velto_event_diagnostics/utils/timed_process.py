"""Every program the tool starts runs through `run_timed`: without a shell,
its outputs captured, and bounded as a whole. The limit holds however the
child behaves: one that ignores SIGTERM is killed with SIGKILL, one that
leaves a descendant in another session holding its pipes is not waited on
for them, and one that writes without end is stopped at the output limit."""
from __future__ import annotations

import asyncio
import os
import signal
import subprocess
from typing import NamedTuple, Sequence

# What one output of a child may hold: no program this tool starts answers
# with more, and within its time limit a child could fill the memory.
OUTPUT_LIMIT = 1 << 20
# A killed child is gone at once unless the kernel holds it in an
# uninterruptible wait; its reaping is not awaited longer than this.
_REAP_GRACE = 2.0
_CHUNK = 1 << 16


class Finished(NamedTuple):
    returncode: int
    stdout: bytes
    stderr: bytes


def decode_output(data: bytes) -> str:
    """A captured output as UTF-8, strictly; nothing gives the empty text."""
    return data.decode("utf-8") if data else ""


class CommandTimedOut(TimeoutError):
    """The time-out of `run_timed`, with what the child wrote before it."""

    def __init__(self, stdout: bytes, stderr: bytes) -> None:
        super().__init__("Command timed out")
        self.stdout = stdout
        self.stderr = stderr


class OutputTooLarge(RuntimeError):
    """A child wrote more than its output limit, and was killed."""


class _Output:
    """One pipe from the child, read as it fills."""

    def __init__(self, pipe, limit: int, overflow: asyncio.Future) -> None:
        self.fd = pipe.fileno()
        self.pipe = pipe
        self.data = bytearray()
        self.limit = limit
        self.overflow = overflow
        self.open = True
        os.set_blocking(self.fd, False)

    def read_available(self) -> None:
        """Reads what the pipe holds now, up to its end."""
        while self.open:
            try:
                chunk = os.read(self.fd, _CHUNK)
            except BlockingIOError:
                return
            if not chunk:
                self.open = False
                return
            self.data += chunk
            if len(self.data) > self.limit:
                if not self.overflow.done():
                    self.overflow.set_result(None)
                return


class _Child:
    def __init__(self, argv: list[str], *, merge_stderr: bool, pass_fds: Sequence[int],
                 limit: int) -> None:
        self.loop = asyncio.get_running_loop()
        self.program = argv[0]
        self.limit = limit
        # A session of its own: its whole group can be killed at once.
        self.proc = subprocess.Popen(
            argv, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if merge_stderr else subprocess.PIPE,
            start_new_session=True, pass_fds=tuple(pass_fds))
        self.exited = self.loop.create_future()
        self.overflow = self.loop.create_future()
        self.outputs = [_Output(pipe, limit, self.overflow)
                        for pipe in (self.proc.stdout, self.proc.stderr) if pipe is not None]
        self.pidfd = os.pidfd_open(self.proc.pid)
        self.loop.add_reader(self.pidfd, self.__on_exit)
        for output in self.outputs:
            self.loop.add_reader(output.fd, self.__on_output, output)

    def __on_exit(self) -> None:
        self.loop.remove_reader(self.pidfd)
        if not self.exited.done():
            self.exited.set_result(None)

    def __on_output(self, output: _Output) -> None:
        output.read_available()
        if not output.open:
            self.loop.remove_reader(output.fd)

    async def outcome(self, timeout: float) -> Finished:
        await asyncio.wait([self.exited, self.overflow], timeout=timeout,
                           return_when=asyncio.FIRST_COMPLETED)
        if not self.overflow.done() and self.exited.done():
            # All the child wrote is in its pipes once it has ended: what a
            # descendant writes later, or keeps the pipes open for, is not
            # waited for.
            self.drain()
            if not self.overflow.done():
                self.proc.wait()
                return Finished(self.proc.returncode, *self.captured())
        self.kill()
        await asyncio.wait([self.exited], timeout=_REAP_GRACE)
        self.drain()
        self.proc.poll()
        if self.overflow.done():
            raise OutputTooLarge(f"{self.program} wrote more than {self.limit} bytes")
        raise CommandTimedOut(*self.captured())

    def drain(self) -> None:
        for output in self.outputs:
            output.read_available()

    def captured(self) -> tuple[bytes, bytes]:
        stdout = bytes(self.outputs[0].data)
        stderr = bytes(self.outputs[1].data) if len(self.outputs) > 1 else b""
        return stdout, stderr

    def kill(self) -> None:
        for kill in (lambda: os.killpg(self.proc.pid, signal.SIGKILL), self.proc.kill):
            try:
                kill()
            except (ProcessLookupError, PermissionError):
                pass

    def close(self) -> None:
        """Stops watching and closes the pipes, whoever still holds their
        other ends; a child that is still there is reaped later, by the
        subprocess module."""
        self.loop.remove_reader(self.pidfd)
        os.close(self.pidfd)
        for output in self.outputs:
            self.loop.remove_reader(output.fd)
            output.pipe.close()


async def run_timed(program: str, *args: str, timeout: float, merge_stderr: bool = False,
                    pass_fds: Sequence[int] = (), output_limit: int = OUTPUT_LIMIT) -> Finished:
    """Runs `program` with `args`, its standard input inherited, and returns
    its status and outputs within `timeout` seconds.

    On the time-out the child's whole process group is killed with SIGKILL
    and `CommandTimedOut` is raised, with what it wrote until then; a
    cancellation kills it the same way. An output past `output_limit` bytes
    kills it too and raises `OutputTooLarge`. With `merge_stderr` both
    outputs come in `stdout`, in the order written. `pass_fds` stay open in
    the child. A program that cannot be started raises as `subprocess.Popen`
    does."""
    child = _Child([program, *args], merge_stderr=merge_stderr, pass_fds=pass_fds,
                   limit=output_limit)
    try:
        return await child.outcome(timeout)
    except BaseException:
        child.kill()
        raise
    finally:
        child.close()
