"""The event-settings loader over trees written in the events library's format."""
import json
import os
import re
import subprocess

import pytest

from syslog_ng_mod_velto.config import mod_velto_events_loader as loader_module
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader, merge_settings
from syslog_ng_mod_velto.tests.logging_helpers import error_records
from tests.harness import REPO_ROOT, SYSTEM_PYTHON
from tests.harness.event_settings_tree import EventSettingsTree

TITLE_RU = "Аудит системы"


@pytest.fixture
def tree(tmp_path, monkeypatch):
    settings = EventSettingsTree(tmp_path / "event-settings", tmp_path / "velto-syslog.conf")
    monkeypatch.setattr(ModVeltoEventsLoader, "default_settings_dir", settings.root)
    monkeypatch.setattr(ModVeltoEventsLoader, "user_settings_file", settings.override_file)
    return settings


def test_titles_and_enabled_default(tree, caplog):
    tree.add_group("audit", "System audit", TITLE_RU)
    tree.add_event("audit", "exec", {"message-type": "audit", "message-group-values": ["SYSCALL"]})
    tree.add_event("audit", "off", {"enabled": "0", "message-params": {"message_id": "off",
                                                                      "type_en": "old"}})
    loaded = ModVeltoEventsLoader.load_default_event_settings()
    assert loaded["exec"] == {"message-type": "audit", "message-group-values": ["SYSCALL"],
                              "enabled": "1",
                              "message-params": {"type_en": "System audit", "type_ru": TITLE_RU}}
    assert loaded["off"] == {"enabled": "0", "message-params": {
        "message_id": "off", "type_en": "System audit", "type_ru": TITLE_RU}}
    assert error_records(caplog) == []


@pytest.mark.parametrize("group, records", [
    ({"group_file": True, "extra": {"group-params": {}}}, []),
    ({"group_file": True, "extra": {"is-custom": "1", "group-params": None}}, []),
    ({"group_file": False}, ['failed to load json: "{root}/g/g": FileNotFoundError: [Errno 2] '
                             "No such file or directory: '{root}/g/g'"]),
])
def test_groups_without_titles_add_no_message_params(tree, caplog, group, records):
    tree.add_group("g", **group)
    tree.add_event("g", "e", {"message-type": "t"})
    assert ModVeltoEventsLoader.load_default_event_settings() == {
        "e": {"message-type": "t", "enabled": "1"}}
    assert error_records(caplog) == [r.format(root=tree.root) for r in records]


def test_missing_russian_title_gives_empty_text(tree):
    tree.add_group("g", "Only English")
    tree.add_event("g", "e", {})
    assert ModVeltoEventsLoader.load_default_event_settings()["e"]["message-params"] == {
        "type_en": "Only English", "type_ru": ""}


def test_only_group_directories_and_their_regular_files_count(tree):
    tree.add_group("g", "G", "Г")
    tree.add_event("g", "e", {})
    tree.write_raw("stray-root-file", json.dumps({"enabled": "1"}))
    (tree.root / "g" / "nested").mkdir()
    tree.write_raw("g/nested/inner", json.dumps({}))
    assert list(ModVeltoEventsLoader.load_default_event_settings()) == ["e"]


def test_duplicate_event_id_later_group_wins(tree):
    for group in ("first", "second"):
        tree.add_group(group, group, group)
        tree.add_event(group, "same", {"from": group})
    listed = [p.name for p in tree.root.iterdir()]
    assert ModVeltoEventsLoader.load_default_event_settings()["same"]["from"] == listed[-1]


def test_merge_rules():
    default = {"message-params": {"type_en": "a", "keep": "k"}, "list": [1, 2], "text": "t",
               "only-default": 1}
    override_mapping = {"x": "y"}
    merge_settings(default, {"message-params": {"type_en": "b"}, "list": [3],
                             "text": override_mapping, "new": "n"})
    assert default == {"message-params": {"type_en": "b", "keep": "k"}, "list": [3],
                       "text": {"x": "y"}, "only-default": 1, "new": "n"}
    assert default["text"] is override_mapping


def test_override_merges_and_titles_yield(tree):
    tree.add_group("g", "Group", TITLE_RU)
    tree.add_event("g", "e", {"message-params": {"message_id": "e"}, "filter-values": {"k": ["a"]}})
    tree.write_override({"e": {"enabled": "0", "message-params": {"type_en": "Renamed"},
                               "filter-values": {"k": ["b", "c"]}},
                         "no-such-event": {"enabled": "1"}})
    merged = ModVeltoEventsLoader.load_event_settings()
    assert merged == {"e": {"message-params": {"message_id": "e", "type_en": "Renamed",
                                               "type_ru": TITLE_RU},
                            "filter-values": {"k": ["b", "c"]}, "enabled": "0"}}


