"""The lock and the records that go with the admin configuration (the record
that the rule files lag behind a saved switch) live where a change of the
configuration can write: beside the file the configuration really is, also
behind a link. A folder that takes no file then means no change can be
saved there, which is no failure for a command that changes nothing of it;
a switch refused leaves no record behind. A command that finds the lock
held says at once that it waits, and for whom."""
import os
import select
import signal
import subprocess
import time

from kill_points import QUIET, killed_at_rename, renames_up_to
from rule_set_beds import OUT_OF_STEP
from zolk_adm_harness import (  # noqa: F401 (fixture)
    ADMIN_CONF, CLASSIFICATION_RULES, LOCAL_RULES, ZOLK_ADM, ZolkBed, finish, zolk_bed)

# Where the configuration really is, behind a link from the read-only folder.
REAL_CONF = "/usr/lib/torvik/zolk-adm.conf"
ALREADY_SET = "The required DAC state is already set\n"


def admin(state: str) -> str:
    return f'dac : {{ state = "{state}"; force-deny = "disabled"; protect-critical-devices = "disabled"; }};\n'


def linked_out_of_a_read_only_folder(zolk_bed) -> None:
    zolk_bed.path(REAL_CONF).write_text(admin("disabled"))
    zolk_bed.path(ADMIN_CONF).symlink_to(REAL_CONF)


def test_a_commit_in_a_read_only_configuration_folder_writes_the_rule_files(zolk_bed):
    zolk_bed.write_admin(admin("enabled"))
    assert zolk_bed.run("commit", readonly=["/etc/torvik"]) == ("", "", 0)
    assert zolk_bed.exists(LOCAL_RULES) and zolk_bed.exists(CLASSIFICATION_RULES)
    assert zolk_bed.run("state", readonly=["/etc/torvik"]) == ("enabled\n", "", 0)


def test_a_switch_saved_behind_a_link_out_of_a_read_only_folder_is_finished_after_a_kill(zolk_bed, tmp_path):
    readonly = ["/etc/torvik"]
    probe = ZolkBed(tmp_path / "probe")
    linked_out_of_a_read_only_folder(probe)
    n = renames_up_to(probe, LOCAL_RULES, "state", "enable", readonly=readonly)
    linked_out_of_a_read_only_folder(zolk_bed)
    killed = zolk_bed.run("state", "enable", readonly=readonly, env=QUIET, wrapper=killed_at_rename(n))
    assert killed.status != 0, killed
    assert 'state = "enabled"' in zolk_bed.text(REAL_CONF) and not zolk_bed.exists(LOCAL_RULES)
    # The switch is saved, the rule files are not: the show says so, and the
    # command run again finishes it.
    assert zolk_bed.run("state", readonly=readonly) == ("", OUT_OF_STEP, 8)
    assert zolk_bed.run("state", "enable", readonly=readonly) == ("", "", 0)
    assert zolk_bed.exists(LOCAL_RULES)
    assert zolk_bed.run("state", readonly=readonly) == ("enabled\n", "", 0)
    assert zolk_bed.run("state", "enable", readonly=readonly) == ("", ALREADY_SET, 0)
    assert zolk_bed.path(ADMIN_CONF).is_symlink()


def test_a_switch_refused_for_a_full_disk_leaves_no_record(zolk_bed):
    # The configuration's folder a small file system of its own, filled up.
    with zolk_bed.small_etc("64k"):
        (zolk_bed.etc / "ZOLK").mkdir()
        zolk_bed.write_devices("")
        zolk_bed.write_admin(admin("disabled"))
        filler = zolk_bed.fill_up()
        assert zolk_bed.run("state", "enable") == (
            "", f"{ZOLK_ADM}: unable to set DAC parameters: Can't write file {ADMIN_CONF}: No space left on device\n",
            8)
        assert zolk_bed.run("state") == ("disabled\n", "", 1)
        assert sorted(p.name for p in zolk_bed.etc.iterdir()) == ["ZOLK", "filler", "zolk-adm.conf",
                                                                "zolk-adm.conf.lock"]
        filler.unlink()
        assert zolk_bed.run("state", "enable") == ("", "", 0)
        assert zolk_bed.run("state") == ("enabled\n", "", 0)

# Takes the lock, hands it to a child and ends: the lock table then names a
# process that is gone, while the child, which prints its pid, holds it on.
HOLDER = """
import fcntl, os, sys, time
lock = open(sys.argv[1], "a")
fcntl.flock(lock, fcntl.LOCK_EX)
if os.fork() == 0:
    print(os.getpid(), flush=True)
    os.close(1)
    time.sleep(600)
"""


def test_a_command_finding_the_lock_held_says_at_once_that_it_waits_and_for_whom(zolk_bed):
    zolk_bed.write_admin(admin("disabled"))
    zolk_bed.path(ADMIN_CONF + ".lock").touch(mode=0o600)
    holder = subprocess.run(["/usr/bin/python3", "-c", HOLDER, str(zolk_bed.path(ADMIN_CONF + ".lock"))],
                            stdout=subprocess.PIPE, text=True)
    pid = int(holder.stdout.split()[0])
    waiting = zolk_bed.start("state", "enable")
    try:
        line, deadline = b"", time.monotonic() + 60
        while not line.endswith(b"\n"):
            assert time.monotonic() < deadline, line
            if select.select([waiting.stderr], [], [], 1)[0]:
                # Read from the pipe itself: a buffered read takes in more
                # than it hands back, which select no longer sees.
                read = os.read(waiting.stderr.fileno(), 1)
                assert read, finish(waiting)
                line += read
        assert line.decode() == f"Waiting for {ADMIN_CONF}.lock, locked by pid {pid} (python3)\n"
        assert waiting.poll() is None
    finally:
        os.kill(pid, signal.SIGKILL)
    assert finish(waiting) == ("", "", 0)
    assert zolk_bed.run("state") == ("enabled\n", "", 0)
