"""Loading the diagnostics configuration file."""
from __future__ import annotations

import copy
import re
from pathlib import Path

import pytest
import yaml

from velto_event_diagnostics.config import MAX_FILE_SIZE, Config, ConfigError

VALID = {
    "check_timeout": 60,
    "account_lock": {"enabled": True},
    "logger": {"log_level": "INFO", "report_file": "/var/tmp/report"},
    "syslog_ng": {"echoprobe": {"source": "/run/probe-in", "destination": "/run/probe-out",
                                "max_latency": 5}},
}

LEAVES = [
    ("check_timeout",),
    ("account_lock", "enabled"),
    ("logger", "log_level"),
    ("logger", "report_file"),
    ("syslog_ng", "echoprobe", "source"),
    ("syslog_ng", "echoprobe", "destination"),
    ("syslog_ng", "echoprobe", "max_latency"),
]


def document(**top) -> dict:
    data = copy.deepcopy(VALID)
    data.update(top)
    return data


def parent(data: dict, path: tuple[str, ...]) -> dict:
    """The mapping that holds the last key of `path`."""
    for key in path[:-1]:
        data = data[key]
    return data


def without(data: dict, *path: str) -> dict:
    data = copy.deepcopy(data)
    del parent(data, path)[path[-1]]
    return data


def with_value(path: tuple[str, ...], written: str) -> dict:
    """VALID with the value at `path` as YAML reads `written`."""
    data = copy.deepcopy(VALID)
    parent(data, path)[path[-1]] = yaml.safe_load(written)
    return data


def load_text(tmp_path, text: str | bytes) -> Config:
    path = tmp_path / "diagnostics.yaml"
    if isinstance(text, bytes):
        path.write_bytes(text)
    else:
        path.write_text(text)
    return Config.from_yaml(path)


def test_valid_file_loads_every_value(tmp_path):
    config = load_text(tmp_path, yaml.safe_dump(VALID))
    assert config.check_timeout == 60
    assert config.account_lock.enabled is True
    assert (config.logger.log_level, config.logger.report_file) == ("INFO", "/var/tmp/report")
    probe = config.syslog_ng.echoprobe
    assert (probe.source, probe.destination, probe.max_latency) == (
        "/run/probe-in", "/run/probe-out", 5)


@pytest.mark.parametrize("written, error, message", [
    ("1", None, None),
    ("3600", None, None),
    ("true", None, None),
    ("0", ValueError, "check_timeout must be positive, got 0"),
    ("-5", ValueError, "check_timeout must be positive, got -5"),
    ("false", ValueError, "check_timeout must be positive, got False"),
    ("3601", ValueError, "check_timeout too large (max 3600), got 3601"),
    ("2.5", TypeError, "check_timeout must be an integer, got "),
    ('"60"', TypeError, "check_timeout must be an integer, got "),
    ("null", TypeError, "check_timeout must be an integer, got "),
    ("[1]", TypeError, "check_timeout must be an integer, got "),
])
def test_check_timeout_validation(tmp_path, written, error, message):
    rest = yaml.safe_dump(without(VALID, "check_timeout"))
    text = f"check_timeout: {written}\n{rest}"
    if error is None:
        expected = yaml.safe_load(written)
        value = load_text(tmp_path, text).check_timeout
        assert (value, type(value)) == (expected, type(expected))
        return
    with pytest.raises(error) as raised:
        load_text(tmp_path, text)
    message = f"{tmp_path / 'diagnostics.yaml'}: {message}"
    if error is TypeError:
        assert str(raised.value).startswith(message)
        assert len(str(raised.value)) > len(message)
    else:
        assert str(raised.value) == message


def write(tmp_path, data) -> Path:
    path = tmp_path / "diagnostics.yaml"
    path.write_text(yaml.safe_dump(data))
    return path


@pytest.mark.parametrize("path", LEAVES + [("account_lock",), ("logger",), ("syslog_ng",),
                                           ("syslog_ng", "echoprobe")],
                         ids=lambda p: ".".join(p))
def test_each_missing_key_is_named_with_the_file(tmp_path, path):
    config = write(tmp_path, without(VALID, *path))
    with pytest.raises(ConfigError) as raised:
        Config.from_yaml(config)
    assert str(raised.value) == f"{config}: missing key '{'.'.join(path)}'"
    with pytest.raises(ConfigError) as raised:
        Config.from_dict(without(VALID, *path))
    assert str(raised.value) == f"missing key '{'.'.join(path)}'"


@pytest.mark.parametrize("data, key", [
    (without(document(check_timeout=0), "logger"), "logger"),
    (without(without(VALID, "logger", "report_file"), "syslog_ng"), "logger.report_file"),
])
def test_first_missing_key_in_reading_order_wins(data, key):
    with pytest.raises(ConfigError) as raised:
        Config.from_dict(data)
    assert str(raised.value) == f"missing key '{key}'"