def test_override_file_absent_or_invalid(tree, caplog):
    assert ModVeltoEventsLoader.load_user_event_settings() == {}
    assert error_records(caplog) == []
    tree.override_file.write_text("{not json")
    assert ModVeltoEventsLoader.load_user_event_settings() == {}
    assert error_records(caplog) == [
        f'failed to load json: "{tree.override_file}": JSONDecodeError: Expecting property name '
        'enclosed in double quotes: line 1 column 2 (char 1)']


def test_escaped_slashes(tree):
    tree.add_group("g")
    tree.add_event("g", "e", {"path": "/var/log/x"})
    assert "\\/var\\/log\\/x" in (tree.root / "g" / "e").read_text()
    tree.write_raw("g/raw", '{"odd": "a\\\\/b"}')
    loaded = ModVeltoEventsLoader.load_default_event_settings()
    assert loaded["e"]["path"] == "/var/log/x"
    assert loaded["raw"]["odd"] == "a\\/b"


def test_single_event_settings(tree):
    tree.add_group("g", "G", "Г")
    tree.add_event("g", "e", {"message-type": "t"})
    tree.write_override({"override-only": {"enabled": "0"}, "empty-entry": {}})
    assert ModVeltoEventsLoader.load_single_event_settings("e")["message-type"] == "t"
    assert ModVeltoEventsLoader.load_single_event_settings("override-only") == {"enabled": "0"}
    for missing in ("nothing", "empty-entry"):
        with pytest.raises(Exception) as raised:
            ModVeltoEventsLoader.load_single_event_settings(missing)
        assert str(raised.value) == f'Event "{missing}" has no settings'


def test_missing_root_raises(tree, monkeypatch):
    monkeypatch.setattr(ModVeltoEventsLoader, "default_settings_dir", tree.root / "absent")
    with pytest.raises(FileNotFoundError):
        ModVeltoEventsLoader.load_event_settings()


