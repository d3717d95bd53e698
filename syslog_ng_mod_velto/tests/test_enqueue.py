"""Channels of further events on the stand-in host: pairing of parsers and
sources, room, and what a stop does with queued events."""
import logging
import threading
import time

import pytest
import syslogng

from syslog_ng_mod_velto import enqueue, glue
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401

pytestmark = pytest.mark.usefixtures("clean_logging")
P = "syslog_ng_mod_velto.tests.daemon_plugins."


@pytest.fixture(autouse=True)
def fresh_channels(monkeypatch):
    monkeypatch.setattr(enqueue.EnqueueChannel, "_channels", {})
    monkeypatch.setattr(enqueue, "ENQUEUE_TIMEOUT_SECONDS", 0.01)


def small_channel(name, capacity):
    channel = enqueue.EnqueueChannel(name, capacity)
    enqueue.EnqueueChannel._channels[name] = channel
    return channel


def records(caplog, level):
    return [r.getMessage() for r in caplog.records if r.levelno == level]


def started_source(channel=None):
    source = glue.EnqueuedSource()
    assert source.init({} if channel is None else {"channel": channel}) is True
    return source


def queued(name):
    channel = enqueue.EnqueueChannel.named(name)
    return [channel.messages.get_nowait() for _ in range(channel.messages.qsize())]


def test_enqueue_needs_a_running_source_of_its_channel_and_room(caplog):
    channel = small_channel("a", 2)
    channel.enqueue_message("lost before any source")
    source = started_source("a")
    enqueue.EnqueueChannel.named("b").enqueue_message("lost on a channel without source")
    for msg in ("kept 1", "kept 2", "lost when full"):
        channel.enqueue_message(msg)
    assert records(caplog, logging.ERROR) == [
        'further event dropped: no EnqueuedSource is running on channel "a"',
        'further event dropped: no EnqueuedSource is running on channel "b"',
        'further event dropped: the queue of channel "a" stayed full',
    ]
    assert queued("a") == ["kept 1", "kept 2"]
    source.deinit()
    source.deinit()
    assert not channel.has_source()


def test_parsers_enqueue_on_their_own_channel():
    sources = [started_source(), started_source("audit")]
    parsers = {}
    for label, options in (("absent", {}), ("empty", {"channel": ""}),
                           ("audit", {"channel": "audit", "k": "v"})):
        parser = glue.parser_glue(P + "EnqueueTwoParser")()
        assert parser.init(options) is True
        parsers[label] = parser
    for name, parser in parsers.items():
        msg = glue.ModVeltoLogMessage()
        msg["MESSAGE"] = name
        assert parser.parse(msg.msg) is True
    uids = {name: [m["uid"].decode() for m in queued(name)] for name in ("default", "audit")}
    assert uids == {"default": ["absent-1", "absent-2", "empty-1", "empty-2"], "audit": ["audit-1", "audit-2"]}
    # The channel is the glue's option, not the parser's.
    assert parsers["audit"].inner.options == {"k": "v"}
    for source in sources:
        source.deinit()


def test_a_second_source_on_one_channel_warns_once(caplog):
    first, other_channel, second = started_source("x"), started_source("y"), started_source("x")
    assert records(caplog, logging.WARNING) == [
        'a second EnqueuedSource runs on channel "x": each further event is posted by only '
        'one of them']
    for source in (first, other_channel, second):
        source.deinit()
    started_source("x")
    assert len(records(caplog, logging.WARNING)) == 1


class TakeWatcher:
    """Calls `on_take` with each event the channel's source takes."""

    def __init__(self, channel, on_take):
        self.real_get = channel.messages.get
        self.on_take = on_take
        channel.messages.get = self.get

    def get(self, *args, **kwargs):
        msg = self.real_get(*args, **kwargs)
        self.on_take(msg)
        return msg


def run_until_stopped_at(channel, source, stop_at):
    """Runs the source until the host stops it as it takes `stop_at`."""
    def on_take(msg):
        if msg == stop_at:
            source.host_stop()
    TakeWatcher(channel, on_take)
    source.run()


