"""Disk quota access: the mount table, command words, queries and records."""
import os
import subprocess

import pytest

from syslog_ng_mod_velto.utils import diskquota
from syslog_ng_mod_velto.utils.diskquota import (
    NextDqblk, Quota, QuotaCommand, QuotaType, _complex_quota_command)
from syslog_ng_mod_velto.tests.quota_helpers import RecordingQuotactl, record, write_mtab
from tests.harness import REPO_ROOT

SDB1 = "/dev/sdb1 /home ext4 rw,relatime,usrquota,grpquota 0 0"


@pytest.fixture
def mtab(tmp_path, monkeypatch):
    def use(*lines):
        monkeypatch.setattr(Quota, "mtab_path", write_mtab(tmp_path / "mtab", lines))
        return Quota()
    return use


@pytest.mark.parametrize("lines, mounts", [
    ([SDB1], {"/dev/sdb1": {"rw", "relatime", "usrquota", "grpquota"}}),
    (["/dev/a / ext4 rw,grpquota 0 0"], {"/dev/a": {"rw", "grpquota"}}),
    (["/dev/a / ext4 rw,quota", "/dev/b / xfs prjquota", "/dev/c / ext4 usrjquota=aquota.user"],
     {}),
    (["", "/dev/a / ext4", "/dev/b /b ext4 usrquota"], {"/dev/b": {"usrquota"}}),
    (["/dev/a\t/x\text4\tusrquota,rw 0 0"], {"/dev/a": {"usrquota", "rw"}}),
    (["/dev/a / ext4 usrquota", "/dev/a / ext4 grpquota,ro"], {"/dev/a": {"grpquota", "ro"}}),
    (["/dev/a / ext4 usrquota", "/dev/a / ext4 ro"], {"/dev/a": {"usrquota"}}),
    (["/dev/my\\040disk /m ext4 usrquota"], {"/dev/my\\040disk": {"usrquota"}}),
    # Only blanks and tabs separate fields; other white space is part of one.
    (["/dev/v\u00a0q /m ext4 usrquota", "\x0c/dev/f\x0c /f ext4 grpquota \x0c  \t",
      "/dev/g /g ext4 usrquota\x0c"],
     {"/dev/v\u00a0q": {"usrquota"}, "\x0c/dev/f\x0c": {"grpquota"}}),
    (["  \t /dev/a  \t /m  ext4 usrquota  0 0 \t"], {"/dev/a": {"usrquota"}}),
], ids=["full-line", "grpquota-only", "other-spellings", "short-lines", "tabs",
        "later-line-wins", "later-line-without-quota", "escapes-kept", "other-white-space",
        "blank-and-tab-runs"])
def test_mount_table(mtab, lines, mounts):
    quota = mtab(*lines)
    assert quota.mounts == mounts
    assert quota.mounts is quota.mounts


def test_missing_mount_table_fails(monkeypatch, tmp_path):
    monkeypatch.setattr(Quota, "mtab_path", str(tmp_path / "none"))
    with pytest.raises(FileNotFoundError):
        Quota()


def test_non_ascii_mount_table_under_an_ascii_locale(tmp_path):
    table = tmp_path / "mtab"
    table.write_bytes("/dev/диск /mnt/тест ext4 usrquota 0 0\n/dev/x\xff /y ext4 grpquota\n"
                      .encode("utf-8", errors="surrogateescape").replace(b"x\xc3\xbf", b"x\xff"))
    script = (
        "from syslog_ng_mod_velto.utils.diskquota import Quota\n"
        f"Quota.mtab_path = {str(table)!r}\n"
        "q = Quota(); print(sorted(d.encode('utf-8', 'surrogateescape').hex() for d in q.mounts))")
    out = subprocess.run(
        ["env", "-i", "LC_ALL=C", "PYTHONCOERCECLOCALE=0", "PYTHONUTF8=0",
         f"PYTHONPATH={REPO_ROOT}", "/usr/bin/python3", "-c", script],
        capture_output=True, text=True, check=True).stdout
    assert out.strip() == str(sorted(["/dev/диск".encode().hex(), b"/dev/x\xff".hex()]))


