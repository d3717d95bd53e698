"""The bridge into the daemon's internal() log and the tagged adapter."""
import itertools
import logging
import sys
import types

import pytest
import syslogng

from syslog_ng_mod_velto.common.mod_velto_internal_logging import daemon_logger
from syslog_ng_mod_velto.common.mod_velto_internal_logging.daemon_logger import (
    TRACE,
    ModVeltoDaemonLogger,
    ModVeltoInternalHandler,
    setup_internal_logging,
)
from syslog_ng_mod_velto.common.mod_velto_internal_logging.daemon_logger_adapter import (
    ModVeltoDaemonLoggerAdapter,
    tag,
)
from syslog_ng_mod_velto.tests.logging_helpers import clean_logging  # noqa: F401

pytestmark = pytest.mark.usefixtures("clean_logging")
_names = itertools.count()


def new_logger(level=1):
    logger = logging.getLogger(f"velto-test-{next(_names)}")
    logger.setLevel(level)
    return logger


def test_levels_map_onto_the_daemon_logger():
    setup_internal_logging("%(message)s")
    logger = new_logger()
    levels = [50, 40, 39, 30, 29, 20, 15, 10, 9, 5]
    for level in levels:
        logger.log(level, f"at {level}")
    assert syslogng.Logger.lines == [
        (severity, f"at {level}") for level, severity in zip(levels, [
            "error", "error", "warning", "warning", "info", "info", "debug", "debug", "trace",
            "trace"])]


def test_default_format():
    setup_internal_logging()
    record = logging.makeLogRecord({"msg": "boom", "levelno": 40, "levelname": "ERROR",
                                    "filename": "x.py", "funcName": "parse"})
    logging.getLogger().handle(record)
    assert syslogng.Logger.lines == [("error", "x.py.parse(): boom")]


@pytest.mark.parametrize("name, shown", [
    ("j\udcfe", "j\\xfe"),  # a byte that is no UTF-8
    ("ok2\udcd0\udc96", "ok2Ж"),  # UTF-8 that the daemon's ASCII locale could not decode
    ("lone \ud800", "lone \\xed\\xa0\\x80"),  # as the host keeps it
])
def test_texts_that_utf8_cannot_encode_reach_the_daemon_readable(name, shown):
    # The daemon's logger raises on such a text; the record would be lost
    # and the failure would reach the code that logged it.
    setup_internal_logging("%(message)s")
    logging.getLogger().error('file "%s" left out', name)
    assert syslogng.Logger.lines == [("error", f'file "{shown}" left out')]


def test_trace_on_loggers_created_after_setup():
    before = new_logger()
    setup_internal_logging("%(levelname)s %(message)s")
    after = new_logger(TRACE)
    assert not hasattr(before, "trace") and isinstance(after, ModVeltoDaemonLogger)
    after.trace("value %s", 3)
    quiet = new_logger(TRACE + 1)
    quiet.trace("never %s", object())
    assert syslogng.Logger.lines == [("trace", "TRACE value 3")]


def trace_for_caller(logger, text):
    logger.trace(text, stacklevel=2)


def test_trace_and_debug_records_name_their_caller():
    setup_internal_logging()
    logger = new_logger(TRACE)
    logger.trace("traced")
    logger.debug("debugged")
    trace_for_caller(logger, "on behalf")
    here = "test_internal_logging.py.test_trace_and_debug_records_name_their_caller(): "
    assert syslogng.Logger.lines == [("trace", here + "traced"), ("debug", here + "debugged"),
                                     ("trace", here + "on behalf")]


def test_outside_the_daemon_falls_back_to_stderr(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "syslogng", None)
    handlers = len(logging.getLogger().handlers)
    for _ in range(2):
        with pytest.warns(UserWarning, match="outside of syslog-ng runtime") as warned:
            setup_internal_logging()
        assert len(warned) == 1
    new_logger().error("to stderr")
    assert capsys.readouterr().err.count("test_internal_logging.py."
                                         "test_outside_the_daemon_falls_back_to_stderr(): "
                                         "to stderr") == 2
    assert len(logging.getLogger().handlers) == handlers + 2
    setup_internal_logging(fallback=False)
    assert len(logging.getLogger().handlers) == handlers + 2


def test_host_module_without_logger_raises_import_error(monkeypatch):
    monkeypatch.setitem(sys.modules, "syslogng", types.ModuleType("syslogng"))
    handlers = len(logging.getLogger().handlers)
    with pytest.raises(ImportError) as raised:
        setup_internal_logging()
    assert not isinstance(raised.value, ModuleNotFoundError)
    assert logging.getLevelName(TRACE) == "TRACE"
    assert len(logging.getLogger().handlers) == handlers


def test_two_setups_pass_every_record_twice():
    setup_internal_logging("%(message)s")
    setup_internal_logging("%(message)s")
    new_logger().warning("twice")
    assert syslogng.Logger.lines == [("warning", "twice")] * 2


def test_handler_keeps_one_daemon_logger_and_emit_raises_format_errors():
    handler = ModVeltoInternalHandler(syslogng.Logger)
    assert handler.level == logging.NOTSET
    assert isinstance(handler._ModVeltoInternalHandler__logger, syslogng.Logger)
    record = logging.makeLogRecord({"msg": "%s %s", "args": ("one",), "levelno": 20})
    with pytest.raises(TypeError):
        handler.emit(record)


class Recording(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@pytest.fixture
def adapter():
    logger = new_logger(logging.INFO)
    logger.propagate = False
    recording = Recording()
    logger.addHandler(recording)
    return ModVeltoDaemonLoggerAdapter(logger), recording


class Unprintable:
    def __format__(self, spec):
        raise AssertionError("formatted")


class SubTag(tag):
    pass


@pytest.mark.parametrize("call, expected", [
    (lambda a: a.info("plain %s and %d", "x", 2), "plain x and 2"),
    (lambda a: a.info("val %s", tag("k", 1), "arg"), "val arg; k=1"),
    (lambda a: a.info("100%", tag("p", "5%")), "100%; p=5%"),
    (lambda a: a.info("m", tag("k", 1), tag("k", 2)), "m; k=1; k=2"),
    (lambda a: a.info("m", SubTag("sub", "yes")), "m; sub=yes"),
    (lambda a: a.info("this is my static message", tag("message", "hello"),
                      tag("other_values", ["hi", "hey"])),
     "this is my static message; message=hello; other_values=['hi', 'hey']"),
])
def test_adapter_appends_tags(adapter, call, expected):
    tagged, recording = adapter
    call(tagged)
    assert recording.messages == [expected]


def test_adapter_disabled_levels_evaluate_nothing(adapter):
    tagged, recording = adapter
    tagged.debug("hidden", tag("bad", Unprintable()))
    tagged.trace("hidden", tag("bad", Unprintable()))
    assert recording.messages == []
    with pytest.raises(AssertionError):
        tagged.info("shown", tag("bad", Unprintable()))


def test_adapter_filter_tags_and_trace_level(adapter):
    tagged, recording = adapter
    first = tag("a", 1)
    assert tagged._filter_tags(("x", first, 2)) == (["x", 2], [first])
    tagged.logger.setLevel(TRACE)
    tagged.trace("low %s", tag("t", "v"), "level")
    assert recording.messages == ["low level; t=v"]
    with pytest.raises(TypeError):
        tagged.info(5, tag("k", 1))
    assert daemon_logger.TRACE == 5
