"""Outlets on the stand-in host: a destination named in a parser statement,
its queue's bounds, the thread's delivery and what a stop leaves."""
import json
import logging
import threading
import time

import pytest
from syslogng import LogMessage

from syslog_ng_mod_velto import glue, outlet, reporting, stop_losses
from syslog_ng_mod_velto.bounded_queue import BoundedQueue, Taker
from syslog_ng_mod_velto.destinations import FollowUpStep, Parcel, Partly, SendResult
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401
from tests.harness.syslog_ng_daemon import WAIT_TIMEOUT

pytestmark = pytest.mark.usefixtures("clean_logging")
P = "syslog_ng_mod_velto.tests.test_outlet."


@pytest.fixture(autouse=True)
def fresh_outlets(monkeypatch, tmp_path):
    monkeypatch.setattr(outlet.Outlet, "_by_name", {})
    monkeypatch.setattr(outlet, "RETRY_SECONDS", 0.01)
    monkeypatch.setattr(outlet, "TAKE_SECONDS", 0.01)
    monkeypatch.setattr(outlet, "FOLLOW_UP_SECONDS", 0.05)
    monkeypatch.setattr(outlet, "GATHER_SECONDS", 0.0)
    # A stop that the test holds up (a closed gate) waits no longer.
    monkeypatch.setattr(outlet, "STOP_WAIT_SECONDS", 0.2)
    monkeypatch.setattr(reporting, "HAND_OVER_SECONDS", 0.0)
    monkeypatch.setattr(reporting, "REPORT_SECONDS", 0.0)
    ledger = tmp_path / "persist.velto-stop-losses"
    monkeypatch.setattr(stop_losses, "ledger_file", lambda: ledger)
    monkeypatch.setattr(stop_losses, "_left", {})
    monkeypatch.setattr(stop_losses, "_untold", {})
    monkeypatch.setattr(stop_losses, "_unreadable", [])
    monkeypatch.setattr(stop_losses, "_unfinished", {})
    monkeypatch.setattr(stop_losses, "_untold_unfinished", {})
    monkeypatch.setattr(stop_losses, "_owed", {})
    monkeypatch.setattr(stop_losses, "_previous_read", False)
    monkeypatch.setattr(stop_losses, "_said_at_once", False)
    RecordingDestination.answers.clear()
    RecordingDestination.delivered.clear()
    RecordingDestination.followed.clear()
    RecordingDestination.reopened.clear()
    RecordingDestination.fails.clear()
    RecordingDestination.room[:] = [1000]
    for gate in (RecordingDestination.gate, RecordingDestination.protection_gate):
        gate.set()
    yield ledger
    for gate in (RecordingDestination.gate, RecordingDestination.protection_gate):
        gate.set()


class RecordingDestination:
    """Prepares the message's "n" and delivers it by the answers set for it
    (True when none is set), waiting while `gate` is closed. Its follow-up:
    a protection step, held while `protection_gate` is closed, then a step
    that asks the daemon."""

    answers: dict = {}
    delivered: list = []
    followed: list = []  # at each protection step, the events written before it
    reopened: list = []  # likewise at each step that asks the daemon
    gate = threading.Event()
    protection_gate = threading.Event()
    room = [1000]  # how many more items `deliver_many` of the batch class takes
    fails: set = set()  # the steps that raise once, after they did their part

    def __init__(self, options):
        self.options = options

    def follow_up_steps(self):
        return (FollowUpStep("protection", self.follow_up),
                FollowUpStep("reopen", self.reopen, asks_daemon=True))

    @classmethod
    def written(cls):
        return [n for n, answer in cls.delivered if answer is True]

    def reopen(self):
        self.reopened.append(self.written())
        self._fail_once("reopen")

    def _fail_once(self, step):
        if step in self.fails:
            self.fails.discard(step)
            raise OSError(f"{step} failed")

    def prepare(self, msg):
        n = msg["n"].decode()
        if n == "refuse":
            return None
        if n == "raise":
            raise ValueError("cannot prepare")
        return Parcel(n, int(msg["size"] or 1))

    def deliver(self, n):
        self.gate.wait()
        answers = self.answers.get(n)
        answer = answers.pop(0) if answers else True
        self.delivered.append((n, answer))
        return answer

    def follow_up(self):
        self.protection_gate.wait()
        self.followed.append(self.written())
        self._fail_once("protection")


