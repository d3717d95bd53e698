"""Parser that classifies a message by the event settings of its message type."""
from typing import Dict, Tuple

from syslog_ng_mod_velto.common import event_match
from syslog_ng_mod_velto.common.event_index import NONE_DECIDED, EventIndex
from syslog_ng_mod_velto.common.event_plan import EventPlan
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents
from syslog_ng_mod_velto.parsers.audit_own_text import PREFIX as AUDIT_PREFIX, own_text_message

MAX_RESOLVED_TEXTS = 256  # per subgroup: texts of the indexed key with their events


class ModVeltoBasicParser:
    """Applies the events of one message type whose subgroup the message names.

    The first event dresses the message itself; every further one a new
    message, with the parsed one as its parent, handed to `enqueue_message`.
    """

    def __init__(self, options):
        self.__events = ModVeltoEvents()
        self.__options = options
        # The events stay the same for the parser's life, and so do their
        # message parameters with their pipeline plans and each subgroup's
        # index: made once, not once per message.
        # Audit records (its subgroups named by an audit pair): an enrichment
        # that the route left in names no pair.
        self.__reads_audit = str(options.get("message_group_key") or "").startswith(AUDIT_PREFIX)
        self.__plans: Dict[int, Tuple[dict, EventPlan]] = {}
        self.__indexes: Dict[int, Tuple[list, EventIndex, Dict[str, list]]] = {}
        # The index knows the filter and its checks; a subclass with a check
        # of its own tries every event.
        cls = type(self)
        self.__indexed = all(getattr(cls, name) is getattr(ModVeltoBasicParser, name)
                             for name in ("_filter_event", "_match_values",
                                          "_match_regular_expressions",
                                          "_not_match_excluded_values",
                                          "_not_match_excluded_regular_expressions"))

    def parse(self, msg: ModVeltoLogMessage) -> bool:
        if self.__reads_audit:
            msg = own_text_message(msg)
        return self._classify(msg)

    def _classify(self, msg: ModVeltoLogMessage) -> bool:
        """The events of the message applied; whether there was one."""
        plans = self._find_plans(msg)
        if not plans:
            return False
        msg.process_plan(plans[0])
        for plan in plans[1:]:
            further = ModVeltoLogMessage()
            further.process_plan(plan, msg)
            self.enqueue_message(further.msg)
        return True

    def deinit(self) -> bool:
        return True

    def _find_plans(self, msg: ModVeltoLogMessage) -> list:
        """The plans of the events that apply to the message, in their order."""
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
        if self.__indexed and isinstance(candidates, list):
            return self._indexed_plans(candidates, msg)
        return self._filtered(candidates, event_match.MemoizedReads(msg), NONE_DECIDED)

    def _indexed_plans(self, events: list, msg: ModVeltoLogMessage) -> list:
        index, resolved = self._event_index(events)
        text = None  # the index reads no key
        if index.key is not None:
            try:
                text = msg[index.key]
            except Exception:  # the filter judges the key itself, event by event
                return self._filtered(events, event_match.MemoizedReads(msg), NONE_DECIDED)
        found = resolved.get(text)
        if found is not None:
            return found
        reads = event_match.MemoizedReads(msg, None if index.key is None else {index.key: text})
        candidates, decided = index.candidates(reads)
        found = self._filtered(candidates, reads, decided)
        # Where the index alone decides every candidate, the text decides
        # the result: kept for the next message with that text.
        if len(resolved) < MAX_RESOLVED_TEXTS and all(id(event) in decided
                                                      for event in candidates):
            resolved[text] = found
        return found

    def _filtered(self, candidates, reads: event_match.MemoizedReads, decided) -> list:
        found = []
        for event in candidates:
            if id(event) not in decided and not self._filter_event(event, reads):
                continue
            plan = self._event_plan(event)
            if plan.params.message_params:
                found.append(plan)
        return found

    def _event_index(self, events: list) -> Tuple[EventIndex, Dict[str, list]]:
        kept = self.__indexes.get(id(events))
        if kept is None or kept[0] is not events:
            kept = self.__indexes[id(events)] = (events, EventIndex(events), {})
        return kept[1], kept[2]

    def _event_plan(self, event) -> EventPlan:
        kept = self.__plans.get(id(event))
        if kept is None or kept[0] is not event:
            kept = self.__plans[id(event)] = (
                event, EventPlan(ModVeltoCommon.get_message_params(event)))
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
