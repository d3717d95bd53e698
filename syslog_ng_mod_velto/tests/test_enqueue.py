"""Channels of further events on the stand-in host: pairing of parsers and
fetchers, room, and what a stop does with queued events."""
import logging
import sys
import threading
import time

import pytest
import syslogng

from syslog_ng_mod_velto import enqueue, glue, reporting
from syslog_ng_mod_velto.common import event_fields
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401
from tests.harness.syslog_ng_daemon import WAIT_TIMEOUT

pytestmark = pytest.mark.usefixtures("clean_logging")
P = "syslog_ng_mod_velto.tests.daemon_plugins."


@pytest.fixture(autouse=True)
def fresh_channels(monkeypatch):
    monkeypatch.setattr(enqueue.EnqueueChannel, "_by_name", {})
    monkeypatch.setattr(reporting, "HAND_OVER_SECONDS", 0.0)
    monkeypatch.setattr(reporting, "REPORT_SECONDS", 0.0)
    # Texts and numbers stand for events here: each costs a byte.
    monkeypatch.setattr(enqueue.EnqueueChannel, "measure", staticmethod(lambda msg: 1))


def small_channel(name, capacity):
    channel = enqueue.EnqueueChannel(name, capacity)
    enqueue.EnqueueChannel._by_name[name] = channel
    return channel


def records(caplog, level):
    return [r.getMessage() for r in caplog.records if r.levelno == level]


def started_source(channel=None, kind=glue.EnqueuedFetcher):
    source = kind()
    assert source.init({} if channel is None else {"channel": channel}) is True
    return source


def queued(name):
    return enqueue.EnqueueChannel.named(name).messages.take_all()


def test_enqueue_needs_a_running_source_of_its_channel_and_room(caplog):
    channel = small_channel("a", 2)
    channel.enqueue_message("lost before any source")
    source = started_source("a")
    enqueue.EnqueueChannel.named("b").enqueue_message("lost on a channel without source")
    for msg in ("kept 1", "kept 2", "lost when full"):
        channel.enqueue_message(msg)
    assert records(caplog, logging.ERROR) == [
        'further event dropped: no EnqueuedFetcher is running on channel "a"',
        'further event dropped: no EnqueuedFetcher is running on channel "b"',
        'further event dropped: the queue of channel "a" holds 2 events',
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
        'a second EnqueuedFetcher runs on channel "x": each further event is handed over by '
        'only one of them']
    for source in (first, other_channel, second):
        source.deinit()
    started_source("x")
    assert len(records(caplog, logging.WARNING)) == 1


def test_fetchers_declared_together_share_their_channel_without_a_warning(caplog):
    together = [enqueue.EnqueuedFetcher() for _ in range(3)]
    for fetcher in together[:2]:
        assert fetcher.init({"channel": "x", "fetchers": "2"}) is True
    assert records(caplog, logging.WARNING) == []
    assert together[2].init({"channel": "x", "fetchers": "2"}) is True  # one more than said
    assert len(records(caplog, logging.WARNING)) == 1
    for fetcher in together:
        fetcher.deinit()


def fetch_all(fetcher):
    """What the host takes from the fetcher until the queue is empty."""
    while fetcher.host_fetch() == syslogng.LogFetcher.FETCH_SUCCESS:
        pass
    return fetcher.posted


def test_a_stop_hands_over_nothing_more_and_the_next_fetcher_takes_the_rest_in_order(
        caplog, monkeypatch):
    monkeypatch.setattr(enqueue, "SOURCE_POLL_SECONDS", 0.01)
    channel = small_channel("stop", 10)
    fetcher = started_source("stop")
    for number in range(4):
        channel.enqueue_message(f"m{number}")
    assert fetcher.host_fetch() == syslogng.LogFetcher.FETCH_SUCCESS
    fetcher.host_stop()
    assert fetcher.host_fetch() is None  # the host asks no more
    # Nor does a fetch that raced the stop take anything.
    assert fetcher.fetch() == (syslogng.LogFetcher.FETCH_TRY_AGAIN, None)
    assert fetcher.posted == ["m0"]
    fetcher.deinit()
    assert records(caplog, logging.ERROR) == []
    successor = started_source("stop")
    channel.enqueue_message("m4")
    assert fetch_all(successor) == ["m1", "m2", "m3", "m4"]