class BatchDestination(RecordingDestination):
    """Writes several at once, as many as its `room` takes; the rest is
    not connected."""

    def deliver_many(self, payloads):
        self.gate.wait()
        taken = min(len(payloads), self.room[0])
        self.room[0] -= taken
        self.delivered.extend((n, True) for n in payloads[:taken])
        if taken == len(payloads):
            return True
        self.delivered.extend((n, SendResult.NOT_CONNECTED) for n in payloads[taken:taken + 1])
        return Partly(taken, SendResult.NOT_CONNECTED) if taken else SendResult.NOT_CONNECTED


Recording = glue.outlet_glue(P + "RecordingDestination")
Batch = glue.outlet_glue(P + "BatchDestination")


def host_message(n, size=1):
    msg = LogMessage()
    msg["n"] = str(n)
    msg["size"] = str(size)
    return msg


def started(options=None, glue_class=None):
    parser = (glue_class or Recording)()
    assert parser.init(dict(options or {"outlet": "o"})) is True
    return parser


def wait_until(predicate, timeout=WAIT_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.005)


def errors(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]


def test_the_queue_holds_events_and_bytes_up_to_its_bounds():
    queue = BoundedQueue(3, 100)
    assert [queue.put(n, 40) for n in "ab"] == [None, None]
    assert queue.put("c", 21) == "would pass 100 bytes"
    assert queue.put("c", 20) is None
    assert queue.put("d", 0) == "holds 3 events"
    taker = Taker()
    assert queue.take(taker, 0, hold=True) == "a" and queue.queued_bytes == 60
    assert queue.put("d", 40) is None  # room again in both
    assert queue.stop(taker) == 4  # the held one counts as left until done
    assert queue.done() == 3


@pytest.mark.parametrize("items, size_bytes, taken, left", [
    (5, 100, "abcd", ""),  # all of them at once
    (2, 100, "ab", "cd"),  # no more items than asked for
    (5, 50, "ab", "cd"),  # nor more bytes: the third would pass them
])
def test_a_batch_takes_queued_items_in_order_within_its_bounds(items, size_bytes, taken, left):
    queue = BoundedQueue(10, 1000)
    for name in "abcd":
        queue.put(name, 20)
    taker = Taker()
    assert "".join(queue.take_more(taker, items, size_bytes)) == taken
    assert (queue.held, queue.queued_bytes) == (len(taken), 20 * len(left))
    assert queue.put("e", 20) is None
    assert [queue.take(taker, 0) for _ in range(len(left) + 1)] == [*left, "e"]
    assert queue.stop(taker) == len(taken) and queue.take_more(taker, 5, 100) == []


# Events of SIZE bytes, a batch's bytes bound at BATCH_BYTES items of them.
SIZE = 1000
BATCH_BYTES = 10 * (SIZE + outlet.ITEM_OVERHEAD_BYTES)


