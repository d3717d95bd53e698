"""The disk-space and quota sources inside the real syslog-ng."""
import pytest

from syslog_ng_mod_velto.tests.quota_helpers import write_mtab
from tests.harness.event_settings_tree import EventSettingsTree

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


@pytest.fixture
def sources_daemon(syslog_ng_daemon, tmp_path):
    watched = tmp_path / "watched"
    watched.mkdir()
    tree = EventSettingsTree(tmp_path / "event-settings")
    tree.add_group("resources", "Resources", "Ресурсы")
    tree.add_event("resources", "disk-short", resources_event(
        "disk", {"directories": [{"path": str(watched), "limit_percent": "0"}]}))
    tree.add_event("resources", "quota-over", resources_event("quota", {}))
    tree.write_override({})
    mtab = write_mtab(tmp_path / "mtab", ["/dev/vq /q ext4 rw,usrquota 0 0"])
    records = {("/dev/vq", 0): {0: {"bsoftlimit": 10, "curspace": 20 * 1024}}}
    config = f"""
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
destination d_out {{ file("{{dir}}/out.log" template("{TEMPLATE}\\n")); }};
log {{ source(s_disk); source(s_quota); destination(d_out); }};
"""
    return syslog_ng_daemon(config), str(watched)


def test_sources_post_once_per_condition_and_stop(sources_daemon):
    daemon, watched = sources_daemon
    lines = daemon.wait_for_lines("{dir}/out.log", 2, timeout=5.0, settle=2.5)
    rows = [tuple(line.split("|")) for line in lines]
    assert len(rows) == 2, lines
    disk, quota = sorted(rows, reverse=True)
    assert disk[:5] == (watched, "", "", "", disk[4]) and disk[4].isdecimal()
    assert quota[:4] == ("", "diskspace", "/dev/vq", "root")
    for row in rows:
        assert row[5].startswith("20") and row[5].endswith("+00:00")
    assert "error" not in daemon.internal_log().lower()
    daemon.process.terminate()
    assert daemon.process.wait(8) == 0
