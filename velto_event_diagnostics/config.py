"""The diagnostics tool's configuration file, a YAML document, as a tree of
records rooted in `Config`.

Every key is required and none has a default. Every value is checked when it
is read, and a failure names the key and the file; values are kept as the
YAML parser gives them, never converted.
"""
from __future__ import annotations

import io
import locale
import os
from typing import Any, Mapping

import yaml

from velto_event_diagnostics.logger import LEVEL_NAMES

MAX_CHECK_TIMEOUT = 3600
# The configuration holds seven values: a file larger than this is no
# configuration, and parsing one would hold the start for minutes.
MAX_FILE_SIZE = 64 << 10
# Beyond it a probe that never returns would hold a cycle for over an hour.
MAX_LATENCY = 3600
# Nodes of the document with every alias (and so every merge key) written
# out: a file of MAX_FILE_SIZE without aliases holds fewer than half of
# these, while a few aliases nested a few levels deep, each repeated, would
# take the parser minutes and gigabytes to build.
MAX_EXPANDED_NODES = 100_000


class ConfigError(ValueError):
    """A key that is missing, or a value that its key cannot take."""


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
        data = _parsed(config_path)
        if not isinstance(data, Mapping):
            # Otherwise the first key lookup fails with a text that names
            # neither the file nor what is wrong with it.
            found = "an empty document" if data is None else f"a {type(data).__name__}"
            raise TypeError(f"{config_path}: the top level must be a mapping of keys, found {found}")
        return cls.from_dict(data, source=config_path)

    @classmethod
    def from_dict(cls, data: Mapping[str, Any], *,
                  source: str | os.PathLike | None = None) -> Config:
        """`source` names the file in the messages of `ConfigError`."""
        read = _Reader(data, source)
        # The reading order decides which missing key is reported first.
        check_timeout = read("check_timeout")
        account_lock = AccountLockConfig(read("account_lock", "enabled"))
        logger = LoggerConfig(read("logger", "log_level"), read("logger", "report_file"))
        echoprobe = SyslogEchoprobeConfig(read("syslog_ng", "echoprobe", "source"),
                                          read("syslog_ng", "echoprobe", "destination"),
                                          read("syslog_ng", "echoprobe", "max_latency"))
        try:
            return cls(check_timeout, account_lock, logger, SyslogNgConfig(echoprobe))
        except (TypeError, ValueError) as exc:
            raise type(exc)(read.in_file(str(exc))) from None

    def __validate_check_timeout(self) -> None:
        value = self.check_timeout
        # A boolean is an integer here: true passes as 1, false fails as 0.
        if not isinstance(value, int):
            raise TypeError(f"check_timeout must be an integer, got {type(value).__name__}")
        if value <= 0:
            raise ValueError(f"check_timeout must be positive, got {value}")
        if value > MAX_CHECK_TIMEOUT:
            raise ValueError(f"check_timeout too large (max {MAX_CHECK_TIMEOUT}), got {value}")


def _parsed(config_path: str | os.PathLike):
    """The YAML document of the file; a failure to read or parse it names
    the file in one line."""
    try:
        with open(config_path, "rb") as stream:
            raw = stream.read(MAX_FILE_SIZE + 1)
    except OSError as exc:
        if exc.filename is None:
            raise type(exc)(exc.errno, exc.strerror, os.fspath(config_path)) from None
        raise
    if len(raw) > MAX_FILE_SIZE:
        raise ConfigError(f"{config_path}: larger than {MAX_FILE_SIZE} bytes,"
                          " which no configuration is")
    try:
        # The system's default encoding, as a file opened as text reads.
        stream = io.StringIO(raw.decode(locale.getpreferredencoding(False)))
        stream.name = os.fspath(config_path)  # named in the parser's messages
        # The safe loader builds plain data only: no tag can construct
        # objects. Its node graph is measured before anything is built.
        loader = yaml.SafeLoader(stream)
        try:
            node = loader.get_single_node()
            if node is None:
                return None
            if _expanded_size(node) > MAX_EXPANDED_NODES:
                raise ConfigError(f"{config_path}: not a readable YAML document: its aliases and"
                                  f" merge keys expand to more than {MAX_EXPANDED_NODES} nodes")
            return loader.construct_document(node)
        finally:
            loader.dispose()
    except ConfigError:
        raise
    except Exception as exc:
        # Whatever the parser meets (bad syntax, a byte that does not decode,
        # nesting deeper than the interpreter's stack, an integer of
        # thousands of digits) is a file that cannot be read as a document.
        reason = " ".join(line.strip() for line in str(exc).split("\n") if line.strip())
        raise ConfigError(f"{config_path}: not a readable YAML document:"
                          f" {type(exc).__name__}: {reason}") from None


