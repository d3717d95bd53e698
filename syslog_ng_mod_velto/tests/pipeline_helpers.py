"""Shared helpers of the event pipeline tests."""
import syslogng

from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage


class UnwalkableMessage(syslogng.LogMessage):
    """A host message whose keys() must not be walked: another thread may be
    adding names to the daemon's table."""

    def keys(self):
        raise AssertionError("the message's keys() were walked")


class WriteRecordingHost(syslogng.LogMessage):
    """A host message that remembers every write, name and value as given."""

    def __init__(self):
        super().__init__()
        self.writes = []

    @property
    def written(self):
        return [name for name, _ in self.writes]

    def __setitem__(self, name, value):
        self.writes.append((name, value))
        super().__setitem__(name, value)


def message(pairs=None):
    """A wrapped message holding `pairs`, recording every write."""
    host = WriteRecordingHost()
    for key, value in (pairs or {}).items():
        syslogng.LogMessage.__setitem__(host, key, value)
    return ModVeltoLogMessage(host)


def processed(event, pairs=None, parent=None):
    msg = message(pairs)
    msg.process(ModVeltoCommon.get_message_params(event), parent)
    return msg
