"""A failure that repeats at every try of the same work, as a few lines.

A destination whose file system is read-only or full is tried again every
second for as long as it takes: a line (let alone a trace) for each try
would bury the daemon's log. Its first failure is one line with the
reason; while the failure lasts, how many more tries failed, at most every
REPEAT_SECONDS; once a try succeeds again, one line says so.
"""
import logging
import threading
import time

from syslog_ng_mod_velto.common.failure_reason import failure_reason

REPEAT_SECONDS = 60.0


class FailureSeries:
    """The tries of `what` (such as 'events journal "/path"'); the first
    failure is told as `first`, a colon and the reason."""

    def __init__(self, what: str, first: str):
        self.what = what
        self.first = first
        self._lock = threading.Lock()
        self._failed = 0  # tries failed since the last that succeeded
        self._unsaid = 0  # of those, the ones no line has counted yet
        self._said_at = 0.0

    def failed(self, error: BaseException) -> None:
        now = time.monotonic()
        with self._lock:
            self._failed += 1
            if self._failed == 1:
                self._said_at = now
                line = f"{self.first}: {failure_reason(error)}"
            elif now - self._said_at >= REPEAT_SECONDS:
                line = (f"{self.what}: {self._unsaid + 1} more tries failed in "
                        f"{now - self._said_at:.0f} seconds, the last: {failure_reason(error)}")
                self._said_at, self._unsaid = now, 0
            else:
                self._unsaid += 1
                return
        logging.error("%s", line)

    def succeeded(self) -> None:
        with self._lock:
            failed, self._failed, self._unsaid = self._failed, 0, 0
        if failed:
            logging.warning("%s takes events again after %d failed tries", self.what, failed)
