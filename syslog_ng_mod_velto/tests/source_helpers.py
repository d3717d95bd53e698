"""Shared helpers of the resource-source tests: resource events, a host
source that records what is posted, and a clock."""
import syslogng

SOURCE_OPTIONS = {"source_type": "resources", "source_subgroup": "disk"}


def resource_event(event_params=None, subgroup="disk", **extra):
    """An event of type "resources" in `subgroup`; no "event-params" when None."""
    event = {
        "message-type": "resources",
        "message-group-values": [subgroup],
        "message-syslog-facility": 16,
        "message-syslog-priority": 4,
        "message-params": {"message_id": "resource_event"},
        "extend-message-params": {
            field: {"key": field, "enabled": "1"}
            for field in ("directory", "unixtime", "time", "quota_type", "path", "user",
                          "group")
        },
        **extra,
    }
    if event_params is not None:
        event["event-params"] = event_params
    return event


def host():
    return syslogng.LogSource()


def posted_fields(source_host, prefix="MSG.velto-resources."):
    """The event fields of every posted message, as text."""
    return [{key.decode()[len(prefix):]: msg[key].decode()
             for key in msg.keys() if key.decode().startswith(prefix)}
            for msg in source_host.posted]


class Clock:
    """Stands in for a module's `time`: wall and monotonic time move only
    through `advance` and `sleep`, and every sleep is recorded."""

    def __init__(self, now=1_700_000_000.0):
        self.now = now
        self.sleeps = []
        self.on_sleep = None

    def time(self):
        return self.now

    def monotonic(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds

    def sleep(self, seconds):
        if not seconds >= 0:  # NaN and negative lengths, which time.sleep refuses
            raise ValueError(f"sleep length {seconds!r}")
        self.sleeps.append(seconds)
        if self.on_sleep is not None:
            self.on_sleep(seconds)
        self.now += seconds


def patch_clock(monkeypatch, *modules):
    """A `Clock` in place of the `time` of each module given."""
    clock = Clock()
    for module in modules:
        monkeypatch.setattr(module, "time", clock)
    return clock
