"""Line consumers: asynchronous sequences of trimmed input lines."""
from __future__ import annotations

import abc
import asyncio
import enum
import os

from velto_event_diagnostics.streams.fifo import PathArg, create_fifo, open_fifo


class Consumer(abc.ABC):
    """An asynchronous sequence of messages; iterating it gives the consumer
    itself, and each step awaits `consume_next`."""

    @abc.abstractmethod
    async def consume_next(self) -> bytes | None:
        """Consume the next message; None when there is no more to consume."""
        raise NotImplementedError

    def __aiter__(self) -> "Consumer":
        return self

    async def __anext__(self) -> bytes:
        msg = await self.consume_next()
        if msg is None:
            raise StopAsyncIteration
        return msg


class StreamReaderConsumer(Consumer):
    """Lines of a borrowed `asyncio.StreamReader`, stripped of ASCII white
    space at both ends. A last line without its line feed is dropped, and so
    is a line longer than the reader's limit: reading goes on after it."""

    def __init__(self, reader: asyncio.StreamReader) -> None:
        self.__reader = reader

    async def consume_next(self) -> bytes | None:
        line = await self.__read_line()
        if line.endswith(b"\n"):
            return line.strip()
        return None

    async def __read_line(self) -> bytes:
        """The next line that the reader's limit holds, with its line feed;
        at the end of the stream what is left, without one."""
        dropping = False
        while True:
            try:
                line = await self.__reader.readuntil(b"\n")
            except asyncio.IncompleteReadError as end:
                return end.partial
            except asyncio.LimitOverrunError as overrun:
                # The reader keeps what it has; drop it, and the rest of the
                # line with it.
                await self.__reader.readexactly(overrun.consumed)
                dropping = True
                continue
            if not dropping:
                return line
            dropping = False


class FifoConsumer(Consumer):
    """Lines read from a named pipe without blocking the event loop.

    Used as an asynchronous scope: entering opens the pipe (creating it with
    CREATE_FIFO), leaving closes it. With REOPEN_STREAM an ended stream is
    opened once more per `consume_next`, so the next writer is read too.
    """

    class Flags(enum.IntFlag):
        NONE = 0
        CREATE_FIFO = 1
        REOPEN_STREAM = 2

    def __init__(self, path: PathArg,
                 flags: "FifoConsumer.Flags" = Flags.CREATE_FIFO | Flags.REOPEN_STREAM) -> None:
        self.__path = path
        self.__flags = flags
        self.__fifo = None
        self.__transport: asyncio.ReadTransport | None = None
        self.__consumer: StreamReaderConsumer | None = None

    async def __aenter__(self) -> "FifoConsumer":
        if not os.path.exists(self.__path):
            if not self.__flags & self.Flags.CREATE_FIFO:
                raise FileNotFoundError(f"file {os.fspath(self.__path)} not found")
            create_fifo(self.__path)
        await self.__open()
        return self

    async def __aexit__(self, exc_type, exc, tb) -> None:
        self.__close()

    async def consume_next(self) -> bytes | None:
        if self.__consumer is None:
            raise RuntimeError("FifoConsumer used outside its scope")
        msg = await self.__consumer.consume_next()
        if msg is not None:
            return msg
        if self.__flags & self.Flags.REOPEN_STREAM:
            await self.__open()
            return await self.__consumer.consume_next()
        return None

    @property
    def __is_open(self) -> bool:
        return self.__consumer is not None

    async def __open(self) -> None:
        if self.__is_open:
            self.__close()
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader(loop=loop)
        try:
            # No writer needed: with O_NONBLOCK the open returns at once, and
            # the stream ends only after a writer has come and gone.
            self.__fifo = os.fdopen(open_fifo(self.__path, os.O_RDONLY | os.O_NONBLOCK), "rb", 0)
            self.__transport, _ = await loop.connect_read_pipe(
                lambda: asyncio.StreamReaderProtocol(reader, loop=loop), self.__fifo)
        except BaseException:
            # A failed or cancelled open leaves nothing behind.
            self.__close()
            raise
        self.__consumer = StreamReaderConsumer(reader)

    def __close(self) -> None:
        # The transport first: it stops watching the descriptor before the
        # file closes it, so a later pipe may reuse the number.
        if self.__transport is not None:
            self.__transport.close()
            self.__transport = None
        if self.__fifo is not None:
            self.__fifo.close()
            self.__fifo = None
        if self.__consumer is not None:
            self.__consumer = None
