"""Saves and restores the process-wide state of the logging facility."""
import logging

import pytest


@pytest.fixture
def clean_logging():
    root = logging.getLogger()
    handlers, level = root.handlers[:], root.level
    logger_class = logging.getLoggerClass()
    level_names = dict(logging._levelToName), dict(logging._nameToLevel)
    yield
    root.handlers[:] = handlers
    root.setLevel(level)
    logging.setLoggerClass(logger_class)
    logging._levelToName.clear()
    logging._levelToName.update(level_names[0])
    logging._nameToLevel.clear()
    logging._nameToLevel.update(level_names[1])


def error_records(caplog):
    """Messages of the error records that `caplog` caught."""
    return [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
