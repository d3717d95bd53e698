"""Line consumers on real named pipes: trimming, ends of stream and reopening,
creation and refusal of the path."""
from __future__ import annotations

import asyncio
import errno
import os
import stat

import pytest

from velto_event_diagnostics.streams.consumers import Consumer, FifoConsumer

from .conftest import fds_open_on
from .fifo_peers import OpenCounter, collect, writers

Flags = FifoConsumer.Flags
LIMIT = 10.0


@pytest.fixture
def opens(monkeypatch) -> OpenCounter:
    return OpenCounter(monkeypatch)


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "pipe"
    os.mkfifo(path, 0o600)
    return path


def read_all(path, flags, datas, opens) -> list[bytes]:
    """Messages of one iteration, one writer per (re)open."""
    async def main():
        async with asyncio.timeout(LIMIT):
            async with FifoConsumer(path, flags) as consumer:
                return await collect(consumer)

    peer = writers(opens, path, datas)
    try:
        return asyncio.run(main())
    finally:
        peer.join()


@pytest.mark.parametrize("flags, datas, expected", [
    (Flags.NONE, [b" abc \r\n"], [b"abc"]),
    (Flags.NONE, [b"\n"], [b""]),
    (Flags.NONE, [b"\n\n\t x y\x0b\x0c\n"], [b"", b"", b"x y"]),
    (Flags.NONE, [b"a\nx"], [b"a"]),
    (Flags.NONE, [b"x"], []),
    # The unterminated "x" goes, the pipe is reopened for the next writer.
    (Flags.REOPEN_STREAM, [b"x", b"line\n", b""], [b"line"]),
    (Flags.REOPEN_STREAM, [b"a\n", b"b\n", b""], [b"a", b"b"]),
    # An end of stream right after a reopen ends the iteration.
    (Flags.REOPEN_STREAM, [b"", b""], []),
    # Lines longer than the reader holds are dropped whole; reading goes on.
    (Flags.NONE, [b"a" * 65537 + b"\nok\n"], [b"ok"]),
    (Flags.NONE, [b"b" * 300000 + b"\n" + b"c" * 10 + b"\n" + b"d" * 70000 + b"\nok\n"],
     [b"c" * 10, b"ok"]),
    (Flags.NONE, [b"x" * 70000], []),
    (Flags.REOPEN_STREAM, [b"x" * 70000, b"ok\n", b""], [b"ok"]),
], ids=["both-ends-stripped", "empty-line", "empty-lines-go-on", "unterminated-dropped",
        "unterminated-only", "reopen-after-unterminated", "reopen-per-writer",
        "two-ends-in-a-row", "long-line-dropped", "long-lines-between-lines",
        "long-unterminated-end", "reopen-after-long-unterminated"])
def test_messages_of_one_iteration(fifo, opens, flags, datas, expected):
    assert read_all(fifo, flags, datas, opens) == expected
    assert opens.count == len(datas)


def test_default_flags_reopen_and_create(tmp_path, opens):
    assert FifoConsumer.__init__.__defaults__ == (Flags.CREATE_FIFO | Flags.REOPEN_STREAM,)
    path = tmp_path / "made"

    async def main():
        async with asyncio.timeout(LIMIT):
            async with FifoConsumer(path) as consumer:
                assert stat.S_ISFIFO(os.stat(path).st_mode)
                peer = writers(opens, path, [b"x", b"line\n"])
                return await consumer.consume_next(), peer

    msg, peer = asyncio.run(main())
    peer.join()
    assert msg == b"line"


@pytest.mark.parametrize("umask", [0o000, 0o022])
def test_created_pipe_is_owner_only(tmp_path, umask):
    path = tmp_path / "made"

    async def main():
        async with FifoConsumer(path):
            pass

    old = os.umask(umask)
    try:
        asyncio.run(main())
    finally:
        os.umask(old)
    assert os.stat(path).st_mode == stat.S_IFIFO | 0o600


def test_missing_path_without_create_is_not_found(tmp_path):
    path = tmp_path / "absent"

    async def main():
        async with FifoConsumer(path, Flags.NONE):
            pass

    with pytest.raises(FileNotFoundError) as caught:
        asyncio.run(main())
    assert str(caught.value) == f"file {path} not found"
    assert not os.path.lexists(path)


def test_pipe_made_meanwhile_by_another_party(fifo, monkeypatch):
    monkeypatch.setattr(os.path, "exists", lambda path: False)

    async def main():
        async with FifoConsumer(fifo):
            pass

    asyncio.run(main())


@pytest.mark.parametrize("kind", ["regular file", "directory", "device", "link to file"])
def test_only_named_pipes_are_opened(tmp_path, kind):
    path = tmp_path / "target"
    if kind == "regular file":
        path.write_text("line\n")
    elif kind == "directory":
        path.mkdir()
    elif kind == "device":
        path.symlink_to("/dev/null")
    else:
        (tmp_path / "file").write_text("line\n")
        path.symlink_to(tmp_path / "file")
    real = os.path.realpath(path)
    before = fds_open_on(real)

    async def main():
        async with FifoConsumer(path):
            pass

    with pytest.raises(OSError) as caught:
        asyncio.run(main())
    assert (caught.value.errno, caught.value.strerror) == (errno.EINVAL, "not a named pipe")
    assert fds_open_on(real) == before


def test_link_to_a_pipe_is_read(tmp_path, fifo, opens):
    link = tmp_path / "link"
    link.symlink_to(fifo)
    assert read_all(link, Flags.NONE, [b"via link\n"], opens) == [b"via link"]


def test_entry_without_writer_returns_and_leaving_is_idempotent(fifo):
    async def main():
        consumer = FifoConsumer(fifo)
        await consumer.__aexit__(None, None, None)
        async with asyncio.timeout(LIMIT):
            await consumer.__aenter__()
        assert fds_open_on(fifo)
        await consumer.__aexit__(None, None, None)
        await consumer.__aexit__(None, None, None)
        assert fds_open_on(fifo) == []
        with pytest.raises(RuntimeError):
            await consumer.consume_next()

    asyncio.run(main())


def test_consumer_is_abstract():
    with pytest.raises(TypeError):
        Consumer()
