"""The quota source: limit tests, the walk per device and type, messages,
and the store of reported exceedances with its repetition."""
import pytest

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.sources import mod_velto_quota_source as quota_module
from syslog_ng_mod_velto.sources import mod_velto_resources_source as base_module
from syslog_ng_mod_velto.sources.mod_velto_quota_source import ExceededQuota, ModVeltoQuotaSource
from syslog_ng_mod_velto.tests.quota_helpers import RecordingQuotactl, record, write_mtab
from syslog_ng_mod_velto.tests.source_helpers import (
    host, patch_clock, posted_fields, resource_event)
from syslog_ng_mod_velto.utils.diskquota import Quota, QuotaType

OPTIONS = {"source_type": "resources", "source_subgroup": "quota"}
USR = ("/dev/u", QuotaType.USER)
GRP = ("/dev/g", QuotaType.GROUP)
MTAB = ["/dev/u /u ext4 rw,usrquota 0 0", "/dev/g /g ext4 rw,grpquota 0 0"]


@pytest.fixture
def clock(monkeypatch):
    return patch_clock(monkeypatch, base_module, quota_module)


@pytest.fixture
def quotas(monkeypatch, tmp_path):
    """The recording system call over a fixture mount table; tests fill
    `quotas.records`."""
    monkeypatch.setattr(Quota, "mtab_path", write_mtab(tmp_path / "mtab", MTAB))
    return RecordingQuotactl().install(monkeypatch)


@pytest.fixture
def names():
    ModVeltoCommon.uid_to_username_mapping.clear()
    ModVeltoCommon.gid_to_group_name_mapping.clear()
    return ModVeltoCommon


def quota_source(event_settings, **params):
    event_settings({"q": resource_event({"survey_frequency_sec": 5, **params},
                                        subgroup="quota")})
    return ModVeltoQuotaSource(dict(OPTIONS), host())


def messages(source):
    return [{k: v for k, v in fields.items() if k in ("quota_type", "path", "user", "group") and v}
            for fields in posted_fields(source._log_source)]


@pytest.mark.parametrize("percent, served, exceeded", [
    (None, record(bsoftlimit=1000, curspace=1_024_000), [("diskspace", "soft")]),
    (None, record(bsoftlimit=1000, curspace=1_023_999), []),
    ("80", record(bhardlimit=1000, curspace=819_200), [("diskspace", "hard")]),
    ("80", record(bhardlimit=1000, curspace=819_199), []),
    (None, record(curspace=10**12, curinodes=10**6), []),
    ("0", record(bsoftlimit=10, ihardlimit=5), [("diskspace", "soft"), ("files", "hard")]),
    (None, record(isoftlimit=10, ihardlimit=20, curinodes=20),
     [("files", "hard"), ("files", "soft")]),
], ids=["soft-at-limit", "soft-below", "hard-80-at", "hard-80-below", "no-limits",
        "factor-zero", "both-inode-limits"])
def test_limit_test(event_settings, clock, quotas, names, percent, served, exceeded):
    params = {} if percent is None else {"limit_percent": percent}
    source = quota_source(event_settings, **params)
    quotas.records = {USR: {0: served}}
    source.poll()
    stored = source._ModVeltoQuotaSource__previous_exceeded_limits["user"]
    assert sorted((r.resource_type, r.limit_type) for r in stored) == exceeded
    assert all((r.entity_id, r.device, r.exceeded_at) == (0, "/dev/u", clock.now) for r in stored)
    assert len(source._log_source.posted) == len(exceeded)


