"""The glue on the stand-in host: building, error answers and the enqueue queue."""
import logging
import queue

import pytest
import syslogng

from syslog_ng_mod_velto import glue
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401

pytestmark = pytest.mark.usefixtures("clean_logging")
P = "syslog_ng_mod_velto.tests.daemon_plugins."


@pytest.fixture
def channel(monkeypatch):
    monkeypatch.setattr(glue.EnqueueChannel, "messages", queue.Queue(maxsize=2))
    monkeypatch.setattr(glue.EnqueueChannel, "_running_sources", 0)
    monkeypatch.setattr(glue, "ENQUEUE_TIMEOUT_SECONDS", 0.01)
    return glue.EnqueueChannel


def errors(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]


def test_enqueue_needs_a_source_and_room(channel, caplog):
    source = glue.EnqueuedSource()
    channel.enqueue_message("lost")
    assert errors(caplog) == ["further event dropped: no EnqueuedSource is running"]
    assert source.init({}) is True and channel.has_source()
    for msg in ("a", "b", "c"):
        channel.enqueue_message(msg)
    assert errors(caplog)[1:] == ["further event dropped: the enqueue queue stayed full"]
    assert [channel.messages.get_nowait() for _ in range(2)] == ["a", "b"]
    source.deinit()
    source.deinit()
    assert not channel.has_source()


def test_parser_glue_answers_and_logs(caplog):
    raising = glue.parser_glue(P + "RaisingParser")()
    assert raising.init({"k": "v"}) is True
    assert raising.parse(syslogng.LogMessage()) is False
    assert errors(caplog) == [f"parser {P}RaisingParser failed"]
    assert caplog.records[-1].exc_info[0] is RuntimeError
    assert glue.parser_glue(P + "NoSuchParser")().init({}) is False
    assert errors(caplog)[-1] == f"failed to build parser {P}NoSuchParser"
    enqueuing = glue.parser_glue(P + "EnqueueTwoParser")()
    enqueuing.init({})
    assert enqueuing.inner.enqueue_message == glue.EnqueueChannel.enqueue_message
    assert enqueuing.deinit() is True