LATENCY = "syslog_ng.echoprobe.max_latency must be an integer from 1 to 3600, got "
BAD_VALUES = [
    # key path, value as written in YAML, the message after "<file>: "
    (("syslog_ng", "echoprobe", "max_latency"), "null", LATENCY + "null"),
    (("syslog_ng", "echoprobe", "max_latency"), ".inf", LATENCY + "inf"),
    (("syslog_ng", "echoprobe", "max_latency"), '"2"', LATENCY + "the text '2'"),
    (("syslog_ng", "echoprobe", "max_latency"), "2.5", LATENCY + "2.5"),
    (("syslog_ng", "echoprobe", "max_latency"), "0", LATENCY + "0"),
    (("syslog_ng", "echoprobe", "max_latency"), "-1", LATENCY + "-1"),
    (("syslog_ng", "echoprobe", "max_latency"), "3601", LATENCY + "3601"),
    (("syslog_ng", "echoprobe", "max_latency"), "true", LATENCY + "true"),
    (("account_lock", "enabled"), '"false"',
     "account_lock.enabled must be true or false, got the text 'false'"),
    (("account_lock", "enabled"), "1", "account_lock.enabled must be true or false, got 1"),
    (("account_lock", "enabled"), "null", "account_lock.enabled must be true or false, got null"),
    (("logger", "log_level"), "verbose",
     "logger.log_level must be one of CRITICAL, FATAL, ERROR, WARN, WARNING, INFO, DEBUG, NOTSET,"
     " got the text 'verbose'"),
    (("logger", "log_level"), "debug",
     "logger.log_level must be one of CRITICAL, FATAL, ERROR, WARN, WARNING, INFO, DEBUG, NOTSET,"
     " got the text 'debug'"),
    (("logger", "report_file"), '""', "logger.report_file must be a path, got the text ''"),
    (("logger", "report_file"), "[a]", "logger.report_file must be a path, got a list"),
    (("syslog_ng", "echoprobe", "source"), "null",
     "syslog_ng.echoprobe.source must be a path, got null"),
    (("syslog_ng", "echoprobe", "destination"), "7",
     "syslog_ng.echoprobe.destination must be a path, got 7"),
    # A NUL byte ends the path where the system reads it.
    (("syslog_ng", "echoprobe", "source"), '"/tmp/a\\0b"',
     "syslog_ng.echoprobe.source must be a path, got the text '/tmp/a\\x00b'"),
    (("logger", "report_file"), '"/tmp/r\\0"',
     "logger.report_file must be a path, got the text '/tmp/r\\x00'"),
]


@pytest.mark.parametrize("path, written, message", BAD_VALUES,
                         ids=[f"{'.'.join(p)}={w}" for p, w, _ in BAD_VALUES])
def test_every_value_is_checked_when_read(tmp_path, path, written, message):
    config = write(tmp_path, with_value(path, written))
    with pytest.raises(ConfigError) as raised:
        Config.from_yaml(config)
    assert str(raised.value) == f"{config}: {message}"


@pytest.mark.parametrize("path, written", [
    (("syslog_ng", "echoprobe", "max_latency"), "1"),
    (("syslog_ng", "echoprobe", "max_latency"), "3600"),
    (("account_lock", "enabled"), "off"),
    (("logger", "log_level"), "CRITICAL"),
    (("logger", "report_file"), "report"),
])
def test_edge_values_are_taken(tmp_path, path, written):
    config = Config.from_yaml(write(tmp_path, with_value(path, written)))
    record = {"syslog_ng": config.syslog_ng.echoprobe, "account_lock": config.account_lock,
              "logger": config.logger}[path[0]]
    assert getattr(record, path[-1]) == yaml.safe_load(written)


@pytest.mark.parametrize("text, found", [
    ("", "an empty document"),
    ("- check_timeout\n- 60\n", "a list"),
    ("just text\n", "a str"),
    ("42\n", "a int"),
])
def test_top_level_that_is_not_a_mapping_names_the_file(tmp_path, text, found):
    with pytest.raises(TypeError) as raised:
        load_text(tmp_path, text)
    assert str(raised.value) == (f"{tmp_path / 'diagnostics.yaml'}: the top level must be"
                                 f" a mapping of keys, found {found}")


@pytest.mark.parametrize("data, message", [
    (document(logger=5), "'logger' must be a mapping, got 5"),
    (document(syslog_ng={"echoprobe": ["/a", "/b", 5]}),
     "'syslog_ng.echoprobe' must be a mapping, got a list"),
    (document(account_lock=None), "'account_lock' must be a mapping, got null"),
])
def test_section_that_is_not_a_mapping_is_named(tmp_path, data, message):
    config = write(tmp_path, data)
    with pytest.raises(ConfigError) as raised:
        Config.from_yaml(config)
    assert str(raised.value) == f"{config}: {message}"