@pytest.mark.parametrize("command, quota_type, word", [
    (QuotaCommand.GETQUOTA, QuotaType.USER, 0x80000700),
    (QuotaCommand.GETNEXTQUOTA, QuotaType.GROUP, 0x80000901),
    (QuotaCommand.GETNEXTQUOTA, QuotaType.PROJECT, 0x80000902),
])
def test_command_words_reach_the_call_unchanged(mtab, monkeypatch, command, quota_type, word):
    assert _complex_quota_command(command, quota_type) == word
    quota = mtab(SDB1)
    call = RecordingQuotactl().install(monkeypatch)
    assert quota.execute_quota_command(command, quota_type, "/dev/sdb1", 7) is None
    assert call.calls == [(word, b"/dev/sdb1", 7)]


def test_records_are_read_field_by_field(mtab, monkeypatch):
    quota = mtab(SDB1)
    values = dict(bhardlimit=1, bsoftlimit=2, curspace=3, ihardlimit=4, isoftlimit=5,
                  curinodes=6, btime=7, itime=2**64 - 1, valid=0xFFFFFFFF)
    RecordingQuotactl({("/dev/sdb1", QuotaType.USER): {1000: record(**values)}}).install(
        monkeypatch)
    plain = quota.get_quota(QuotaType.USER, "/dev/sdb1", 1000)
    assert {name: getattr(plain, name) for name in values} == values
    assert not hasattr(plain, "id")
    following = quota.get_quota_next(QuotaType.USER, "/dev/sdb1", 5)
    assert isinstance(following, NextDqblk) and following.id == 1000
    assert following.itime == 2**64 - 1 and following.valid == 0xFFFFFFFF
    assert quota.get_quota_next(QuotaType.USER, "/dev/sdb1", 1001) is None


def test_get_quota_next_starts_at_id_zero(mtab, monkeypatch):
    quota = mtab(SDB1)
    call = RecordingQuotactl().install(monkeypatch)
    quota.get_quota_next(QuotaType.GROUP, "/dev/sdb1")
    assert call.calls == [(0x80000901, b"/dev/sdb1", 0)]


@pytest.mark.parametrize("command, device, entity_id, outcome, calls", [
    (QuotaCommand.GETQUOTA, "/home", 0, "no-device", 0),
    (QuotaCommand.SYNC, "/dev/missing", 0, "no-device", 0),
    (QuotaCommand.SYNC, "/dev/sdb1", 0, None, 0),
    (QuotaCommand.GETQUOTA, "", 0, None, 1),
    (QuotaCommand.GETQUOTA, None, 0, ValueError, 0),
    (QuotaCommand.GETQUOTA, "/dev/sdb1", None, ValueError, 0),
])
def test_refusals_and_failures(mtab, monkeypatch, command, device, entity_id, outcome, calls):
    quota = mtab(SDB1)
    call = RecordingQuotactl().install(monkeypatch)
    if outcome == "no-device":
        with pytest.raises(Exception, match="^File system doesn't exist or doesn't contain any "
                                            "quotas$"):
            quota.execute_quota_command(command, QuotaType.USER, device, entity_id)
    elif outcome is ValueError:
        with pytest.raises(ValueError):
            quota.execute_quota_command(command, QuotaType.USER, device, entity_id)
    else:
        assert quota.execute_quota_command(command, QuotaType.USER, device, entity_id) is None
    assert len(call.calls) == calls


def test_the_real_system_call_answers_none(mtab):
    assert diskquota._quotactl is not None
    quota = mtab("/dev/nonexistent /nowhere ext4 usrquota 0 0")
    assert quota.get_quota(QuotaType.USER, "", 0) is None
    assert quota.get_quota_next(QuotaType.USER, "/dev/nonexistent", 0) is None
    assert os.path.exists("/proc/self/mounts")