def test_the_waiting_events_are_logged_when_the_last_source_stops(caplog, monkeypatch):
    monkeypatch.setattr(enqueue, "SOURCE_POLL_SECONDS", 0.01)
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
        '3 further events of channel "left" wait for its next EnqueuedFetcher: a reload '
        'starts one; a shutdown loses them, and the next start tells how many it lost']
    # With no fetcher attached at all, an event has nobody to wait for.
    channel.enqueue_message("m3")
    assert records(caplog, logging.ERROR) == [
        'further event dropped: no EnqueuedFetcher is running on channel "left"']
    third = started_source("left")
    channel.enqueue_message("m4")
    assert fetch_all(third) == ["m0", "m1", "m2", "m4"]


def test_a_stop_wakes_a_waiting_fetch_at_once(monkeypatch):
    # Only the stop can end the wait within the test's.
    monkeypatch.setattr(enqueue, "SOURCE_POLL_SECONDS", 3600.0)
    small_channel("wake", 10)
    fetcher = started_source("wake")
    answers = []
    waiting = threading.Thread(target=lambda: answers.append(fetcher.fetch()), daemon=True)
    waiting.start()
    time.sleep(0.1)
    fetcher.host_stop()
    waiting.join(WAIT_TIMEOUT)
    assert answers == [(syslogng.LogFetcher.FETCH_TRY_AGAIN, None)]


def test_the_count_at_a_stop_is_what_the_fetcher_did_not_take(caplog, monkeypatch, request):
    # The host stops the fetcher from another thread while it goes on
    # fetching: each event is either handed over or counted as left, never
    # both or neither.
    monkeypatch.setattr(enqueue, "SOURCE_POLL_SECONDS", 0.01)
    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # the threads take turns often
    request.addfinalizer(lambda: sys.setswitchinterval(switch_interval))
    events = list(range(3000))
    for round_number in range(20):
        caplog.clear()
        name = f"race{round_number}"
        channel = small_channel(name, len(events))
        fetcher = started_source(name)
        for number in events:
            channel.enqueue_message(number)
        stopper = threading.Thread(target=fetcher.host_stop)
        while fetcher.host_fetch() == syslogng.LogFetcher.FETCH_SUCCESS:
            if len(fetcher.posted) == 100 * round_number + 1:
                stopper.start()
        stopper.join(WAIT_TIMEOUT)
        warnings = records(caplog, logging.WARNING)
        left = int(warnings[0].split()[0]) if warnings else 0
        assert fetcher.posted + queued(name) == events
        assert left == len(events) - len(fetcher.posted)
        fetcher.deinit()


def test_a_source_declared_the_former_way_posts_everything_and_names_the_fetcher(caplog):
    channel = small_channel("former", 10)
    source = started_source("former", glue.EnqueuedSource)
    assert records(caplog, logging.WARNING) == [
        'EnqueuedSource of channel "former" may lose further events at a reload: declare '
        'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher")) instead']
    source.window = 2  # its posts wait for room in the window
    for number in range(5):
        channel.enqueue_message(f"m{number}")
    runner = threading.Thread(target=source.run)
    runner.start()
    wait_until(lambda: len(source.posted) == 5)
    source.host_stop()
    runner.join(WAIT_TIMEOUT)
    assert not runner.is_alive()
    assert (source.posted, source.refused) == ([f"m{n}" for n in range(5)], 0)


