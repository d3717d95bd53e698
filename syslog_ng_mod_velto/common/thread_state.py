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
back, so that every call in between finds it.
"""
import ctypes
import threading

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
