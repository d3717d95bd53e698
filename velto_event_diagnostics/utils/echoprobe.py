"""End-to-end check of the log daemon: a random line written into the pipe it
reads must come back through the pipe it writes, within a time limit."""
from __future__ import annotations

import asyncio
import errno
import secrets
import string

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.streams.consumers import FifoConsumer
from velto_event_diagnostics.streams.fifo import PathArg
from velto_event_diagnostics.streams.producers import FifoProducer


class Echoprobe:
    __echoprobe_msg_size = 5
    # Letters and digits only: a line feed would split the echo, and white
    # space at either end would be trimmed off it, so it could never match.
    __echoprobe_alphabet = string.ascii_letters + string.digits

    def __init__(self, source: PathArg, destination: PathArg, max_latency: int) -> None:
        self.__producer = FifoProducer(source)
        self.__consumer = FifoConsumer(destination)
        self.__max_latency = max_latency
        self.__failure: str | None = None

    @property
    def failure(self) -> str | None:
        """Why the last check failed ("timeout expired", "logging service not
        started or misconfigured"); None after a pass."""
        return self.__failure

    async def check(self) -> bool:
        """True when the probe line came back in time; False on a time-out or
        when nobody reads the source pipe. Other OS errors are raised."""
        self.__failure = None
        limit = asyncio.timeout(self.__max_latency)
        try:
            async with limit:
                await self.__pass_check_message()
        except OSError as exc:
            # Told apart by the limit itself: an OS error with ETIMEDOUT is
            # also a TimeoutError.
            if isinstance(exc, TimeoutError) and limit.expired():
                return self.__failed("timeout expired")
            if exc.errno == errno.ENXIO:
                return self.__failed("logging service not started or misconfigured")
            raise
        logger.debug("Echoprobe has passed")
        return True

    def __failed(self, reason: str) -> bool:
        self.__failure = reason
        logger.debug(f"Echoprobe failed: {reason}")
        return False

    async def __pass_check_message(self) -> None:
        msg = self.__generate_echoprobe_msg()
        async with self.__producer as producer:
            producer.send(msg)
        async with self.__consumer as consumer:
            # An ended iteration is no echo: iterate again (the consumer
            # reopens the pipe) until the line comes or the limit strikes.
            while True:
                async for line in consumer:
                    if line[-self.__echoprobe_msg_size:] == msg:
                        return

    @classmethod
    def __generate_echoprobe_msg(cls) -> bytes:
        return "".join(secrets.choice(cls.__echoprobe_alphabet)
                       for _ in range(cls.__echoprobe_msg_size)).encode("ascii")
