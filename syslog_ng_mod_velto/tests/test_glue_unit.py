"""The glue on the stand-in host: building, error answers and forwarding."""
import logging

import pytest
import syslogng

from syslog_ng_mod_velto import glue
from syslog_ng_mod_velto.destinations import SendResult
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401

pytestmark = pytest.mark.usefixtures("clean_logging")
P = "syslog_ng_mod_velto.tests.daemon_plugins."


def errors(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]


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
    assert enqueuing.inner.enqueue_message == glue.EnqueueChannel.named("default").enqueue_message
    assert enqueuing.deinit() is True


@pytest.mark.parametrize("dotted, found", [
    (P + "EnqueueTwoParser", "EnqueueTwoParser"),
    (P + "ParserFactory.build", "build"),
    ("syslog_ng_mod_velto.enqueue.EnqueuedFetcher", "EnqueuedFetcher"),
])
def test_glue_takes_a_class_or_a_factory_by_dotted_name(dotted, found):
    assert glue.import_object(dotted).__name__ == found


@pytest.mark.parametrize("dotted, error", [
    (P + "NoSuchName", AttributeError),
    ("syslog_ng_mod_velto.no_such_module.Parser", AttributeError),
    ("no_such_package.Parser", ModuleNotFoundError),
])
def test_unknown_dotted_names_fail(dotted, error):
    with pytest.raises(error):
        glue.import_object(dotted)


def test_a_failing_import_inside_an_existing_module_is_not_hidden(tmp_path, monkeypatch):
    (tmp_path / "broken_plugin.py").write_text("import no_such_dependency\nclass Parser: pass\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    with pytest.raises(ModuleNotFoundError) as raised:
        glue.import_object("broken_plugin.Parser")
    assert raised.value.name == "no_such_dependency"


class Plugin:
    def __init__(self, *args):
        self.calls = []

    def deinit(self):
        return "deinit answer"


@pytest.mark.parametrize("make", [glue.parser_glue, glue.destination_glue, glue.source_glue])
def test_deinit_reaches_the_plugin_or_answers_true(make):
    built, unbuilt = make("x.Plugin")(), make("x.Plugin")()
    built.inner = Plugin()
    assert (built.deinit(), unbuilt.deinit()) == ("deinit answer", True)


class Answering:
    def __init__(self, answer):
        self.answer = answer

    def send(self, msg):
        return self.answer


@pytest.mark.parametrize("answer, sent", [
    (True, True), (False, False),
    # Refused events are done with: no answer that makes the daemon wait.
    (SendResult.REFUSED, True),
    (SendResult.NOT_CONNECTED, glue.DAEMON_NOT_CONNECTED),
])
def test_destination_answers_reach_the_daemon(answer, sent):
    destination = glue.destination_glue("x.Answering")()
    destination.inner = Answering(answer)
    assert destination.send(object()) is sent
