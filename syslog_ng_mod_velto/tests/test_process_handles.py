"""Process names through kept psutil handles: always the process's name now."""
import os
import subprocess
import time

import pytest

from syslog_ng_mod_velto.common.mod_velto_common import SystemGetter
from syslog_ng_mod_velto.common.process_handles import ProcessHandles


def wait_for_name(lookup, pid, name, timeout=10.0):
    deadline = time.monotonic() + timeout
    while lookup(pid) != name:
        assert time.monotonic() < deadline, f"{pid} never became {name!r}: {lookup(pid)!r}"
        time.sleep(0.01)


def test_a_kept_handle_sees_a_new_program_and_the_end_of_the_process():
    child = subprocess.Popen(["sh", "-c", "read line; exec sleep 30"], stdin=subprocess.PIPE)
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


def test_handles_are_kept_within_their_bound_oldest_dropped_first():
    handles = ProcessHandles(capacity=2)
    children = [subprocess.Popen(["sleep", "30"]) for _ in range(3)]
    pids = [child.pid for child in children]
    try:
        assert handles.name(pids[0]) == "sleep"
        kept = handles._handles[pids[0]]
        assert handles.name(pids[0]) == "sleep" and handles._handles[pids[0]] is kept
        for pid in pids[1:]:
            assert handles.name(pid) == "sleep"
        assert list(handles._handles) == pids[1:]
        assert handles.name(os.getpid()) == SystemGetter.get_process_name(os.getpid())
        assert list(handles._handles) == [pids[2], os.getpid()]
    finally:
        for child in children:
            child.kill()
            child.wait()


@pytest.mark.parametrize("process_id, error", [(-1, ValueError), ("12", TypeError)])
def test_bad_ids_raise_as_psutil_does(process_id, error):
    with pytest.raises(error):
        SystemGetter.get_process_name(process_id)
