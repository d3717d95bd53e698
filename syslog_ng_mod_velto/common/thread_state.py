"""An interpreter thread state held for as long as a daemon thread serves a
plug-in.

syslog-ng 3.38 calls a Python plug-in from its own threads through
PyGILState_Ensure and PyGILState_Release. A thread that holds no thread
state of its own gets a new one for each call, freed again when the call
returns, with the memory of its frame stack (mapped and unmapped each
time). A fetcher is called once per event: that costs more than the event
itself, and far more while other processes keep every core busy. Between
two calls the daemon makes on the same thread (a fetcher's `open` and
`close`), `hold` keeps one state for that thread and `release` gives it
back, so that every call in between finds it. Parsers and destinations have
no such pair and are called on any of the daemon's threads, each several
times per event: `keep_for_thread` keeps the state of each thread that
calls them until the thread has ended.
"""
import ctypes
import os
import threading
from typing import Dict, Optional, Set

_ensure = ctypes.pythonapi.PyGILState_Ensure
_ensure.restype = ctypes.c_int
_release = ctypes.pythonapi.PyGILState_Release
_release.argtypes = [ctypes.c_int]
_release.restype = None


class HeldThreadState:
    """The thread state of the thread that called `hold`, until `release`
    (which must come on the same thread, as the daemon's `close` does)."""

    def __init__(self):
        self._thread = None
        self._state = None

    def hold(self) -> None:
        if self._thread is not None:
            return
        self._state = _ensure()
        self._thread = threading.get_ident()

    def release(self) -> None:
        if self._thread != threading.get_ident():
            return  # never on another thread: that one's state is not ours
        _release(self._state)
        self._thread = self._state = None


_this_state = ctypes.pythonapi.PyGILState_GetThisThreadState
_this_state.restype = ctypes.c_void_p
_clear = ctypes.pythonapi.PyThreadState_Clear
_clear.argtypes = [ctypes.c_void_p]
_clear.restype = None
_delete = ctypes.pythonapi.PyThreadState_Delete
_delete.argtypes = [ctypes.c_void_p]
_delete.restype = None

TASKS = "/proc/self/task"
THIS_THREAD = "/proc/thread-self"
_kept = threading.local()  # lives in the thread state: set once it is kept
_kept_lock = threading.Lock()
_kept_states: Dict[int, int] = {}  # address of a kept thread state -> its thread's id


def keep_for_thread() -> None:
    """Keeps the calling daemon thread's thread state for as long as the
    thread lives, for a plug-in the daemon calls on any of its threads (a
    parser, a destination): each later call on that thread finds it. The
    states of the daemon threads that ended since are freed meanwhile, so
    at most those of the threads that lived at once are kept. Threads of
    the interpreter's own keep theirs anyway."""
    if getattr(_kept, "held", False):
        return
    _kept.held = True
    if not isinstance(threading.current_thread(), threading._DummyThread):
        return
    _ensure()
    with _kept_lock:
        _free_ended()
        _kept_states[_this_state()] = threading.get_native_id()


def _live_threads() -> Optional[Set[int]]:
    """The ids of the process's threads; None where /proc is missing or
    shows another pid namespace than the process's own, whose ids would
    not be its threads'."""
    try:
        pid, _, thread = os.readlink(THIS_THREAD).partition("/task/")
        if (int(pid), int(thread)) != (os.getpid(), threading.get_native_id()):
            return None
        return set(map(int, os.listdir(TASKS)))
    except (OSError, ValueError):
        return None


def _free_ended() -> None:
    """Frees the kept states whose thread has ended (holding the
    interpreter lock, as their thread no longer can). A thread that is
    gone from the list no longer touches its state."""
    alive = _live_threads()
    if alive is None:
        return  # without the list of threads every kept state stays
    for state, thread in list(_kept_states.items()):
        if thread not in alive:
            del _kept_states[state]
            _clear(state)
            _delete(state)