def wait_until(predicate, timeout=WAIT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


class BlockingSource(syslogng.LogSource):
    """A source without suspend and wakeup: its posts block on a full window."""

    def request_exit(self):
        pass


class SuspendingSource(BlockingSource):
    """A source with suspend and wakeup: its posts never block."""

    def suspend(self):
        pass

    def wakeup(self):
        pass


def test_the_stand_in_host_drops_posts_into_a_full_window_silently():
    blocking = BlockingSource()
    blocking.window = 1
    for msg in ("one", "two"):  # the second waits for room, then goes
        blocking.post_message(msg)
    blocking.host_stop()
    assert blocking.post_message("while stopping") is None
    assert (blocking.posted, blocking.refused) == (["one", "two"], 1)
    flowing = SuspendingSource()
    flowing.window = 1
    flowing.post_message("fills the window")
    flowing.post_message("while suspended")
    assert (flowing.posted, flowing.refused) == (["fills the window"], 1)
    assert syslogng.Logger.lines.count(("error", syslogng.LogSource.REFUSAL)) == 2


def test_a_parser_never_waits_and_every_drop_is_counted_and_said_again(caplog, monkeypatch):
    channel = small_channel("full", 2)
    fetcher = started_source("full")
    fetcher.host_fetch()  # said after the start: nothing dropped yet
    assert records(caplog, logging.ERROR) == []
    waits = []

    def waited(*args, **kwargs):
        waits.append(args)
        return False

    # Every way the channel could wait for room, watched while the parser puts.
    with monkeypatch.context() as watch:
        for owner, name in ((threading.Condition, "wait"), (threading.Event, "wait"),
                            (time, "sleep")):
            watch.setattr(owner, name, waited)
        for number in range(5):
            channel.enqueue_message(f"m{number}")
    assert waits == []
    # One line for a burst of drops; the count holds every one.
    full = 'further event dropped: the queue of channel "full" holds 2 events'
    assert records(caplog, logging.ERROR) == [full]
    total = '{} further events dropped on channel "full" since the daemon started'
    assert fetch_all(fetcher) == ["m0", "m1"]
    assert records(caplog, logging.ERROR) == [full, total.format(3)]
    channel.enqueue_message("m5")
    channel.enqueue_message("m6")
    channel.enqueue_message("m7")
    fetcher.host_stop()  # a stop says what grew since
    assert records(caplog, logging.ERROR) == [full, total.format(3), total.format(4)]
    fetcher.deinit()
    # A reload's hand-over may lose those lines: the next fetcher says the
    # total again, and what the stopped one left comes first.
    caplog.clear()
    successor = started_source("full")
    assert fetch_all(successor) == ["m5", "m6"]
    assert records(caplog, logging.ERROR) == [total.format(4)]
    successor.deinit()


def further_event(value):
    msg = syslogng.LogMessage()
    event_fields.note_written(msg, ["MSG.velto-t.big", "MSG.velto-t.id"])
    msg["MSG.velto-t.big"] = value
    msg["MSG.velto-t.id"] = "e1"
    msg["unrelated"] = "x" * 5000  # no field of the event
    return msg


def test_a_further_event_counts_the_bytes_of_its_fields_and_the_queue_holds_so_many(caplog):
    event = further_event("v" * 10000)
    size = event_fields.event_bytes(event)
    fields_text = len('["MSG.velto-t.big", "MSG.velto-t.id"]')
    assert size == event_fields.MESSAGE_OVERHEAD_BYTES + fields_text + \
        event_fields.FIELD_BYTES_HELD * (15 + 10000 + 14 + 2)
    small = event_fields.event_bytes(further_event("small"))
    channel = enqueue.EnqueueChannel("big", 100, 3 * size + small)
    channel.measure = event_fields.event_bytes
    enqueue.EnqueueChannel._by_name["big"] = channel
    fetcher = started_source("big")
    for _ in range(4):
        channel.enqueue_message(further_event("v" * 10000))
    channel.enqueue_message(further_event("small"))  # still fits
    assert channel.messages.qsize() == 4
    assert records(caplog, logging.ERROR) == [
        f'further event dropped: the queue of channel "big" would pass {3 * size + small} bytes']
    fetch_all(fetcher)
    assert channel.messages.queued_bytes == 0
    fetcher.deinit()