def test_users_walk_from_zero_and_groups_from_one(event_settings, clock, quotas, names):
    names.uid_to_username_mapping.update({0: "root"})
    names.gid_to_group_name_mapping.update({7: "staff"})
    over = record(bsoftlimit=1, curspace=4096)
    quotas.records = {USR: {0: over, 1000: over}, GRP: {0: over, 7: over, 9: over}}
    source = quota_source(event_settings)
    source.poll()
    walked = [(hex(word), device, entity_id) for word, device, entity_id in quotas.calls]
    assert walked == [("0x80000900", b"/dev/u", 0), ("0x80000900", b"/dev/u", 1),
                      ("0x80000900", b"/dev/u", 1001),
                      ("0x80000901", b"/dev/g", 1), ("0x80000901", b"/dev/g", 8),
                      ("0x80000901", b"/dev/g", 10)]
    assert sorted(map(sorted, (m.items() for m in messages(source)))) == sorted(map(sorted, [
        {"quota_type": "diskspace", "path": "/dev/u", "user": "root"}.items(),
        {"quota_type": "diskspace", "path": "/dev/u", "user": "1000"}.items(),
        {"quota_type": "diskspace", "path": "/dev/g", "group": "staff"}.items(),
        {"quota_type": "diskspace", "path": "/dev/g", "group": "9"}.items(),
    ]))


def test_message_keys_in_order(event_settings, clock, quotas, names):
    quotas.records = {USR: {5: record(isoftlimit=1, curinodes=1)}}
    source = quota_source(event_settings)
    source.poll()
    [msg] = source._log_source.posted
    plain = [k for k in msg.keys() if k in (b"quota_type", b"path", b"user")]
    assert plain == [b"quota_type", b"path", b"user"]
    assert messages(source) == [{"quota_type": "files", "path": "/dev/u", "user": "5"}]


def test_no_quota_mount_posts_nothing(event_settings, clock, quotas, monkeypatch, tmp_path):
    monkeypatch.setattr(Quota, "mtab_path", write_mtab(tmp_path / "plain", ["/dev/a / ext4 rw"]))
    source = quota_source(event_settings)
    source.poll()
    assert quotas.calls == [] and source._log_source.posted == []


def test_limit_percent_must_be_a_number(event_settings):
    with pytest.raises(ValueError):
        quota_source(event_settings, limit_percent="abc")


def test_exceeded_quota_equality_ignores_the_time():
    a = ExceededQuota(1, "/dev/u", "files", "soft", 10)
    assert a == ExceededQuota(1, "/dev/u", "files", "soft", 99)
    assert len({a, ExceededQuota(1, "/dev/u", "files", "soft", 99)}) == 1
    assert a != ExceededQuota(1, "/dev/u", "files", "hard", 10)


def test_store_posts_once_then_repeats_at_the_interval(event_settings, clock, quotas, names):
    over = record(bsoftlimit=1, curspace=4096)
    quotas.records = {USR: {1: over, 2: over}}
    source = quota_source(event_settings,
                          notification_repetition={"enabled": "1", "interval": "30"})
    counts = []
    for step in range(8):  # surveys 5 s apart; the second user's quota ends at the fourth
        if step == 3:
            quotas.records = {USR: {1: over}}
        source.poll()
        source.repeat_message()
        counts.append(len(source._log_source.posted))
        clock.advance(5)
    # two at the start, nothing until 30 s later, then only the lasting one
    assert counts == [2, 2, 2, 2, 2, 2, 3, 3]
    quotas.records = {USR: {}}
    source.poll()
    quotas.records = {USR: {1: over}}
    source.poll()
    assert len(source._log_source.posted) == 4


def test_a_closed_gate_still_advances_the_repetition(event_settings, clock, quotas, names,
                                                     monkeypatch):
    running = set()
    monkeypatch.setattr(SystemGetter, "is_process_running", staticmethod(running.__contains__))
    quotas.records = {USR: {1: record(bsoftlimit=1, curspace=4096)}}
    source = quota_source(event_settings, notify_after_start={"trigger_process": "velto-trg"},
                          notification_repetition={"enabled": "1", "interval": "30"})
    source.poll()
    [stored] = source._ModVeltoQuotaSource__previous_exceeded_limits["user"]
    assert source._log_source.posted == [] and stored.exceeded_at == clock.now
    clock.advance(30)
    source.repeat_message()
    assert source._log_source.posted == [] and stored.exceeded_at == clock.now
    running.add("velto-trg")
    clock.advance(29)
    source.repeat_message()
    assert source._log_source.posted == []
    clock.advance(1)
    source.repeat_message()
    assert len(source._log_source.posted) == 1
