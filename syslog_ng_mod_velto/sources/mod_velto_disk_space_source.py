"""Free-disk-space source: posts an event when a watched directory's file
system runs short of space, and repeats it while the shortage lasts."""
import time
from typing import Any, Dict, List, Optional

import psutil

from syslog_ng_mod_velto.common.mod_velto_common import SystemGetter
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.sources.mod_velto_resources_source import ModVeltoResourcesSource


class DirectoryConfig(object):
    """One watched directory: its limits and its shortage state."""

    def __init__(self, path: str = "/", limit_bytes: int = 0, limit_percent: float = 97.0,
                 threshold_reached: bool = False, trigger_process: Optional[str] = None,
                 threshold_reached_time: Optional[int] = None):
        self.path = path
        self.limit_bytes = limit_bytes
        self.limit_percent = limit_percent
        self.threshold_reached = threshold_reached
        self.trigger_process = trigger_process
        self.threshold_reached_time = threshold_reached_time


def disk_usage(path: str) -> Any:
    """Free bytes for unprivileged users and the used percentage."""
    return psutil.disk_usage(path)


class ModVeltoDiskSpaceSource(ModVeltoResourcesSource):

    def __init__(self, options: Dict[str, str], log_source: Any):
        super().__init__(options, log_source)
        self.__directories: List[DirectoryConfig] = [
            DirectoryConfig(
                path=entry.get("path", "/"),
                limit_bytes=int(entry.get("limit_bytes", 0)),
                limit_percent=float(entry.get("limit_percent", 97.0)),
                threshold_reached=False,
                trigger_process=self._get_trigger_process(),
                threshold_reached_time=None,
            )
            for entry in self._event_params.get("directories", [])
        ]

    def __post_message(self, path: str) -> None:
        msg = ModVeltoLogMessage()
        msg["directory"] = path
        self._post_message(msg)

    def poll(self) -> None:
        for directory in self.__directories:
            usage = disk_usage(directory.path)
            short = (usage.free <= directory.limit_bytes
                     or usage.percent >= directory.limit_percent)
            if not short:
                directory.threshold_reached = False
                directory.threshold_reached_time = None
                continue
            if directory.trigger_process and SystemGetter.is_process_running(
                    directory.trigger_process):
                self.__post_message(directory.path)
                directory.trigger_process = None
            if not directory.threshold_reached:
                self.__post_message(directory.path)
                directory.threshold_reached = True
                directory.threshold_reached_time = int(time.time())

    def repeat_message(self) -> None:
        now = int(time.time())
        for directory in self.__directories:
            if not directory.threshold_reached_time:
                continue
            if now - directory.threshold_reached_time >= self._notification_interval_sec:
                self.__post_message(directory.path)
                directory.threshold_reached_time = now