@pytest.mark.parametrize("queued, arriving, batch, steps, size", [
    (0, [3] * 9, 1000, 5, 1),  # a burst: the whole gather, no longer
    (0, [3, 0, 3], 1000, 2, 1),  # the burst ended: the last events go at once
    (0, [3] * 9, 10, 3, 1),  # a batch is queued: it goes at once
    (20, [3] * 9, 10, 0, 1),
    (0, [3] * 9, 1000, 4, SIZE),  # a batch's bytes are queued: they go at once
    (20, [3] * 9, 1000, 0, SIZE),
])
def test_a_batch_gathers_while_events_keep_coming(monkeypatch, queued, arriving, batch, steps,
                                                  size):
    """The thread's wait for a batch, its clock stood in for: each step
    of the wait sees the events that arrived meanwhile."""
    monkeypatch.setattr(outlet, "BATCH_ITEMS", batch)
    monkeypatch.setattr(outlet, "BATCH_BYTES", BATCH_BYTES)
    monkeypatch.setattr(outlet, "GATHER_SECONDS", 0.05)
    the_outlet = outlet.Outlet("gather")
    the_outlet.stopped = False
    the_outlet._running.set()
    destination = BatchDestination({})
    put = iter(range(1000))
    for _ in range(1 + queued):
        the_outlet.put(destination, next(put), size)
    slept = []

    def step(seconds):
        for _ in range(arriving[len(slept)]):
            the_outlet.put(destination, next(put), size)
        slept.append(seconds)

    monkeypatch.setattr(outlet, "time", type("Clock", (), {"sleep": staticmethod(step),
                                                           "monotonic": time.monotonic}))
    taken = [payload for _, payload in the_outlet._take()]
    assert slept == [0.05 / outlet.GATHER_STEPS] * steps
    expected = 1 + queued + sum(arriving[:steps])
    # The first item, and as many more as the batch's bounds take.
    more = min(expected - 1, batch - 1, BATCH_BYTES // (size + outlet.ITEM_OVERHEAD_BYTES))
    assert taken == list(range(1 + more))


def test_every_message_goes_on_along_its_path_and_is_delivered_in_order(caplog):
    parser = started({"outlet": "o", "k": "v"})
    assert parser.inner.options == {"k": "v"}  # the outlet is the glue's option
    for n in (*range(5), "refuse", "raise", 5):
        assert parser.parse(host_message(n)) is True
    wait_until(lambda: len(RecordingDestination.delivered) == 6)
    assert [n for n, _ in RecordingDestination.delivered] == ["0", "1", "2", "3", "4", "5"]
    assert errors(caplog) == [f"destination {P}RecordingDestination failed"]
    parser.deinit()


def test_past_either_bound_an_event_is_dropped_and_counted(caplog, monkeypatch):
    monkeypatch.setattr(outlet, "ITEM_OVERHEAD_BYTES", 100)
    parser = started()
    RecordingDestination.gate.clear()  # the first is delivered only once the rest are queued
    queue = parser.outlet.items
    queue.events, queue.size_bytes = 3, 1300
    parser.parse(host_message(0))
    wait_until(lambda: queue.held == 1)
    # Each item counts 100 bytes more: 500 + 600, then 300 passes 1300; 101, then full.
    sizes = [400, 500, 200, 1, 1]
    for n, size in enumerate(sizes, 1):
        parser.parse(host_message(n, size))
    assert errors(caplog) == [
        'event dropped: the queue of outlet "o" would pass 1300 bytes',
        'event dropped: the queue of outlet "o" holds 3 events']
    RecordingDestination.gate.set()
    wait_until(lambda: len(RecordingDestination.delivered) == 4)
    wait_until(lambda: len(errors(caplog)) == 3)
    assert errors(caplog)[2] == '2 events dropped at outlet "o" since the daemon started'
    assert [n for n, _ in RecordingDestination.delivered] == ["0", "1", "2", "4"]
    parser.deinit()


def test_answers_are_tried_again_as_the_daemon_would(caplog):
    RecordingDestination.answers.update({
        "0": [SendResult.NOT_CONNECTED] * 5,  # for as long as it takes
        "1": [False, False, False],  # three tries, then dropped
        "2": [False, True],
        "3": [SendResult.REFUSED]})  # done with: the destination logged it
    parser = started()
    for n in range(5):
        parser.parse(host_message(n))
    wait_until(lambda: len(RecordingDestination.delivered) == 13)
    assert RecordingDestination.delivered == [
        *[("0", SendResult.NOT_CONNECTED)] * 5, ("0", True), *[("1", False)] * 3,
        ("2", False), ("2", True), ("3", SendResult.REFUSED), ("4", True)]
    wait_until(lambda: len(errors(caplog)) == 2)
    assert errors(caplog) == ['event dropped: outlet "o" gave up after 3 tries',
                              '1 events dropped at outlet "o" since the daemon started']
    # Only after written events: the refused and the dropped have none, and
    # the last written is followed too.
    wait_until(lambda: RecordingDestination.followed[-1:] == [["0", "2", "4"]])
    followed = RecordingDestination.followed
    assert all(len(a) < len(b) for a, b in zip(followed, followed[1:])), followed
    parser.deinit()


def test_one_follow_up_covers_the_events_written_before_it_starts():
    parser = started()
    RecordingDestination.gate.clear()  # the first is in hand while the others queue
    parser.parse(host_message(0))
    wait_until(lambda: parser.outlet.items.held == 1)
    for n in range(1, 6):
        parser.parse(host_message(n))
    RecordingDestination.gate.set()
    wait_until(lambda: len(RecordingDestination.delivered) == 6)
    wait_until(lambda: RecordingDestination.followed == [[str(n) for n in range(6)]])
    parser.parse(host_message(6))
    wait_until(lambda: len(RecordingDestination.followed) == 2)
    assert RecordingDestination.followed[1] == [str(n) for n in range(7)]
    parser.deinit()


@pytest.mark.parametrize("failing", ["protection", "reopen"])
def test_a_step_that_raises_ends_its_run_and_the_next_line_gets_its_own(fresh_outlets, caplog,
                                                                         failing):
    RecordingDestination.fails.add(failing)
    parser = started()
    parser.parse(host_message(0))
    # The run goes on past the step that failed, and its lines are done with.
    wait_until(lambda: RecordingDestination.reopened == [["0"]])
    wait_until(lambda: unfinished(fresh_outlets) == {})
    assert RecordingDestination.followed == [["0"]]
    assert f"{failing} failed" in caplog.text
    parser.parse(host_message(1))
    wait_until(lambda: RecordingDestination.reopened[-1:] == [["0", "1"]])
    assert RecordingDestination.followed == [["0"], ["0", "1"]]
    wait_until(lambda: unfinished(fresh_outlets) == {})
    parser.deinit()


def ledger(path):
    text = path.read_text().strip() if path.exists() else ""
    return json.loads(text)["left"] if text else {}


def test_a_stop_writes_down_what_is_left_and_a_reload_takes_it_back(fresh_outlets):
    first, second = started(), started()  # the two paths of one outlet
    RecordingDestination.gate.clear()
    for n in range(4):
        first.parse(host_message(n))
    wait_until(lambda: first.outlet.items.held == 1)
    first.deinit()
    assert ledger(fresh_outlets) == {}  # the other path still runs
    second.deinit()
    label = 'events of outlet "o"'
    assert ledger(fresh_outlets) == {label: [4, 0]}  # three queued, one in hand
    RecordingDestination.gate.set()
    wait_until(lambda: ledger(fresh_outlets) == {label: [3, 0]})  # the one in hand is written
    assert [n for n, _ in RecordingDestination.delivered] == ["0"]
    successor = started()  # a reload: nothing was lost
    assert ledger(fresh_outlets) == {}
    wait_until(lambda: len(RecordingDestination.delivered) == 4)
    successor.deinit()
    assert ledger(fresh_outlets) == {}


def test_the_next_process_tells_what_the_last_stop_left(fresh_outlets, caplog, monkeypatch):
    fresh_outlets.write_text(json.dumps({"process": "an earlier one", "left": {
        'events of outlet "o"': [7, 0], 'further events of channel "c"': [2, 30],
        'events of outlet "p"': [0, 4]}}))
    monkeypatch.setattr(reporting, "HAND_OVER_SECONDS", 0.5)
    parser = started()
    lines = ['the daemon\'s last stop lost 7 events of outlet "o"',
             'the daemon\'s last stop lost 2 further events of channel "c"; 30 more had been '
             'dropped since it started',
             'the daemon\'s last run dropped 4 events of outlet "p" in all']
    assert errors(caplog) == lines  # at once, on the daemon's standard error at its start
    wait_until(lambda: errors(caplog) == lines * 2)  # and after the hand-over
    assert ledger(fresh_outlets) == {}
    parser.deinit()
    monkeypatch.setattr(outlet.Outlet, "_by_name", {})
    started().deinit()  # told once per process
    assert errors(caplog) == lines * 2


def unfinished(path):
    text = path.read_text().strip() if path.exists() else ""
    return json.loads(text)["unfinished"] if text else {}


def test_a_batch_is_written_as_far_as_it_fits_and_the_rest_waits_counted_as_left(
        fresh_outlets):
    RecordingDestination.room[:] = [3]
    parser = started(glue_class=Batch)
    RecordingDestination.gate.clear()  # the first in hand while the others queue
    for n in range(5):
        parser.parse(host_message(n))
    RecordingDestination.gate.set()
    # Written as far as the room goes, and followed up; the rest waits.
    wait_until(lambda: RecordingDestination.followed[-1:] == [["0", "1", "2"]])
    parser.deinit()
    assert ledger(fresh_outlets) == {'events of outlet "o"': [2, 0]}
    RecordingDestination.room[:] = [10]
    parser = started(glue_class=Batch)  # a reload
    wait_until(lambda: RecordingDestination.followed[-1:] == [["0", "1", "2", "3", "4"]])
    assert RecordingDestination.written() == ["0", "1", "2", "3", "4"]
    parser.deinit()
    assert ledger(fresh_outlets) == {}


def test_a_stop_waits_for_the_protection_of_what_was_written_not_for_the_daemon(
        fresh_outlets, monkeypatch):
    monkeypatch.setattr(outlet, "STOP_WAIT_SECONDS", WAIT_TIMEOUT)
    parser = started()
    RecordingDestination.protection_gate.clear()
    for n in range(3):
        parser.parse(host_message(n))
    wait_until(lambda: len(RecordingDestination.delivered) == 3)
    threading.Timer(0.2, RecordingDestination.protection_gate.set).start()
    parser.deinit()  # returns once the protection of all three has run
    assert RecordingDestination.followed[-1] == ["0", "1", "2"]
    assert RecordingDestination.reopened == []
    assert unfinished(fresh_outlets) == {'outlet "o"': {
        "lines": 3, "step": "reopen", "asks_daemon": True, "stopped": True}}
    successor = started()  # a reload: the step that asks the daemon comes first
    wait_until(lambda: RecordingDestination.reopened == [["0", "1", "2"]])
    wait_until(lambda: unfinished(fresh_outlets) == {})
    successor.deinit()


def test_a_stop_waits_no_longer_than_its_bound_and_the_ledger_says_what_was_cut(
        fresh_outlets):
    parser = started()
    RecordingDestination.protection_gate.clear()  # a protection that never ends
    parser.parse(host_message(0))
    wait_until(lambda: unfinished(fresh_outlets))  # written down before it starts
    assert unfinished(fresh_outlets) == {'outlet "o"': {
        "lines": 1, "step": "protection", "asks_daemon": False, "stopped": False}}
    parser.deinit()
    assert unfinished(fresh_outlets)['outlet "o"']["stopped"] is True
    RecordingDestination.protection_gate.set()  # the thread ends it before the next test
    wait_until(lambda: RecordingDestination.followed == [["0"]])


def test_the_protection_an_earlier_process_left_runs_before_anything_else(
        fresh_outlets, caplog):
    fresh_outlets.write_text(json.dumps({"process": "killed", "left": {}, "unfinished": {
        'outlet "o"': {"lines": 4, "step": "protection", "asks_daemon": False,
                       "stopped": False}}}))
    RecordingDestination.gate.clear()
    parser = started()
    parser.parse(host_message(0))
    wait_until(lambda: RecordingDestination.followed)
    assert RecordingDestination.followed == [[]] and RecordingDestination.delivered == []
    RecordingDestination.gate.set()
    wait_until(lambda: RecordingDestination.followed[-1:] == [["0"]])
    assert RecordingDestination.reopened == [["0"]]  # the reopen a daemon that starts needs not
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING][:1] == [
        "the daemon's process ended without a stop before the follow-up of at least 4 lines "
        'written to outlet "o" had run its protection: the outlet runs it before anything else']
    parser.deinit()
    assert unfinished(fresh_outlets) == {}


