"""Bridge of the standard logging facility into the log daemon's internal() log."""
import logging
import sys

from syslog_ng_mod_velto.common.host_text import readable_text

TRACE = logging.DEBUG // 2


class ModVeltoInternalHandler(logging.Handler):
    def __init__(self, logger_cls: type, level: int = logging.NOTSET):
        super().__init__(level)
        self.__logger = logger_cls()

    def emit(self, record: logging.LogRecord) -> None:
        # The daemon's logger raises on a text it cannot encode, such as a
        # file name read from the tree when the daemon runs without LANG.
        text = readable_text(self.format(record))
        levels = (
            (logging.ERROR, self.__logger.error),
            (logging.WARNING, self.__logger.warning),
            (logging.INFO, self.__logger.info),
            (logging.DEBUG, self.__logger.debug),
        )
        for threshold, write in levels:
            if record.levelno >= threshold:
                write(text)
                return
        self.__logger.trace(text)


class ModVeltoDaemonLogger(logging.Logger):
    """Класс встроенного логгера демона журналирования.

    Рекомендуется для записи внутренних событий и ошибок классов пакета;
    соответствует internal() в конфигурации демона журналирования.
    """

    def trace(self, msg: str, *args, **kwargs) -> None:
        if not self.isEnabledFor(TRACE):
            return None
        # One more level, so that the record names trace's caller, not trace.
        kwargs["stacklevel"] = kwargs.get("stacklevel", 1) + 1
        logging.Logger._log(self, TRACE, msg, args, **kwargs)


def setup_internal_logging(fmt: str = "%(filename)s.%(funcName)s(): %(message)s",
                           fallback: bool = True) -> None:
    logging.addLevelName(TRACE, "TRACE")
    logging.setLoggerClass(ModVeltoDaemonLogger)
    root = logging.getLogger()
    formatter = logging.Formatter(fmt)
    try:
        from syslogng import Logger

        handler = ModVeltoInternalHandler(Logger)
        handler.setFormatter(formatter)
        root.addHandler(handler)
    except ModuleNotFoundError:
        if fallback:
            import warnings

            warnings.warn("you imported daemon logger outside of syslog-ng runtime. "
                          "Logger has been replaced with basic logging to stderr")
            stream = logging.StreamHandler(sys.stderr)
            stream.setFormatter(formatter)
            root.addHandler(stream)
