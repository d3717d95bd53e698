"""The free-disk-space source: shortage detection, repetition, the trigger
process's one message, limits and failures."""
import os
import shutil
import signal
import subprocess
from collections import namedtuple

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import SystemGetter
from syslog_ng_mod_velto.sources import mod_velto_disk_space_source as disk_module
from syslog_ng_mod_velto.sources import mod_velto_resources_source as base_module
from syslog_ng_mod_velto.sources.mod_velto_disk_space_source import ModVeltoDiskSpaceSource
from syslog_ng_mod_velto.tests.source_helpers import (
    SOURCE_OPTIONS, host, patch_clock, posted_fields, resource_event)

Usage = namedtuple("Usage", "free percent")
ROOMY = Usage(10_000, 50.0)
FULL = Usage(10_000, 99.0)


@pytest.fixture
def clock(monkeypatch):
    return patch_clock(monkeypatch, base_module, disk_module)


@pytest.fixture
def usage(monkeypatch):
    """Serves disk usage per path from `usage.by_path`, the default otherwise."""
    class Served:
        default = ROOMY
        by_path = {}
        asked = []

        def __call__(self, path):
            self.asked.append(path)
            return self.by_path.get(path, self.default)
    served = Served()
    served.asked = []
    served.by_path = {}
    monkeypatch.setattr(disk_module, "disk_usage", served)
    return served


@pytest.fixture
def running(monkeypatch):
    names = set()
    monkeypatch.setattr(SystemGetter, "is_process_running", staticmethod(names.__contains__))
    return names


def disk_source(event_settings, directories, **params):
    event_settings({"e": resource_event({"directories": directories, **params})})
    return ModVeltoDiskSpaceSource(dict(SOURCE_OPTIONS), host())


@pytest.mark.parametrize("limits, usages, posts", [
    # start, stay, recover, short again
    ({}, [FULL, FULL, ROOMY, FULL], [1, 1, 1, 2]),
    ({}, [ROOMY, ROOMY], [0, 0]),
    ({"limit_bytes": 500}, [Usage(500, 1.0)], [1]),
    ({"limit_bytes": 500}, [Usage(501, 1.0)], [0]),
    ({"limit_percent": "80"}, [Usage(10_000, 80.0)], [1]),
    ({"limit_percent": 80.5}, [Usage(10_000, 80.4)], [0]),
    ({}, [Usage(0, 0.0)], [1]),
], ids=["start-stay-recover-again", "roomy", "free-at-limit", "free-above-limit",
        "percent-at-limit", "percent-below-limit", "nothing-free"])
def test_a_shortage_is_posted_when_it_begins(event_settings, clock, usage, limits, usages, posts):
    source = disk_source(event_settings, [{"path": "/srv", **limits}])
    seen = []
    for current in usages:
        usage.default = current
        source.poll()
        seen.append(len(source._log_source.posted))
    assert seen == posts
    assert all(f["directory"] == "/srv" for f in posted_fields(source._log_source))


def test_repetition_follows_the_interval_from_the_last_message(event_settings, clock, usage):
    source = disk_source(event_settings, [{"path": "/srv"}],
                         notification_repetition={"enabled": "1", "interval": "10"})
    usage.default = FULL
    counts = []
    for _ in range(5):  # surveys 5 s apart, each followed by the repetition pass
        source.poll()
        source.repeat_message()
        counts.append(len(source._log_source.posted))
        clock.advance(5)
    assert counts == [1, 1, 2, 2, 3]
    usage.default = ROOMY
    source.poll()
    clock.advance(60)
    source.repeat_message()
    assert len(source._log_source.posted) == 3


def test_trigger_process_gives_one_extra_message_per_directory(event_settings, clock, usage,
                                                               running):
    source = disk_source(event_settings, [{"path": "/a"}, {"path": "/b"}, {"path": "/c"}],
                         notify_after_start={"trigger_process": "velto-trg"})
    usage.by_path = {"/a": FULL, "/b": FULL, "/c": ROOMY}
    running.add("velto-trg")
    source.poll()  # /a and /b: trigger and start, two each
    assert [f["directory"] for f in posted_fields(source._log_source)] == ["/a"] * 2 + ["/b"] * 2
    source.poll()
    assert len(source._log_source.posted) == 4
    running.clear()
    usage.by_path["/c"] = FULL  # short while the trigger is not running: one message
    source.poll()
    assert len(source._log_source.posted) == 5
    running.add("velto-trg")  # started during the shortage: one more for /c only
    source.poll()
    source.poll()
    assert [f["directory"] for f in posted_fields(source._log_source)][4:] == ["/c", "/c"]


def test_trigger_started_while_roomy_waits_for_the_next_shortage(event_settings, clock, usage,
                                                                 running):
    source = disk_source(event_settings, [{"path": "/a"}],
                         notify_after_start={"trigger_process": "velto-trg"})
    running.add("velto-trg")
    source.poll()
    assert source._log_source.posted == []
    usage.default = FULL
    source.poll()
    assert len(source._log_source.posted) == 2


def test_entries_are_watched_independently_and_default_to_root(event_settings, clock, usage):
    source = disk_source(event_settings, [{}, {"path": "/srv"}, {"path": "/srv"}])
    usage.default = FULL
    source.poll()
    assert [f["directory"] for f in posted_fields(source._log_source)] == ["/", "/srv", "/srv"]
    [root] = source._ModVeltoDiskSpaceSource__directories[:1]
    assert (root.path, root.limit_bytes, root.limit_percent) == ("/", 0, 97.0)


@pytest.mark.parametrize("limit_bytes, result", [
    ("1.5", ValueError), ("1e9", ValueError), (1.5, 1), ("2048", 2048),
])
def test_limit_bytes_conversion(event_settings, limit_bytes, result):
    if result is ValueError:
        with pytest.raises(ValueError):
            disk_source(event_settings, [{"limit_bytes": limit_bytes}])
        return
    source = disk_source(event_settings, [{"limit_bytes": limit_bytes}])
    assert source._ModVeltoDiskSpaceSource__directories[0].limit_bytes == result


def test_no_directories_surveys_nothing(event_settings, clock, usage):
    event_settings({"e": resource_event({"survey_frequency_sec": 5})})
    source = ModVeltoDiskSpaceSource(dict(SOURCE_OPTIONS), host())
    source.poll()
    assert usage.asked == [] and source._log_source.posted == []


def test_a_missing_path_ends_the_loop(event_settings, clock, tmp_path):
    source = disk_source(event_settings, [{"path": str(tmp_path / "gone")}])
    with pytest.raises(FileNotFoundError):
        source.run()


@pytest.fixture
def trigger_process(tmp_path):
    program = tmp_path / "velto-trg"
    shutil.copy("/bin/sleep", program)
    process = subprocess.Popen([str(program), "60"])
    yield "velto-trg"
    os.kill(process.pid, signal.SIGKILL)
    process.wait()


def test_real_disk_usage_and_process_list(event_settings, tmp_path, trigger_process):
    source = disk_source(event_settings,
                         [{"path": str(tmp_path), "limit_percent": "0"},
                          {"path": str(tmp_path), "limit_percent": "101"}],
                         notify_after_start={"trigger_process": trigger_process})
    source.poll()
    assert [f["directory"] for f in posted_fields(source._log_source)] == [str(tmp_path)] * 2