def test_a_stop_posts_nothing_more_and_the_next_source_posts_the_rest_in_order(caplog):
    channel = small_channel("stop", 10)
    source = started_source("stop")
    for number in range(4):
        channel.enqueue_message(f"m{number}")
    # The host stops the source right after it took m1 from the queue.
    run_until_stopped_at(channel, source, "m1")
    assert (source.posted, source.refused) == (["m0"], 0)
    source.deinit()
    assert records(caplog, logging.ERROR) == []
    successor = started_source("stop")
    channel.enqueue_message("m4")
    run_until_stopped_at(channel, successor, "m4")
    assert (successor.posted, successor.refused) == (["m1", "m2", "m3"], 0)
    assert queued("stop") == ["m4"]


def test_the_waiting_events_are_logged_when_the_last_source_stops(caplog):
    channel = small_channel("left", 10)
    first, second = started_source("left"), started_source("left")
    caplog.clear()
    for number in range(3):
        channel.enqueue_message(f"m{number}")
    first.host_stop()
    assert records(caplog, logging.WARNING) == []
    first.deinit()
    second.host_stop()
    second.deinit()
    second.deinit()
    assert records(caplog, logging.WARNING) == [
        '3 further events of channel "left" wait for its next EnqueuedSource: a reload '
        'starts one, a shutdown loses them']
    # With no source attached at all, an event has nobody to wait for.
    channel.enqueue_message("m3")
    assert records(caplog, logging.ERROR) == [
        'further event dropped: no EnqueuedSource is running on channel "left"']
    third = started_source("left")
    channel.enqueue_message("m4")
    run_until_stopped_at(channel, third, "m4")
    assert third.posted == ["m0", "m1", "m2"]


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def test_the_source_posts_only_while_the_daemon_leaves_room_in_its_window():
    channel = small_channel("flow", 10)
    source = started_source("flow")
    source.window = 2
    for number in range(5):
        channel.enqueue_message(f"m{number}")
    runner = threading.Thread(target=source.run)
    runner.start()
    try:
        wait_until(lambda: len(source.posted) == 2)
        time.sleep(0.3)  # suspended: it waits, it does not post into a full window
        assert source.posted == ["m0", "m1"]
        source.host_deliver()
        wait_until(lambda: len(source.posted) == 4)
    finally:
        source.host_stop()
        runner.join(5)
    assert (source.posted, source.refused) == (["m0", "m1", "m2", "m3"], 0)
    assert queued("flow") == ["m4"]


class BlockingSource(syslogng.LogSource):
    """A source without suspend and wakeup: its posts block on a full window."""

    def request_exit(self):
        pass


def test_the_stand_in_host_drops_posts_into_a_full_window_silently():
    blocking = BlockingSource()
    blocking.window = 1
    for msg in ("one", "two"):  # the second waits for room, then goes
        blocking.post_message(msg)
    blocking.host_stop()
    assert blocking.post_message("while stopping") is None
    assert (blocking.posted, blocking.refused) == (["one", "two"], 1)
    flowing = started_source("quiet")
    flowing.window = 1
    flowing.post_message("fills the window")
    flowing.post_message("while suspended")
    assert (flowing.posted, flowing.refused) == (["fills the window"], 1)
    assert syslogng.Logger.lines.count(("error", syslogng.LogSource.REFUSAL)) == 2


def test_a_full_queue_takes_events_at_once_while_its_sources_stop(caplog, monkeypatch):
    monkeypatch.setattr(enqueue, "ENQUEUE_TIMEOUT_SECONDS", 30.0)
    channel = small_channel("reload", 2)
    source = started_source("reload")
    channel.enqueue_message("m0")
    channel.enqueue_message("m1")
    # A reload asks the source to stop and waits for the parsers to finish:
    # a parser waiting for room would hold the reload up, then drop.
    source.host_stop()
    started = time.monotonic()
    channel.enqueue_message("m2")
    assert time.monotonic() - started < 1.0
    assert records(caplog, logging.ERROR) == []
    source.deinit()
    successor = started_source("reload")
    assert not channel.all_stopping
    assert queued("reload") == ["m0", "m1", "m2"]
    successor.deinit()
