"""Process names through kept psutil handles: always the process's name now."""
import shutil
import subprocess

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import SystemGetter
from syslog_ng_mod_velto.common.process_handles import ProcessHandles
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
