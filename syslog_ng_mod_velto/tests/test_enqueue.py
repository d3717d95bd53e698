"""Channels of further events on the stand-in host: pairing of parsers and
sources, room, and what a stop does with queued events."""
import logging

import pytest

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


class RefusingSource(glue.EnqueuedSource):
    """Refuses every message whose text is in `refused`; may enqueue more
    while it posts, as parsers still running at a stop do."""

    def __init__(self, refused=(), refill=None):
        super().__init__()
        self.refused, self.refill = refused, refill

    def post_message(self, msg):
        if self.refill is not None:
            self.refill.enqueue_message(f"late {msg}")
        if msg in self.refused:
            raise ValueError(f"refused {msg}")
        super().post_message(msg)


@pytest.mark.parametrize("refused, posted, error", [
    ((), ["m0", "m1", "m2", "m3"], []),
    (("m1", "m3"), ["m0", "m2"], ['2 further events of channel "stop" could not be posted at '
                                  'the stop']),
])
def test_a_stop_posts_what_is_queued(caplog, refused, posted, error):
    channel = small_channel("stop", 10)
    source = RefusingSource(refused)
    source.init({"channel": "stop"})
    for number in range(4):
        channel.enqueue_message(f"m{number}")
    source.request_exit()
    source.run()
    assert source.posted == posted
    assert records(caplog, logging.ERROR) == error
    assert channel.messages.empty()


def test_a_stop_posts_at_most_one_queue_of_events():
    channel = small_channel("busy", 3)
    source = RefusingSource(refill=channel)
    source.init({"channel": "busy"})
    channel.enqueue_message("first")
    source.request_exit()
    source.run()
    assert source.posted == ["first", "late first", "late late first"]
    assert channel.messages.qsize() == 1


def test_events_left_at_deinit_are_counted_once_no_source_runs(caplog):
    channel = small_channel("left", 10)
    first, second = started_source("left"), started_source("left")
    caplog.clear()
    for number in range(3):
        channel.enqueue_message(f"m{number}")
    first.deinit()
    assert records(caplog, logging.WARNING) == []
    second.deinit()
    second.deinit()
    assert records(caplog, logging.WARNING) == [
        '3 further events wait on channel "left" with no running EnqueuedSource']
    # A source started later (after a reload) posts them.
    third = RefusingSource()
    third.init({"channel": "left"})
    third.request_exit()
    third.run()
    assert third.posted == ["m0", "m1", "m2"]