def _expanded_size(root: yaml.Node) -> int:
    """The number of nodes of the document under `root` with each alias
    written out where it stands (a merge key copies what it merges), up to
    the first count past MAX_EXPANDED_NODES. Each node is measured once; an
    alias to a node that holds it counts as one node, as the parser builds
    such a node once."""
    sizes: dict[int, int] = {}
    on_path: set[int] = set()
    stack = [(root, False)]
    while stack:
        node, children_measured = stack.pop()
        if children_measured:
            on_path.discard(id(node))
            size = 1 + sum(sizes.get(id(child), 1) for child in _children(node))
            sizes[id(node)] = size
            if size > MAX_EXPANDED_NODES:
                return size
        elif id(node) not in sizes and id(node) not in on_path:
            on_path.add(id(node))
            stack.append((node, True))
            stack.extend((child, False) for child in _children(node))
    return sizes[id(root)]


def _children(node: yaml.Node) -> list[yaml.Node]:
    if isinstance(node, yaml.SequenceNode):
        return list(node.value)
    if isinstance(node, yaml.MappingNode):
        return [part for pair in node.value for part in pair]
    return []


def _is_boolean(value) -> bool:
    return isinstance(value, bool)


def _is_level_name(value) -> bool:
    return isinstance(value, str) and value in LEVEL_NAMES


def _is_path(value) -> bool:
    # A NUL byte ends a path for the system: refused now, not where it is used.
    return isinstance(value, str) and value != "" and "\0" not in value


def _is_latency(value) -> bool:
    return (isinstance(value, int) and not isinstance(value, bool)
            and 1 <= value <= MAX_LATENCY)


# What each leaf must be; `check_timeout` is checked by `Config` itself.
_LEAF_CHECKS = {
    ("account_lock", "enabled"): (_is_boolean, "true or false"),
    ("logger", "log_level"): (_is_level_name, "one of " + ", ".join(LEVEL_NAMES)),
    ("logger", "report_file"): (_is_path, "a path"),
    ("syslog_ng", "echoprobe", "source"): (_is_path, "a path"),
    ("syslog_ng", "echoprobe", "destination"): (_is_path, "a path"),
    ("syslog_ng", "echoprobe", "max_latency"): (_is_latency,
                                                f"an integer from 1 to {MAX_LATENCY}"),
}


def _shown(value) -> str:
    """A value as a message shows it, in YAML's words."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f"the text {value!r}"
    if isinstance(value, Mapping):
        return "a mapping"
    if isinstance(value, list):
        return "a list"
    return str(value)


class _Reader:
    """Looks keys up in the parsed document and checks what it finds."""

    def __init__(self, data: Mapping[str, Any], source: str | os.PathLike | None) -> None:
        self.__data = data
        self.__source = source

    def __call__(self, *path: str):
        node = self.__data
        for depth, key in enumerate(path):
            if depth and not isinstance(node, Mapping):
                raise ConfigError(self.in_file(
                    f"'{'.'.join(path[:depth])}' must be a mapping, got {_shown(node)}"))
            if key not in node:
                raise ConfigError(self.in_file(f"missing key '{'.'.join(path[:depth + 1])}'"))
            node = node[key]
        check, wanted = _LEAF_CHECKS.get(path, (None, ""))
        if check is not None and not check(node):
            raise ConfigError(self.in_file(f"{'.'.join(path)} must be {wanted}, got {_shown(node)}"))
        return node

    def in_file(self, message: str) -> str:
        return message if self.__source is None else f"{self.__source}: {message}"
