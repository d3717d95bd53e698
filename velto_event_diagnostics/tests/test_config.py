"""Loading the diagnostics configuration file."""
from __future__ import annotations

import copy

import pytest
import yaml

from velto_event_diagnostics.config import Config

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


def without(data: dict, *path: str) -> dict:
    data = copy.deepcopy(data)
    node = data
    for key in path[:-1]:
        node = node[key]
    del node[path[-1]]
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
    if error is TypeError:
        assert str(raised.value).startswith(message)
        assert len(str(raised.value)) > len(message)
    else:
        assert str(raised.value) == message


@pytest.mark.parametrize("path", LEAVES, ids=lambda p: "/".join(p))
def test_each_missing_key_is_named(path):
    with pytest.raises(KeyError) as raised:
        Config.from_dict(without(VALID, *path))
    assert raised.value.args == (path[-1],)


@pytest.mark.parametrize("data, key", [
    (without(document(check_timeout=0), "logger"), "logger"),
    (without(without(VALID, "logger", "report_file"), "syslog_ng"), "report_file"),
])
def test_first_missing_key_in_reading_order_wins(data, key):
    with pytest.raises(KeyError) as raised:
        Config.from_dict(data)
    assert raised.value.args == (key,)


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


@pytest.mark.parametrize("text", [
    yaml.safe_dump(document(logger=5)),
    yaml.safe_dump(document(syslog_ng={"echoprobe": ["/a", "/b", 5]})),
])
def test_section_that_is_not_a_mapping_fails_on_lookup(tmp_path, text):
    with pytest.raises(TypeError):
        load_text(tmp_path, text)


def test_extra_keys_ignored_values_kept_and_records_read_only(tmp_path):
    data = document(extra="x", account_lock={"enabled": "false", "other": 1})
    data["syslog_ng"]["echoprobe"]["max_latency"] = "10"
    data["syslog_ng"]["unused"] = {"a": 1}
    config = load_text(tmp_path, yaml.safe_dump(data))

    assert config.account_lock.enabled == "false"
    assert config.syslog_ng.echoprobe.max_latency == "10"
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


@pytest.mark.parametrize("text, error", [
    ("check_timeout: [60\n", yaml.YAMLError),
    (b"check_timeout: 60\nlogger: \xff\n", UnicodeDecodeError),
])
def test_unparsable_file_errors_pass_through(tmp_path, text, error):
    with pytest.raises(error):
        load_text(tmp_path, text)


def test_object_tags_are_refused_and_run_nothing(tmp_path):
    marker = tmp_path / "ran"
    text = f"check_timeout: !!python/object/apply:os.system ['touch {marker}']\n"
    with pytest.raises(yaml.YAMLError):
        load_text(tmp_path, text + yaml.safe_dump(without(VALID, "check_timeout")))
    assert not marker.exists()
