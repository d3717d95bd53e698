"""System lookups and load-time caches, over fixture password and group files
in a private mount namespace."""
import json
import os
import subprocess

import psutil
import pytest

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.tests.process_helpers import started
from tests.harness import REPO_ROOT, SYSTEM_PYTHON, nsrun_argv

PASSWD = """root:x:0:0:root:/root:/bin/bash
alice:x:1000:1000::/home/alice:/bin/bash
bob:x:1001:4243::/home/bob:/bin/bash
carol:x:1002:1002::/home/carol:/bin/bash
"""
ASCII_ENV = {"LC_ALL": "C", "PYTHONCOERCECLOCALE": "0", "PYTHONUTF8": "0"}


def run_probe(tmp_path, group_text, questions=None, env=None, group_bytes=None):
    """Loads the module under fixture files; None as group text means no /etc/group."""
    passwd = tmp_path / "passwd"
    passwd.write_text(PASSWD)
    binds = {str(passwd): "/etc/passwd"}
    if group_text is None and group_bytes is None:
        empty_etc = tmp_path / "etc-without-group"
        empty_etc.mkdir()
        for name in ("passwd", "nsswitch.conf"):
            if name == "passwd":
                (empty_etc / name).write_text(PASSWD)
            elif os.path.exists(f"/etc/{name}"):
                (empty_etc / name).write_text(open(f"/etc/{name}").read())
        binds = {str(empty_etc): "/etc"}
    else:
        group = tmp_path / "group"
        group.write_bytes(group_bytes if group_bytes is not None else group_text.encode())
        binds[str(group)] = "/etc/group"
    argv = nsrun_argv([SYSTEM_PYTHON, "-m", "syslog_ng_mod_velto.tests.lookups_probe",
                       json.dumps(questions or {})], bind=binds)
    full_env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(REPO_ROOT), **(env or {})}
    result = subprocess.run(argv, capture_output=True, text=True, env=full_env, cwd="/",
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


pytestmark = pytest.mark.usefixtures("needs_root")

GROUP = """root:x:0:
velto-admin:x:4242:alice,dave
bobs:x: 4243 :
nomembers:x:4244
dup-old:x:5000:
dup-new:x:5000:
"""


def test_group_file_parsing_and_administrators(tmp_path):
    out = run_probe(tmp_path, GROUP, {"names": ["alice", "bob", "Alice", "dave"],
                                      "ids": [0, "1000", "1001", None, "99999"]})
    assert out["groups"] == {"0": "root", "4242": "velto-admin", "4243": "bobs",
                             "4244": "nomembers", "5000": "dup-new"}
    assert out["records"] == []
    assert out["admin_list"] == ["alice", "dave"]
    # bob's primary group is 4243 and he is unlisted in velto-admin: no administrator.
    assert out["is_admin_name"] == {"alice": True, "bob": False, "Alice": False, "dave": True}
    assert out["is_admin_id"] == {"0": False, '"1000"': True, '"1001"': False,
                                  "null": False, '"99999"': False}
    assert out["users"]["0"] == "root" and out["users"]["1000"] == "alice"


def test_letters_as_user_id_raise_value_error(tmp_path):
    out = run_probe(tmp_path, GROUP, {"ids": ["root"]})
    assert out["is_admin_id"] == {'"root"': "ValueError"}


def test_bad_group_lines_are_skipped_and_reported_once(tmp_path):
    text = "root:x:0:\n\n+:::\nwheel:x:ten:\nlater:x:4300:\n"
    out = run_probe(tmp_path, text)
    assert out["groups"] == {"0": "root", "4300": "later"}
    assert out["records"] == [{"message": "failed to get gid-to-group mapping",
                               "error": "IndexError"}]


def test_group_names_decode_as_utf8_under_an_ascii_locale(tmp_path):
    data = "root:x:0:\nадмины:x:4400:\n".encode() + b"bad\xffname:x:4401:\n"
    out = run_probe(tmp_path, None, env=ASCII_ENV, group_bytes=data)
    assert out["groups"] == {"0": "root", "4400": "админы", "4401": "bad\ufffdname"}
    assert out["records"] == []


def test_missing_group_file_and_admin_group(tmp_path):
    out = run_probe(tmp_path, None, {"names": ["alice", "root"]})
    assert out["groups"] == {}
    assert out["records"] == [{"message": "failed to get gid-to-group mapping",
                               "error": "FileNotFoundError"}]
    assert out["admin_list"] == []
    assert out["is_admin_name"] == {"alice": False, "root": False}


def test_process_lookups_on_a_real_process():
    child = started(["sleep", "30"])
    try:
        assert SystemGetter.get_process_name(child.pid) == "sleep"
        assert SystemGetter.is_process_running("sleep") is True
        assert SystemGetter.is_process_running("SLEEP") is False
    finally:
        child.kill()
        child.wait()
    assert SystemGetter.get_process_name(child.pid) is None


def test_a_process_vanishing_mid_walk_is_skipped(monkeypatch):
    class Gone:
        def name(self):
            raise psutil.NoSuchProcess(1)

    class Zombie:
        def name(self):
            raise psutil.ZombieProcess(2)

    class Named:
        def __init__(self, name):
            self._name = name

        def name(self):
            return self._name

    monkeypatch.setattr(psutil, "process_iter", lambda: iter([Gone(), Zombie(), Named("target")]))
    assert SystemGetter.is_process_running("target") is True

    class Denied:
        def name(self):
            raise psutil.AccessDenied(3)

    monkeypatch.setattr(psutil, "process_iter", lambda: iter([Denied(), Named("target")]))
    with pytest.raises(psutil.AccessDenied):
        SystemGetter.is_process_running("target")


def test_message_counter_counts_per_call():
    start = ModVeltoCommon.get_message_count()
    for _ in range(3):
        ModVeltoCommon.increment_message_count()
    assert ModVeltoCommon.get_message_count() == start + 3
    assert ModVeltoCommon.take_message_count() == start + 3
    assert ModVeltoCommon.get_message_count() == start + 4


def test_counter_starts_at_zero_in_a_fresh_process():
    code = ("from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon as C;"
            "print(C.get_message_count())")
    result = subprocess.run([SYSTEM_PYTHON, "-c", code], capture_output=True, text=True,
                            env={"PYTHONPATH": str(REPO_ROOT)}, timeout=60)
    assert result.stdout.strip() == "0", result.stderr
