"""The disk-space and quota sources inside the real syslog-ng."""
import pytest

from syslog_ng_mod_velto.tests.quota_helpers import write_mtab
from tests.harness.event_settings_tree import EventSettingsTree
from tests.harness.syslog_ng_daemon import STOP_TIMEOUT

FIELDS = ("directory", "quota_type", "path", "user", "unixtime", "time")
TEMPLATE = "|".join(f"${{MSG.velto-resources.{f}}}" for f in FIELDS)


def resources_event(subgroup, event_params):
    return {
        "message-type": "resources",
        "message-group-values": [subgroup],
        "message-syslog-facility": 16,
        "message-syslog-priority": 4,
        "message-params": {"message_id": f"{subgroup}_event"},
        "extend-message-params": {f: {"key": f, "enabled": "1"} for f in FIELDS},
        "event-params": {"survey_frequency_sec": "1", **event_params},
    }


def sources_config(tmp_path, event_params, mtab_lines, records):
    """The disk source (`event_params` of its event) and the quota source (a
    fixture mount table of byte lines, and the quota records it serves),
    both into out.log."""
    tree = EventSettingsTree(tmp_path / "event-settings")
    tree.add_group("resources", "Resources", "Ресурсы")
    tree.add_event("resources", "disk-short", resources_event("disk", event_params))
    tree.add_event("resources", "quota-over", resources_event("quota", {}))
    tree.write_override({})
    mtab = tmp_path / "mtab"
    mtab.write_bytes(b"".join(line + b"\n" for line in mtab_lines))
    return f"""
@version: 3.38
python {{
from pathlib import Path
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
from syslog_ng_mod_velto.tests.daemon_plugins import serve_quotas
from syslog_ng_mod_velto.tests.quota_helpers import record
ModVeltoEventsLoader.default_settings_dir = Path("{tree.root}")
ModVeltoEventsLoader.user_settings_file = Path("{tree.override_file}")
serve_quotas("{mtab}", {{k: {{i: record(**v) for i, v in r.items()}}
                         for k, r in {records!r}.items()}})
}};
source s_disk {{ python(class("syslog_ng_mod_velto.glue.DiskSpaceSource")
                        options("source_type" "resources" "source_subgroup" "disk")); }};
source s_quota {{ python(class("syslog_ng_mod_velto.glue.QuotaSource")
                         options("source_type" "resources" "source_subgroup" "quota")); }};
destination d_out {{ file("{{dir}}/out.log" template("{TEMPLATE}|${{path}}\\n")); }};
log {{ source(s_disk); source(s_quota); destination(d_out); }};
"""


@pytest.fixture
def sources_daemon(syslog_ng_daemon, tmp_path):
    watched = tmp_path / "watched"
    watched.mkdir()
    config = sources_config(tmp_path, {"directories": [{"path": str(watched),
                                                        "limit_percent": "0"}]},
                            [b"/dev/vq /q ext4 rw,usrquota 0 0"],
                            {("/dev/vq", 0): {0: {"bsoftlimit": 10, "curspace": 20 * 1024}}})
    return syslog_ng_daemon(config), str(watched)


def test_sources_post_once_per_condition_and_stop(sources_daemon):
    daemon, watched = sources_daemon
    lines = daemon.wait_for_lines("{dir}/out.log", 2, settle=2.5)
    rows = [tuple(line.split("|")) for line in lines]
    assert len(rows) == 2, lines
    disk, quota = sorted(rows, reverse=True)
    assert disk[:5] == (watched, "", "", "", disk[4]) and disk[4].isdecimal()
    assert quota[:4] == ("", "diskspace", "/dev/vq", "root")
    for row in rows:
        assert row[5].startswith("20") and row[5].endswith("+00:00")
    assert "error" not in daemon.internal_log().lower()
    daemon.process.terminate()
    assert daemon.process.wait(STOP_TIMEOUT) == 0


def test_a_period_that_is_no_number_keeps_the_disk_source_running(syslog_ng_daemon, tmp_path):
    watched = tmp_path / "watched"
    watched.mkdir()
    config = sources_config(tmp_path, {
        "survey_frequency_sec": "nan",
        "notification_repetition": {"enabled": "1", "interval": "1"},
        "directories": [{"path": str(watched), "limit_percent": "0"}]}, [], {})
    daemon = syslog_ng_daemon(config)
    # The first message, then one repetition a second.
    lines = daemon.wait_for_lines("{dir}/out.log", 3)
    assert all(line.startswith(str(watched) + "|") for line in lines)
    assert "error" not in daemon.internal_log().lower()


# Device names as the mount table holds them: bytes that are no UTF-8, and
# a no-break space and a form feed, which are no field separators there.
ODD_DEVICES = [b"/dev/\xff\xfe", "/dev/v\u00a0q".encode(), b"/dev/v\x0cq"]


def test_quota_devices_are_reported_whatever_bytes_their_names_hold(syslog_ng_daemon, tmp_path):
    devices = [raw.decode("utf-8", "surrogateescape") for raw in ODD_DEVICES]
    config = sources_config(tmp_path, {"enabled": "0"},
                            [raw + b" /q%d ext4 rw,usrquota 0 0" % n
                             for n, raw in enumerate(ODD_DEVICES)],
                            {(device, 0): {1000: {"bsoftlimit": 10, "curspace": 20 * 1024}}
                             for device in devices})
    daemon = syslog_ng_daemon(config)
    out = daemon.path("{dir}/out.log")
    daemon.wait_for(lambda: out.exists() and out.read_bytes().count(b"\n") >= 3,
                    "three quota messages")
    assert daemon.process.poll() is None
    rows = [line.split(b"|") for line in out.read_bytes().splitlines()]
    # The plain pair and the event field taken from it keep the name's bytes.
    assert sorted(row[-1] for row in rows) == sorted(ODD_DEVICES)
    assert sorted(row[2] for row in rows) == sorted(ODD_DEVICES)
    assert "error" not in daemon.internal_log().lower()
