"""Seconds since the epoch as local ISO 8601 text, with the offset that the
local zone had at that instant.

The C library knows the zone's whole history (`localtime`); python-dateutil's
`tzlocal` knows only the zone's present standard and summer offsets, and
gives an instant of a year whose offset differed since the wrong one.

The text of one second is made once: events come many to a second.
"""
import math
import time
from datetime import datetime, timezone

_UTC = timezone.utc
# (second, the zone as time.tzset() last set it) -> (date and time, offset)
_last_second = (None, "", "")


def _zone() -> tuple:
    return time.tzname, time.timezone, time.altzone


def local_isoformat(seconds: float) -> str:
    """YYYY-MM-DDTHH:MM:SS, ".ffffff" when the microseconds are not 0, then
    the offset (+HH:MM); the text of `datetime.isoformat` of that instant
    in the local zone. Out-of-range seconds raise as `fromtimestamp` does
    (ValueError, OverflowError, OSError)."""
    global _last_second
    if type(seconds) is int:
        # The cached second was converted already: it is in range.
        cached_key, day_time, offset = _last_second
        if cached_key == (seconds, _zone()):
            return day_time + offset
    moment = datetime.fromtimestamp(seconds, _UTC)  # rounds to microseconds
    micro = moment.microsecond
    whole = math.floor(seconds)
    if micro == 0 and seconds - whole > 0.5:
        whole += 1  # the fraction rounded up into the next second
    key = (whole, _zone())
    cached_key, day_time, offset = _last_second
    if cached_key != key:
        text = datetime.fromtimestamp(whole, _UTC).astimezone().isoformat()
        day_time, offset = text[:19], text[19:]
        _last_second = (key, day_time, offset)  # one assignment: threads see either
    return f"{day_time}.{micro:06d}{offset}" if micro else day_time + offset
