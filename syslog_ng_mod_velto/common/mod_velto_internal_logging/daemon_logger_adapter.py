"""Logger adapter that appends named values ("tags") to a log call's message."""
import logging
from typing import Any, Iterable

from syslog_ng_mod_velto.common.mod_velto_internal_logging.daemon_logger import TRACE


class tag(object):
    def __init__(self, name: str, value: Any):
        self.name = name
        self.value = value


class ModVeltoDaemonLoggerAdapter(logging.LoggerAdapter):
    """Адаптер внутреннего журнала демона: расширяет стандартный логгер
    форматированием общего назначения с помощью тегов (класс `tag`).

    Пример:

        logger = ModVeltoDaemonLoggerAdapter(logging.getLogger("my-logger"))
        logger.info("this is my static message",
                    tag("message", "hello"), tag("other_values", ["hi", "hey"]))

    даёт в журнале internal() строку
    "this is my static message; message=hello; other_values=['hi', 'hey']".
    """

    def _filter_tags(self, args: Iterable[Any]):
        normal, tags = [], []
        for arg in args:
            (tags if isinstance(arg, tag) else normal).append(arg)
        return normal, tags

    def log(self, level: int, msg: str, *args, **kwargs) -> None:
        if not self.isEnabledFor(level):
            return None
        normal, tags = self._filter_tags(args)
        for item in tags:
            msg += "; " + format(item.name, "") + "=" + format(item.value, "")
        msg, kwargs = self.process(msg, kwargs)
        self.logger.log(level, msg, *normal, **kwargs)

    def trace(self, msg: str, *args, **kwargs) -> None:
        self.log(TRACE, msg, *args, **kwargs)
