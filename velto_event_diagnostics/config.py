"""The diagnostics tool's configuration file, a YAML document, as a tree of
records rooted in `Config`.

Every key is required and none has a default. Only `check_timeout` is
checked; every other value is kept as the YAML parser gives it.
"""
from __future__ import annotations

import os
from typing import Any, Mapping

import yaml

MAX_CHECK_TIMEOUT = 3600


class AccountLockConfig:
    __slots__ = ("__enabled",)

    def __init__(self, enabled: bool) -> None:
        self.__enabled = enabled

    @property
    def enabled(self) -> bool:
        return self.__enabled


class LoggerConfig:
    __slots__ = ("__log_level", "__report_file")

    def __init__(self, log_level: str, report_file: str) -> None:
        self.__log_level = log_level
        self.__report_file = report_file

    @property
    def log_level(self) -> str:
        return self.__log_level

    @property
    def report_file(self) -> str:
        return self.__report_file


class SyslogEchoprobeConfig:
    __slots__ = ("__source", "__destination", "__max_latency")

    def __init__(self, source: str, destination: str, max_latency: int) -> None:
        self.__source = source
        self.__destination = destination
        self.__max_latency = max_latency

    @property
    def source(self) -> str:
        return self.__source

    @property
    def destination(self) -> str:
        return self.__destination

    @property
    def max_latency(self) -> int:
        return self.__max_latency


class SyslogNgConfig:
    __slots__ = ("__echoprobe",)

    def __init__(self, echoprobe: SyslogEchoprobeConfig) -> None:
        self.__echoprobe = echoprobe

    @property
    def echoprobe(self) -> SyslogEchoprobeConfig:
        return self.__echoprobe


class Config:
    def __init__(
        self,
        check_timeout: int,
        account_lock: AccountLockConfig,
        logger: LoggerConfig,
        syslog_ng: SyslogNgConfig,
    ) -> None:
        self.check_timeout = check_timeout
        self.account_lock = account_lock
        self.logger = logger
        self.syslog_ng = syslog_ng
        self.__validate_check_timeout()

    @classmethod
    def from_yaml(cls, config_path: str | os.PathLike) -> Config:
        # safe_load builds plain data only: no tag can construct objects.
        with open(config_path) as stream:
            data = yaml.safe_load(stream)
        if not isinstance(data, Mapping):
            # Otherwise the first key lookup fails with a text that names
            # neither the file nor what is wrong with it.
            found = "an empty document" if data is None else f"a {type(data).__name__}"
            raise TypeError(f"{config_path}: the top level must be a mapping of keys, found {found}")
        return cls.from_dict(data)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any]) -> Config:
        # The reading order decides which missing key is reported first.
        check_timeout = data["check_timeout"]
        account_lock = AccountLockConfig(data["account_lock"]["enabled"])
        logger_section = data["logger"]
        logger = LoggerConfig(logger_section["log_level"], logger_section["report_file"])
        echo = data["syslog_ng"]["echoprobe"]
        echoprobe = SyslogEchoprobeConfig(echo["source"], echo["destination"], echo["max_latency"])
        return cls(check_timeout, account_lock, logger, SyslogNgConfig(echoprobe))

    def __validate_check_timeout(self) -> None:
        value = self.check_timeout
        # A boolean is an integer here: true passes as 1, false fails as 0.
        if not isinstance(value, int):
            raise TypeError(f"check_timeout must be an integer, got {type(value).__name__}")
        if value <= 0:
            raise ValueError(f"check_timeout must be positive, got {value}")
        if value > MAX_CHECK_TIMEOUT:
            raise ValueError(f"check_timeout too large (max {MAX_CHECK_TIMEOUT}), got {value}")