def test_a_file_that_cannot_be_written_is_said_once_not_at_every_follow_up(
        fresh_outlets, monkeypatch, caplog):
    # Its folder is a file: every change of it fails, as on a read-only one.
    folder = fresh_outlets.parent / "not-a-folder"
    folder.write_text("")
    monkeypatch.setattr(stop_losses, "ledger_file", lambda: folder / fresh_outlets.name)
    parser = started()
    for n in range(3):
        parser.parse(host_message(n))
        wait_until(lambda: RecordingDestination.reopened[-1:] == [[str(m) for m in range(n + 1)]])
    parser.deinit()
    failed = [line for line in errors(caplog) if "not written down" in line]
    assert len(failed) == 1 and "NotADirectoryError" in failed[0], errors(caplog)


@pytest.mark.parametrize("argv, persist", [
    (["/usr/sbin/syslog-ng", "-F"], stop_losses.DEFAULT_PERSIST_FILE),
    (["syslog-ng", "-F", "-R", "/tmp/x/persist"], "/tmp/x/persist"),
    (["syslog-ng", "--persist-file=/tmp/y"], "/tmp/y"),
    (["syslog-ng", "--persist-file", "/tmp/z", "-F"], "/tmp/z"),
    (["/usr/bin/python3", "-m", "pytest", "-R", "/tmp/w"], None),
    ([], None),
])
def test_the_ledger_lies_beside_the_daemon_s_persist_file(argv, persist):
    assert stop_losses.daemon_persist_file(argv) == persist


def test_a_python_destination_warns_once_that_a_failed_reload_aborts_the_daemon(
        caplog, monkeypatch):
    monkeypatch.setattr(glue, "_warned_destinations", set())
    for _ in range(2):
        assert glue.LogControlDestination().init({}) is True
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        'a python() destination of ModVeltoLogControlDestination makes syslog-ng abort at a '
        'reload that fails: declare parser { python(class('
        '"syslog_ng_mod_velto.glue.JournalOutlet") ...); } in its place']
