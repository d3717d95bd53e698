"""Line producers: newline-terminated messages written without waiting."""
from __future__ import annotations

import abc
import asyncio
import os

from velto_event_diagnostics.streams.fifo import PathArg, create_fifo, open_fifo


class Producer(abc.ABC):
    @abc.abstractmethod
    def send(self, msg: bytes) -> None:
        """Send the message data to produce."""
        raise NotImplementedError


class FifoProducer(Producer):
    """Writes lines into a named pipe that a reader already holds open.

    Used as an asynchronous scope: entering creates a missing pipe and opens
    it, failing with ENXIO when nobody reads it; leaving closes it without
    waiting for bytes the pipe has not taken yet (those are dropped).
    """

    def __init__(self, path: PathArg) -> None:
        self.__path = path
        self.__fifo = None
        self.__writer: asyncio.StreamWriter | None = None

    async def __aenter__(self) -> "FifoProducer":
        if not os.path.exists(self.__path):
            create_fifo(self.__path)
        fifo = os.fdopen(open_fifo(self.__path, os.O_WRONLY | os.O_NONBLOCK), "wb", 0)
        try:
            loop = asyncio.get_running_loop()
            transport, protocol = await loop.connect_write_pipe(
                lambda: asyncio.streams.FlowControlMixin(loop=loop), fifo)
        except BaseException:
            fifo.close()
            raise
        self.__fifo = fifo
        self.__writer = asyncio.StreamWriter(transport, protocol, None, loop)
        return self

    async def __aexit__(self, exc_type, exc, tb) -> None:
        if self.__writer is not None:
            self.__writer.close()
            transport = self.__writer.transport
            if transport.get_write_buffer_size():
                # Closing would keep the descriptor watched until the bytes
                # are out, but the file closes it now: drop them instead.
                transport.abort()
        if self.__fifo is not None:
            self.__fifo.close()

    def send(self, msg: bytes) -> None:
        # Two writes, never awaited: the transport keeps what the pipe does
        # not take at once.
        self.__writer.write(msg)
        self.__writer.write(b"\n")
