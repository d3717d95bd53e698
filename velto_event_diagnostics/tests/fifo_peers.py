"""Peers on the far end of the named pipes that the stream tests read: a
counter of the consumers' (re)opens, and writer threads that wait for them,
so each writer comes after the open it is meant for, without sleeping."""
from __future__ import annotations

import os
import threading
from typing import Callable, Sequence

from velto_event_diagnostics.streams.consumers import Consumer, FifoConsumer

# Only ends a wait for what never comes: on a loaded machine an expected
# open or write may take many seconds.
WAIT_LIMIT = 60.0


async def collect(consumer: Consumer) -> list[bytes]:
    """The messages of one iteration."""
    return [msg async for msg in consumer]


class OpenCounter:
    """Counts completed opens of every FifoConsumer (entry and reopens)."""

    def __init__(self, monkeypatch) -> None:
        self.count = 0
        self.__cond = threading.Condition()
        original = FifoConsumer._FifoConsumer__open

        async def counted_open(consumer) -> None:
            await original(consumer)
            with self.__cond:
                self.count += 1
                self.__cond.notify_all()

        monkeypatch.setattr(FifoConsumer, "_FifoConsumer__open", counted_open)

    def wait(self, count: int) -> None:
        with self.__cond:
            if not self.__cond.wait_for(lambda: self.count >= count, WAIT_LIMIT):
                raise AssertionError(f"{self.count} opens, waited for {count}")


def write_once(path, data: bytes) -> None:
    """Opens the pipe as a writer (a reader must hold it), writes all of
    `data`, however much more it is than the pipe holds, closes."""
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        os.set_blocking(fd, True)
        while data:
            data = data[os.write(fd, data):]
    finally:
        os.close(fd)


class Peer(threading.Thread):
    """Runs `steps` in order: each waits for the given number of opens, then
    acts. `join` re-raises what a step raised."""

    def __init__(self, opens: OpenCounter, steps: Sequence[tuple[int, Callable[[], None]]]):
        super().__init__(daemon=True)
        self.__opens = opens
        self.__steps = steps
        self.error: BaseException | None = None
        self.start()

    def run(self) -> None:
        try:
            for count, act in self.__steps:
                self.__opens.wait(count)
                act()
        except BaseException as exc:
            self.error = exc

    def join(self, timeout: float | None = WAIT_LIMIT) -> None:
        super().join(timeout)
        if self.error is not None:
            raise self.error


def writers(opens: OpenCounter, path, datas: Sequence[bytes]) -> Peer:
    """One writer per item: the n-th writes after the n-th open."""
    return Peer(opens, [(n, lambda d=data: write_once(path, d))
                        for n, data in enumerate(datas, start=1)])
