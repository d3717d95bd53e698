"""Base of the periodic resource sources: finds the source's event, runs the
survey loop on the host's thread and posts stamped event messages."""
import logging
import time
from typing import Any, Dict, Optional

from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.common.mod_velto_log_source import SyslogNgLogSource
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents


class ModVeltoResourcesSource(SyslogNgLogSource):
    """Surveys once per period (`poll`), repeats due notifications
    (`repeat_message`) when repetition is on, until `request_exit`."""

    # Upper bounds, despite the names: a configured value above them is cut down.
    __min_survey_frequency_sec = 5.0
    __min_notification_repeat_interval_sec = 30.0

    def __init__(self, options: Dict[str, str], log_source: Any):
        self._event_params: Optional[Dict[str, Any]] = {}
        self._message_params = ModVeltoCommon.MessageParams()
        self._options = options
        self._log_source = log_source
        # A plain flag: the host sets it from another thread, the loop only
        # reads it at the top of a cycle.
        self._exit = False
        self.__load_params()
        if not self._event_params:
            self._event_params = {"enabled": "0"}
        period = float(self._event_params.get("survey_frequency_sec",
                                              self.__min_survey_frequency_sec))
        self._survey_frequency_sec = min(period, self.__min_survey_frequency_sec)
        self._notification_interval_sec = self.__get_repetition_interval(self._event_params)

    def __load_params(self) -> None:
        source_type = self._options.get("source_type")
        if not source_type:
            return
        groups = ModVeltoEvents().get_event_groups(source_type)
        if not groups:
            return
        events = groups.get(self._options.get("source_subgroup"))
        if not events:
            return
        for event in events:
            self._event_params = event.get("event-params")
            self._message_params = ModVeltoCommon.get_message_params(event)

    @classmethod
    def __get_repetition_interval(cls, event_params: Dict[str, Any]) -> float:
        repetition = event_params.get("notification_repetition")
        if not repetition or repetition.get("enabled") != "1":
            return 0
        interval = repetition.get("interval")
        if not interval:
            return 0
        return min(float(interval), cls.__min_notification_repeat_interval_sec)

    def _post_message(self, msg: Optional[ModVeltoLogMessage] = None) -> None:
        if msg is None:
            msg = ModVeltoLogMessage()
        msg["unixtime"] = str(int(time.time()))
        second = int(msg["unixtime"])
        msg["time"] = local_isoformat(second)
        msg.process(self._message_params)
        try:
            self._log_source.post_message(msg.msg)
        except Exception as error:
            logging.error("failed to post message", exc_info=error)

    def _get_trigger_process(self) -> Optional[str]:
        notify = self._event_params.get("notify_after_start", {})
        if notify.get("enabled", "1") != "1":
            return None
        return notify.get("trigger_process")

    def run(self) -> None:
        if self._event_params.get("enabled", "1") != "1":
            return
        while not self._exit:
            started = time.monotonic()
            self.poll()
            if self._notification_interval_sec > 0:
                self.repeat_message()
            wait = self._survey_frequency_sec - (time.monotonic() - started)
            # Not "max(wait, 0)": a period that is no number (NaN) waits 0 too.
            time.sleep(wait if wait > 0 else 0)

    def poll(self) -> None:
        pass

    def repeat_message(self) -> None:
        pass

    def request_exit(self) -> None:
        self._exit = True
