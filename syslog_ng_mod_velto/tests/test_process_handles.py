"""Process names through kept psutil handles: always the process's name now."""
import os
import shutil
import subprocess

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import SystemGetter
from syslog_ng_mod_velto.common.process_handles import NameFiles, ProcessHandles
from syslog_ng_mod_velto.tests.process_helpers import started, wait_for_name


def test_a_kept_handle_sees_a_new_program_and_the_end_of_the_process():
    child = started(["sh", "-c", "read line; exec sleep 30"], stdin=subprocess.PIPE)
    try:
        assert SystemGetter.get_process_name(child.pid) == "sh"
        child.stdin.write(b"go\n")
        child.stdin.flush()
        wait_for_name(SystemGetter.get_process_name, child.pid, "sleep")
    finally:
        child.kill()
        child.wait()
        child.stdin.close()
    assert SystemGetter.get_process_name(child.pid) is None


def sleeper(folder, name):
    """A sleeping process started under `name` (the kernel keeps 15 characters)."""
    link = folder / name
    if not link.exists():
        link.symlink_to(shutil.which("sleep"))
    return started([str(link), "30"], name)


LONG_NAME = "a-sleeper-with-a-long-name"


@pytest.mark.parametrize("name", ["sleep", "we (i)rd) n m", "exactly-15-char", LONG_NAME])
def test_names_are_those_psutil_gives(tmp_path, name):
    child = sleeper(tmp_path, name)
    try:
        assert SystemGetter.get_process_name(child.pid) == name
    finally:
        child.kill()
        child.wait()


def test_handles_of_cut_names_are_kept_within_their_bound_oldest_dropped_first(tmp_path):
    handles = ProcessHandles(capacity=2)
    children = [sleeper(tmp_path, LONG_NAME) for _ in range(3)] + [sleeper(tmp_path, "short")]
    pids = [child.pid for child in children]
    try:
        for pid in pids[:3]:
            wait_for_name(handles.name, pid, LONG_NAME)
        kept = handles._handles[pids[2]]
        assert handles.name(pids[2]) == LONG_NAME and handles._handles[pids[2]] is kept
        assert list(handles._handles) == pids[1:3]
        wait_for_name(handles.name, pids[3], "short")
        assert list(handles._handles) == pids[1:3]  # a whole name needs no handle
        wait_for_name(handles.name, pids[0], LONG_NAME)
        assert list(handles._handles) == [pids[2], pids[0]]
    finally:
        for child in children:
            child.kill()
            child.wait()


@pytest.mark.parametrize("process_id, error", [(-1, ValueError), ("12", TypeError)])
def test_bad_ids_raise_as_psutil_does(process_id, error):
    with pytest.raises(error):
        SystemGetter.get_process_name(process_id)


RENAMING = ("import sys, time; sys.stdin.readline(); "
            "open('/proc/self/comm', 'w').write('renamed'); time.sleep(30)")


def fresh_name(process_id):
    """The command name read anew, the way the kept files must answer."""
    with open(f"/proc/{process_id}/comm", "rb") as comm:
        return comm.read().rstrip(b"\n").decode()


def test_kept_name_files_answer_as_a_fresh_read_after_a_rename_and_an_end():
    files = NameFiles()
    child = started(["/usr/bin/python3", "-c", RENAMING], stdin=subprocess.PIPE)
    try:
        assert files.short_name(child.pid) == fresh_name(child.pid) == "python3"
        child.stdin.write(b"rename\n")
        child.stdin.flush()
        wait_for_name(files.short_name, child.pid, "renamed")
        assert fresh_name(child.pid) == "renamed"
    finally:
        child.kill()
        child.wait()
        child.stdin.close()
    with pytest.raises(FileNotFoundError):
        files.short_name(child.pid)
    assert child.pid not in files._files
    files.close()


def test_a_kept_file_of_an_ended_process_never_names_the_next_one_with_its_id(tmp_path):
    files = NameFiles()
    gone = started(["sleep", "30"])
    files.short_name(gone.pid)
    stale = files._files.pop(gone.pid)
    gone.kill()
    gone.wait()
    other = sleeper(tmp_path, "the-new-one")
    try:
        # As if the ended process had had the id the new one has now.
        files._files[other.pid] = stale
        assert files.short_name(other.pid) == "the-new-one"
    finally:
        other.kill()
        other.wait()
        files.close()


def test_name_files_are_kept_within_their_bound_oldest_closed_first(tmp_path):
    files = NameFiles(capacity=2)
    children = [sleeper(tmp_path, f"s{n}") for n in range(3)]
    open_before = len(os.listdir("/proc/self/fd"))
    try:
        for child in children:
            files.short_name(child.pid)
        assert list(files._files) == [children[1].pid, children[2].pid]
        assert len(os.listdir("/proc/self/fd")) == open_before + 2
        files.short_name(children[1].pid)
        files.short_name(children[0].pid)
        assert list(files._files) == [children[1].pid, children[0].pid]
    finally:
        for child in children:
            child.kill()
            child.wait()
        files.close()
    assert len(os.listdir("/proc/self/fd")) == open_before