def test_extra_keys_ignored_values_kept_and_records_read_only(tmp_path):
    data = document(extra="x", account_lock={"enabled": False, "other": 1})
    data["syslog_ng"]["unused"] = {"a": 1}
    config = load_text(tmp_path, yaml.safe_dump(data))

    assert config.account_lock.enabled is False
    assert config.syslog_ng.echoprobe.max_latency == 5
    records = [
        (config.account_lock, "enabled"),
        (config.logger, "log_level"),
        (config.logger, "report_file"),
        (config.syslog_ng, "echoprobe"),
        (config.syslog_ng.echoprobe, "source"),
        (config.syslog_ng.echoprobe, "destination"),
        (config.syslog_ng.echoprobe, "max_latency"),
    ]
    for record, name in records:
        before = getattr(record, name)
        with pytest.raises(AttributeError):
            setattr(record, name, "changed")
        assert getattr(record, name) == before


@pytest.mark.parametrize("make, error", [
    (lambda d: d / "absent.yaml", FileNotFoundError),
    (lambda d: d, IsADirectoryError),
])
def test_unreadable_file_errors_pass_through(tmp_path, make, error):
    with pytest.raises(error):
        Config.from_yaml(make(tmp_path))


BIG_IGNORED_LIST = yaml.safe_dump(VALID) + "ignored:\n" + "- 1\n" * 500_000

UNREADABLE = [
    pytest.param("check_timeout: [60\n",
                 "not a readable YAML document: ParserError: while parsing a flow sequence"
                 ' in "{path}", line 1, column 16 expected \',\' or \']\', but got'
                 " '<stream end>' in \"{path}\", line 2, column 1", id="bad-syntax"),
    pytest.param(b"check_timeout: 60\nlogger: caf\xe9\n",
                 "not a readable YAML document: UnicodeDecodeError: 'utf-8' codec can't decode"
                 " byte 0xe9 in position 29: invalid continuation byte", id="not-utf-8"),
    pytest.param("check_timeout: 60\n".encode("utf-16"),
                 "not a readable YAML document: UnicodeDecodeError: 'utf-8' codec can't decode"
                 " byte 0xff in position 0: invalid start byte", id="utf-16-with-bom"),
    pytest.param("ignored: " + "[" * 20000 + "]" * 20000 + "\n",
                 "not a readable YAML document: RecursionError: maximum recursion depth exceeded*",
                 id="deep-nesting"),
    pytest.param("check_timeout: " + "9" * 5000 + "\n",
                 "not a readable YAML document: ValueError: Exceeds the limit (4300 digits)*",
                 id="five-thousand-digits"),
    pytest.param("a: 1\n---\nb: 2\n",
                 "not a readable YAML document: ComposerError: expected a single document*",
                 id="two-documents"),
    pytest.param(BIG_IGNORED_LIST,
                 "larger than 65536 bytes, which no configuration is", id="two-megabytes"),
]


@pytest.mark.parametrize("text, message", UNREADABLE)
def test_unreadable_document_is_one_line_naming_the_file(tmp_path, text, message):
    """Refused before parsing when it is larger than any configuration, so
    that a huge file cannot hold the start for minutes."""
    path = tmp_path / "diagnostics.yaml"
    with pytest.raises(ConfigError) as raised:
        load_text(tmp_path, text)
    assert "\n" not in str(raised.value)
    expected = f"{path}: " + message.format(path=path)
    if expected.endswith("*"):
        assert str(raised.value).startswith(expected[:-1])
    else:
        assert str(raised.value) == expected


def test_largest_file_taken(tmp_path):
    text = yaml.safe_dump(VALID)
    text += "#" * (MAX_FILE_SIZE - len(text) - 1) + "\n"
    assert load_text(tmp_path, text).check_timeout == 60


def test_object_tags_are_refused_and_run_nothing(tmp_path):
    marker = tmp_path / "ran"
    text = f"check_timeout: !!python/object/apply:os.system ['touch {marker}']\n"
    with pytest.raises(ConfigError, match="ConstructorError: could not determine a constructor"):
        load_text(tmp_path, text + yaml.safe_dump(without(VALID, "check_timeout")))
    assert not marker.exists()


SHIPPED = Path(__file__).resolve().parents[1] / "data" / "diagnostics.yaml"
DAEMON_CONFIG = Path(__file__).resolve().parents[2] / "syslog_ng_mod_velto/data/mod-velto.conf"


def test_shipped_configuration_is_taken_as_it_stands():
    config = Config.from_yaml(SHIPPED)
    assert config.check_timeout == 300
    assert config.account_lock.enabled is False
    assert (config.logger.log_level, config.logger.report_file) == (
        "WARNING", "/torvik/log/velto/velto-event-diagnostics")
    probe = config.syslog_ng.echoprobe
    assert probe.max_latency == 5
    # The pipes that the installed log-daemon configuration echoes through.
    daemon_config = DAEMON_CONFIG.read_text()
    source = re.search(r"source s_velto_echoprobe \{\s*pipe\(\"([^\"]*)\"", daemon_config)
    destination = re.search(r"destination d_velto_echoprobe \{\s*pipe\(\"([^\"]*)\"", daemon_config)
    assert (source.group(1), destination.group(1)) == (probe.source, probe.destination)
