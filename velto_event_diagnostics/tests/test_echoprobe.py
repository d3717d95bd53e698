"""The echo probe against Python peers on real named pipes: the peer reads the
probe line from the source pipe and answers on the destination pipe."""
from __future__ import annotations

import asyncio
import os
import re
import select
import threading

import pytest

from velto_event_diagnostics.utils.echoprobe import Echoprobe

from .conftest import fds_open_on
from .fifo_peers import WAIT_LIMIT, OpenCounter, Peer, write_once

PASSED = [("debug", "Echoprobe has passed")]
TIMED_OUT = [("debug", "Echoprobe failed: timeout expired")]
NOT_LISTENING = [("debug", "Echoprobe failed: logging service not started or misconfigured")]


@pytest.fixture
def pipes(tmp_path):
    """Source pipe held open for reading (as the daemon would); destination
    left for the probe to create."""
    src, dst = tmp_path / "src.pipe", tmp_path / "dst.pipe"
    os.mkfifo(src, 0o600)
    reader = os.open(src, os.O_RDONLY | os.O_NONBLOCK)
    yield src, dst, reader
    os.close(reader)


def test_messages_are_five_letters_or_digits():
    make = Echoprobe._Echoprobe__generate_echoprobe_msg
    msgs = [make() for _ in range(1000)]
    assert all(re.fullmatch(rb"[A-Za-z0-9]{5}", msg) for msg in msgs)
    assert len(set(msgs)) > 990


def probe_line(reader) -> bytes:
    """The probe line written into the source pipe, without its line feed
    (the probe writes the two apart)."""
    data = b""
    while not data.endswith(b"\n"):
        select.select([reader], [], [], WAIT_LIMIT)
        data += os.read(reader, 4096)
    return data[:-1]


# What the peer does once the probe has opened the destination pipe: each
# step gets the probe line and the destination path.
ECHO_ROWS = [
    pytest.param([lambda msg, dst: write_once(dst, b"Dec 12 13:51:31 host " + msg + b"\n")],
                 None, True, PASSED, id="header-before-message"),
    pytest.param([lambda msg, dst: write_once(dst, b"old01\nold02\n" + msg + b"\n")],
                 None, True, PASSED, id="earlier-lines-skipped"),
    pytest.param([lambda msg, dst: write_once(dst, msg + b"x\n")],
                 None, False, TIMED_OUT, id="bytes-after-message"),
    pytest.param([lambda msg, dst: write_once(dst, b"hdr " + msg + b"\n")],
                 b"ab\ncd", False, TIMED_OUT, id="line-feed-in-message"),
    pytest.param([], None, False, TIMED_OUT, id="nothing-echoed"),
    # Two ends of stream in a row end the consumer's iteration; that is no
    # echo, so the probe waits on until its limit.
    pytest.param([lambda msg, dst: write_once(dst, b""), lambda msg, dst: write_once(dst, b"")],
                 None, False, TIMED_OUT, id="writers-leave-without-echo"),
]


def limit_after(monkeypatch, done: threading.Event) -> None:
    """The probe's time limit counts from when `done` is set, not from its
    start: the peer's steps come before it expires, however busy the
    machine."""
    real_timeout = asyncio.timeout

    def timeout(delay):
        limit = real_timeout(None)
        loop = asyncio.get_running_loop()

        def start_counting() -> None:
            done.wait()
            loop.call_soon_threadsafe(lambda: limit.reschedule(loop.time() + 0.2))

        threading.Thread(target=start_counting, daemon=True).start()
        return limit

    monkeypatch.setattr(asyncio, "timeout", timeout)


@pytest.mark.parametrize("steps, fixed_msg, passed, records", ECHO_ROWS)
def test_echo(monkeypatch, log_records, pipes, steps, fixed_msg, passed, records):
    src, dst, reader = pipes
    if fixed_msg is not None:
        monkeypatch.setattr(Echoprobe, "_Echoprobe__generate_echoprobe_msg",
                            classmethod(lambda cls: fixed_msg))
    opens = OpenCounter(monkeypatch)
    seen = []
    steps_done = threading.Event()

    def step(act, last):
        def run():
            if not seen:
                seen.append(probe_line(reader))
            act(seen[0], dst)
            if last:
                steps_done.set()
        return run

    peer = Peer(opens, [(n, step(act, n == len(steps)))
                        for n, act in enumerate(steps, start=1)])
    if steps and not passed:
        limit_after(monkeypatch, steps_done)
    # A failing probe without a peer waits out its limit; a passing one gets
    # room on a busy machine, and ends at the echo.
    probe = Echoprobe(src, dst, 60 if passed else 1)
    assert asyncio.run(probe.check()) is passed
    peer.join()
    assert log_records == records
    assert probe.failure == (None if passed else "timeout expired")
    assert fds_open_on(src) == [str(reader)] and fds_open_on(dst) == []
    if fixed_msg is not None:
        assert seen == [fixed_msg]


def test_source_without_reader(tmp_path, log_records):
    src = tmp_path / "src.pipe"
    probe = Echoprobe(src, tmp_path / "dst.pipe", 5)
    assert asyncio.run(probe.check()) is False
    assert log_records == NOT_LISTENING
    assert probe.failure == "logging service not started or misconfigured"
    assert os.path.exists(src) and not os.path.exists(tmp_path / "dst.pipe")


def test_destination_in_missing_directory(tmp_path, log_records, pipes):
    src, _, reader = pipes
    with pytest.raises(FileNotFoundError):
        asyncio.run(Echoprobe(src, tmp_path / "absent" / "dst.pipe", 5).check())
    assert log_records == []
    assert fds_open_on(src) == [str(reader)]
