"""What a queue's member says about its queue, on its own thread.

Records logged while a reload hands over (and while the daemon starts,
before its internal() source runs) may never reach the daemon's log: a
member says its notices at its start and once more when the hand-over is
over, and the queue's drop total whenever it grew (at most once a second)
and once more after each start. What earlier processes' stops lost
(`stop_losses`) the first member of the process says at once, and
whichever member's hand-over is over first says it again.
"""
import logging
import time
from typing import Iterable, List, Tuple

from syslog_ng_mod_velto import stop_losses
from syslog_ng_mod_velto.bounded_queue import DropCount

# The running total at most this often.
REPORT_SECONDS = 1.0
# From a member's start until the daemon logs again after a reload.
HAND_OVER_SECONDS = 2.0

Notice = Tuple[int, str]  # logging level, text


def say(notices: Iterable[Notice]) -> None:
    for level, text in notices:
        logging.log(level, "%s", text)


class Reporter:
    """The notices of a member's start and its queue's drop total."""

    def __init__(self, drops: DropCount, notices: Iterable[Notice] = ()):
        self._drops = drops
        self._notices: List[Notice] = list(notices)
        self._say_again = True
        self._report_at = time.monotonic() + HAND_OVER_SECONDS
        say(self._notices)
        say(stop_losses.previous_losses())

    def due(self) -> None:
        """Called on the member's own thread: the drop total when it grew,
        and after the hand-over the notices and the total once more."""
        drops = self._drops
        if drops.total == drops.reported and not self._say_again:
            return
        now = time.monotonic()
        if now < self._report_at:
            return
        self._report_at = now + REPORT_SECONDS
        say(self._notices)
        if self._say_again:
            stop_losses.tell(say)
        drops.report(again=self._say_again)
        self._notices, self._say_again = [], False
