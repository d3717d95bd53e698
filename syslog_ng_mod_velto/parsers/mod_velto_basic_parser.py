"""Parser that classifies a message by the event settings of its message type."""
from typing import Dict, Tuple

from syslog_ng_mod_velto.common import event_match
from syslog_ng_mod_velto.common.event_index import NONE_DECIDED, EventIndex
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents


class ModVeltoBasicParser:
    """Applies the events of one message type whose subgroup the message names.

    The first event dresses the message itself; every further one a new
    message, with the parsed one as its parent, handed to `enqueue_message`.
    """

    def __init__(self, options):
        self.__events = ModVeltoEvents()
        self.__options = options
        # The events stay the same for the parser's life, and so do their
        # message parameters and each subgroup's index: built once, not once
        # per message.
        self.__params: Dict[int, Tuple[dict, ModVeltoCommon.MessageParams]] = {}
        self.__indexes: Dict[int, Tuple[list, EventIndex]] = {}
        # The index knows the filter and its checks; a subclass with a check
        # of its own tries every event.
        cls = type(self)
        self.__indexed = all(getattr(cls, name) is getattr(ModVeltoBasicParser, name)
                             for name in ("_filter_event", "_match_values",
                                          "_match_regular_expressions",
                                          "_not_match_excluded_values",
                                          "_not_match_excluded_regular_expressions"))

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        events = self._find_events(msg)
        if not events:
            return False
        msg.process(events[0])
        for message_params in events[1:]:
            further = ModVeltoLogMessage()
            further.process(message_params, msg)
            self.enqueue_message(further.msg)
        return True

    def deinit(self) -> bool:
        return True

    def _find_events(self, msg: ModVeltoLogMessage) -> list:
        message_type = self.__options.get("message_type")
        if not message_type:
            return []
        group_key = self.__options.get("message_group_key")
        if not group_key:
            return []
        groups = self.__events.get_event_groups(message_type)
        if not groups:
            return []
        candidates = groups.get(msg[group_key])
        if not candidates:
            return []
        found = []
        reads = event_match.MemoizedReads(msg)  # events of a subgroup test the same keys
        decided = NONE_DECIDED
        if self.__indexed and isinstance(candidates, list):
            candidates, decided = self._event_index(candidates).candidates(reads)
        for event in candidates:
            if id(event) not in decided and not self._filter_event(event, reads):
                continue
            message_params = self._message_params(event)
            if message_params.message_params:
                found.append(message_params)
        return found

    def _event_index(self, events: list) -> EventIndex:
        kept = self.__indexes.get(id(events))
        if kept is None or kept[0] is not events:
            kept = self.__indexes[id(events)] = (events, EventIndex(events))
        return kept[1]

    def _message_params(self, event) -> ModVeltoCommon.MessageParams:
        kept = self.__params.get(id(event))
        if kept is None or kept[0] is not event:
            kept = self.__params[id(event)] = (event, ModVeltoCommon.get_message_params(event))
        return kept[1]

    def _filter_event(self, event, msg: ModVeltoLogMessage) -> bool:
        return (self._match_values(event, msg)
                and self._match_regular_expressions(event, msg)
                and self._not_match_excluded_values(event, msg)
                and self._not_match_excluded_regular_expressions(event, msg))

    # Unlike the shared event filter, any error while one key is examined
    # answers "no" here rather than leaving parse().
    def _match_values(self, event, msg: ModVeltoLogMessage) -> bool:
        return event_match.run_check(event, msg, "filter-values",
                                     event_match.value_matches, True, Exception)

    def _match_regular_expressions(self, event, msg: ModVeltoLogMessage) -> bool:
        return event_match.run_check(event, msg, "filter-regular-expressions",
                                     event_match.pattern_matches, True, Exception)

    def _not_match_excluded_values(self, event, msg: ModVeltoLogMessage) -> bool:
        return event_match.run_check(event, msg, "exclude-values",
                                     event_match.value_matches, False, Exception)

    def _not_match_excluded_regular_expressions(self, event, msg: ModVeltoLogMessage) -> bool:
        return event_match.run_check(event, msg, "exclude-regular-expressions",
                                     event_match.pattern_matches, False, Exception)
