"""Local time text carries the offset the zone had at that instant, also
where the zone's offset has changed since; the text of a second is made
once and must equal the uncached text."""
import time
from datetime import datetime, timezone

import pytest

from syslog_ng_mod_velto.common import local_time
from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_audit_parser import ModVeltoAuditParser
from syslog_ng_mod_velto.tests.parser_helpers import event, with_enqueue_kept

# Zones and instants whose offset then differs from the zone's present one,
# in both directions.
CHANGED_OFFSETS = [
    ("Europe/Moscow", 1400000000),  # +04:00 in 2014, +03:00 since
    ("Europe/Volgograd", 1600000000),  # +04:00 in 2020, +03:00 since
    ("America/Sao_Paulo", 1450000000),  # summer time (-02:00), abolished in 2019
    ("America/Caracas", 1400000000),  # -04:30 until 2016, -04:00 since
    ("Asia/Pyongyang", 1500000000),  # +08:30 in 2015-2018, +09:00 before and since
    ("Pacific/Apia", 1300000000),  # -10:00 before the date line moved, +13:00 since
]


def offset_text(seconds: int) -> str:
    sign = "-" if seconds < 0 else "+"
    hours, rest = divmod(abs(seconds), 3600)
    return f"{sign}{hours:02d}:{rest // 60:02d}"


def c_library_text(seconds: int) -> str:
    """The C library's local time of the instant: the expected text."""
    local = time.localtime(seconds)
    return time.strftime("%Y-%m-%dT%H:%M:%S", local) + offset_text(local.tm_gmtoff)


def reference(seconds: float) -> str:
    """The uncached text that `local_isoformat` must give."""
    return datetime.fromtimestamp(seconds, timezone.utc).astimezone().isoformat()


@pytest.mark.parametrize("zone, seconds", CHANGED_OFFSETS)
def test_audit_time_has_the_offset_of_its_instant(event_settings, local_zone, zone, seconds):
    local_zone(zone)
    assert time.localtime(seconds).tm_gmtoff != time.localtime().tm_gmtoff
    event_settings({"exec": event("audit", ["EXECVE"], "exec")})
    parser = with_enqueue_kept(ModVeltoAuditParser({"message_type": "audit",
                                                    "message_group_key": ".auditd.type"}))
    msg = ModVeltoLogMessage.from_dict({".auditd.type": "EXECVE",
                                        "MESSAGE": f"type=EXECVE msg=audit({seconds}.5:7): x"})
    assert parser.parse(msg) is True
    assert msg[".auditd.time"] == c_library_text(seconds)


def test_moscow_2014_is_the_instant_of_the_record(local_zone):
    local_zone("Europe/Moscow")
    assert local_isoformat(1400000000) == "2014-05-13T20:53:20+04:00"


@pytest.mark.parametrize("zone", ["UTC", "Europe/Moscow", "America/Caracas", "Europe/Berlin"])
def test_cached_seconds_give_the_uncached_text(local_zone, zone):
    local_zone(zone)
    berlin_fall_back = 1698539400  # 02:30 shown twice, an hour apart
    values = [1700000000, 1700000000.25, 1700000000.9999994, 1700000000.9999996,
              1700000001, 1700000000.0000004, 1700000000, 1400000000, 1400000000.5,
              berlin_fall_back, berlin_fall_back + 3600, berlin_fall_back + 0.75,
              berlin_fall_back + 3600.75, -1.5, -0.0000004, 0, 253402000000]
    for value in values:
        assert local_isoformat(value) == reference(value), value


def test_a_zone_change_within_one_second_is_seen(local_zone):
    local_zone("UTC")
    first = local_isoformat(1400000000)
    local_zone("Europe/Moscow")
    assert (first, local_isoformat(1400000000)) == ("2014-05-13T16:53:20+00:00",
                                                   "2014-05-13T20:53:20+04:00")
    assert local_time._last_second[0][0] == 1400000000


@pytest.mark.parametrize("seconds, error", [
    (253402300800, ValueError), (10 ** 20, (ValueError, OverflowError, OSError)),
    (float("nan"), ValueError),
])
def test_seconds_beyond_the_clock_raise_as_fromtimestamp_does(seconds, error):
    with pytest.raises(error):
        local_isoformat(seconds)