def test_loads_utf8_under_the_daemons_ascii_locale(tree):
    tree.add_group("g", "G", TITLE_RU)
    tree.add_event("g", "e", {"message-params": {"name_ru": "Запуск"}})
    code = ("import json, sys\n"
            "from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader as L\n"
            "from pathlib import Path\n"
            f"L.default_settings_dir = Path({str(tree.root)!r})\n"
            "sys.stdout.buffer.write(json.dumps(L.load_event_settings()).encode())\n")
    env = {"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0",
           "PYTHONPATH": str(REPO_ROOT)}
    result = subprocess.run(["env", "-i", *[f"{k}={v}" for k, v in env.items()],
                             SYSTEM_PYTHON, "-c", code], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    assert json.loads(result.stdout)["e"]["message-params"] == {
        "name_ru": "Запуск", "type_en": "G", "type_ru": TITLE_RU}


def test_event_groups_over_a_written_tree(tree):
    tree.add_group("audit", "Audit", TITLE_RU)
    base = {"message-type": "audit", "message-group-values": ["SYSCALL"]}
    tree.add_event("audit", "a-on", {**base, "filter-regular-expressions": {"comm": "^ba"}})
    tree.add_event("audit", "b-off-by-override", base)
    tree.add_event("audit", "c-custom", {"message-group-values": ["c-custom"]})
    tree.write_override({"b-off-by-override": {"enabled": "0"}})
    events = ModVeltoEvents()
    syscall = events.get_event_groups("audit").get("SYSCALL")
    assert [e["message-params"]["type_ru"] for e in syscall] == [TITLE_RU]
    assert isinstance(syscall[0]["filter-regular-expressions"]["comm"], re.Pattern)
    assert events.get_event_groups("custom").get("c-custom")


SYSCALL_EVENT = {"message-type": "audit", "message-group-values": ["SYSCALL"]}


@pytest.mark.parametrize("broken, error", [
    # A non-object "message-params" counts as absent: the event stays, with the titles.
    ('{"message-type": "audit", "message-group-values": ["SYSCALL"], "message-params": null}',
     None),
    ('{"message-type": "audit", "message-group-values": ["SYSCALL"], "message-params": 5}',
     None),
    ("[1, 2]", 'failed to load json: "{root}/audit/broken" holds no object'),
    ('{"message-type": {"not": "hashable"}}', 'event "broken" left out: it cannot be grouped'),
])
def test_one_broken_event_file_leaves_the_others_working(tree, caplog, broken, error):
    tree.add_group("audit", "Audit", TITLE_RU)
    tree.add_event("audit", "a-first", SYSCALL_EVENT)
    tree.add_event("audit", "c-custom", {"message-group-values": ["mine"]})
    tree.write_raw("audit/broken", broken)
    events = ModVeltoEvents()
    syscall = events.get_event_groups("audit").get("SYSCALL")
    assert events.get_event_groups("custom").get("mine")
    expected = [] if error is None else [error.format(root=tree.root)]
    assert error_records(caplog) == expected
    titles = {"type_en": "Audit", "type_ru": TITLE_RU}
    assert [e["message-params"] for e in syscall] == [titles] * (2 if error is None else 1)


@pytest.mark.parametrize("group_file, override", [
    ('["no", "object"]', '{"a-first": {"enabled": "1"}}'),
    ('{"group-params": "no object"}', '{"a-first": "no object"}'),
    ('{"group-params": {"name_en": "Audit"}}', "[]"),
])
def test_non_object_group_and_override_files_leave_out_only_themselves(tree, group_file,
                                                                       override):
    tree.add_group("audit")
    tree.write_raw("audit/audit", group_file)
    tree.add_event("audit", "a-first", SYSCALL_EVENT)
    tree.override_file.write_text(override)
    assert ModVeltoEvents().get_event_groups("audit").get("SYSCALL")
    assert ModVeltoEventsLoader.load_single_event_settings("a-first")["enabled"] == "1"


# Integers as the events library reads them: its JSON library holds those
# of 64 bits and would change any other. A file holding one is refused by
# both readers, so that neither follows switches the other ignores.
@pytest.mark.parametrize("number, reason", [
    ("18446744073709551616", "18446744073709551616 is no integer of 64 bits"),
    ("-9223372036854775809", "-9223372036854775809 is no integer of 64 bits"),
    ("7" * 5001, "an integer of 5001 digits is no integer of 64 bits"),
], ids=["2^64", "-2^63-1", "5001 digits"])
def test_integers_the_events_library_cannot_hold_leave_the_override_file_unread(tree, caplog,
                                                                                 number, reason):
    tree.add_group("audit", "Audit", TITLE_RU)
    tree.add_event("audit", "a-first", SYSCALL_EVENT)
    tree.override_file.write_text('{"a-first": {"enabled": "0", "n": %s}}' % number)
    assert ModVeltoEventsLoader.load_single_event_settings("a-first")["enabled"] == "1"
    assert error_records(caplog) == [
        f'failed to load json: "{tree.override_file}": ValueError: {reason}']


def test_the_widest_integers_of_64_bits_are_read_as_written(tree, caplog):
    tree.add_group("audit", "Audit", TITLE_RU)
    tree.add_event("audit", "a-first", SYSCALL_EVENT)
    tree.override_file.write_text(
        '{"a-first": {"enabled": "0", "n": [18446744073709551615, -9223372036854775808, -0]}}')
    settings = ModVeltoEventsLoader.load_single_event_settings("a-first")
    assert (settings["enabled"], settings["n"]) == ("0", [2**64 - 1, -2**63, 0])
    assert error_records(caplog) == []


def test_load_json_reports_in_one_line_and_returns_empty_mapping(tmp_path, caplog):
    broken = tmp_path / "broken"
    broken.write_bytes(b'{"a": "\xff"}')
    assert loader_module.load_json(broken) == {}
    assert loader_module.load_json(tmp_path / "absent") == {}
    assert error_records(caplog) == [
        f'failed to load json: "{broken}": UnicodeDecodeError: \'utf-8\' codec can\'t decode '
        "byte 0xff in position 7: invalid start byte",
        f'failed to load json: "{tmp_path}/absent": FileNotFoundError: [Errno 2] No such file '
        f"or directory: '{tmp_path}/absent'"]
    assert not any(r.exc_info for r in caplog.records)


def test_load_json_at_reads_an_entry_of_a_directory_but_never_a_link(tmp_path, caplog):
    (tmp_path / "record").write_text('{"t": "Вход \\/ x"}', encoding="utf-8")
    (tmp_path / "link").symlink_to(tmp_path / "record")
    (tmp_path / "list").write_text("[1]")
    os.mkfifo(tmp_path / "pipe")  # no writer: a read would wait for ever
    directory = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        assert loader_module.load_json_at(directory, "record") == {"t": "Вход / x"}
        assert loader_module.load_json_at(directory, "list") == [1]
        assert error_records(caplog) == []
        assert loader_module.load_json_at(directory, "link") == {}
        assert loader_module.load_json_at(directory, "absent") == {}
        assert loader_module.load_json_at(directory, "pipe") == {}
    finally:
        os.close(directory)
    assert error_records(caplog) == [
        'failed to load json: "link": OSError: [Errno 40] Too many levels of symbolic links: '
        "'link'",
        'failed to load json: "absent": FileNotFoundError: [Errno 2] No such file or directory: '
        "'absent'",
        'failed to load json: "pipe": OSError: it is no regular file']
