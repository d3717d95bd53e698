"""Line producer on real named pipes: what a reader receives, a pipe nobody
reads, refusal of other kinds of path."""
from __future__ import annotations

import asyncio
import errno
import os
import stat

import pytest

from velto_event_diagnostics.streams.consumers import FifoConsumer
from velto_event_diagnostics.streams.producers import FifoProducer, Producer

from .conftest import fds_open_on
from .fifo_peers import collect


@pytest.fixture
def umask_022():
    old = os.umask(0o022)
    yield
    os.umask(old)


def send_all(path, msgs) -> FifoProducer:
    async def main():
        async with FifoProducer(path) as producer:
            for msg in msgs:
                assert producer.send(msg) is None
        return producer

    return asyncio.run(main())


def test_missing_pipe_without_reader(tmp_path, umask_022):
    path = tmp_path / "made"
    with pytest.raises(OSError) as caught:
        send_all(path, [b"lost"])
    assert caught.value.errno == errno.ENXIO
    assert os.stat(path).st_mode == stat.S_IFIFO | 0o600
    assert fds_open_on(path) == []


@pytest.mark.parametrize("msgs, received", [
    ([b"ab"], b"ab\n"),
    ([b""], b"\n"),
    ([b"a\nb"], b"a\nb\n"),
    ([b"one", b" two "], b"one\n two \n"),
])
def test_reader_receives_lines(tmp_path, msgs, received):
    path = tmp_path / "pipe"
    os.mkfifo(path, 0o600)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        send_all(path, msgs)
        assert os.read(reader, 4096) == received
        assert os.read(reader, 4096) == b""  # the writer has gone
    finally:
        os.close(reader)


@pytest.mark.parametrize("kind", ["regular file", "directory"])
def test_only_named_pipes_are_opened(tmp_path, kind):
    path = tmp_path / "target"
    if kind == "directory":
        path.mkdir()
    else:
        path.write_bytes(b"")
    with pytest.raises(OSError) as caught:
        send_all(path, [b"x"])
    assert (caught.value.errno, caught.value.strerror) == (errno.EINVAL, "not a named pipe")
    assert fds_open_on(path) == []
    if kind == "regular file":
        assert path.read_bytes() == b""


def test_leaving_twice_and_sending_after(tmp_path):
    path = tmp_path / "pipe"
    os.mkfifo(path, 0o600)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)

    async def main():
        producer = FifoProducer(path)
        await producer.__aenter__()
        producer.send(b"kept")
        await producer.__aexit__(None, None, None)
        await producer.__aexit__(None, None, None)
        producer.send(b"dropped")

    try:
        asyncio.run(main())
        assert os.read(reader, 4096) == b"kept\n"
        assert os.read(reader, 4096) == b""
    finally:
        os.close(reader)
    assert fds_open_on(path) == []


def test_leaving_drops_what_the_full_pipe_did_not_take(tmp_path):
    """Unsent bytes are dropped and the descriptor is no longer watched, so a
    pipe opened next, here a consumer's, may reuse its number."""
    path = tmp_path / "pipe"
    os.mkfifo(path, 0o600)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    size = 1 << 20
    echo = tmp_path / "echo"

    async def main():
        async with FifoProducer(path) as producer:
            producer.send(b"x" * size)
        async with asyncio.timeout(120):
            async with FifoConsumer(echo, FifoConsumer.Flags.CREATE_FIFO) as consumer:
                writer = os.open(echo, os.O_WRONLY | os.O_NONBLOCK)
                os.write(writer, b"next\n")
                os.close(writer)
                return await collect(consumer)

    try:
        assert asyncio.run(main()) == [b"next"]
        taken = b""
        while chunk := os.read(reader, 1 << 16):
            taken += chunk
        assert 0 < len(taken) < size
    finally:
        os.close(reader)


def test_producer_is_abstract():
    with pytest.raises(TypeError):
        Producer()
