"""Thread states kept for daemon threads are freed once their thread ended."""
import ctypes
import os
import threading
import time

from syslog_ng_mod_velto.common import thread_state

_libc = ctypes.CDLL(None)
_START = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)


def run_on_foreign_thread(function) -> int:
    """Runs `function` on a thread the interpreter did not start (as the
    daemon's are), joins it and waits until it is gone; answers its id."""
    ids = []

    def start(_):
        ids.append(threading.get_native_id())
        function()
        return None

    callback = _START(start)
    handle = ctypes.c_ulong()
    assert _libc.pthread_create(ctypes.byref(handle), None, callback, None) == 0
    assert _libc.pthread_join(handle, None) == 0
    deadline = time.monotonic() + 60
    while os.path.exists(f"{thread_state.TASKS}/{ids[0]}"):
        assert time.monotonic() < deadline, "the thread did not end"
        time.sleep(0.01)
    return ids[0]


def test_a_kept_state_is_freed_after_its_thread_ended_and_the_interpreters_are_not():
    before = dict(thread_state._kept_states)
    thread_state.keep_for_thread()  # the interpreter's own thread: nothing kept
    assert thread_state._kept_states == before
    first = run_on_foreign_thread(thread_state.keep_for_thread)
    assert first in thread_state._kept_states.values()
    second = run_on_foreign_thread(thread_state.keep_for_thread)
    # The second thread's keep freed the first's state.
    assert first not in thread_state._kept_states.values()
    assert second in thread_state._kept_states.values()
    with thread_state._kept_lock:
        thread_state._free_ended()
    assert second not in thread_state._kept_states.values()


def test_no_state_is_freed_where_proc_shows_another_pid_namespace(monkeypatch):
    first = run_on_foreign_thread(thread_state.keep_for_thread)
    real_readlink = os.readlink
    # Another namespace's /proc names this thread by another id.
    monkeypatch.setattr(os, "readlink", lambda path: (
        f"{os.getpid()}/task/{threading.get_native_id() + 1}"
        if path == thread_state.THIS_THREAD else real_readlink(path)))
    with thread_state._kept_lock:
        thread_state._free_ended()
    assert first in thread_state._kept_states.values()
    monkeypatch.setattr(os, "readlink", real_readlink)
    with thread_state._kept_lock:
        thread_state._free_ended()
    assert first not in thread_state._kept_states.values()
