"""The events of one subgroup indexed by what their "filter-values" require
of one message key, so that a message is tried only against the events that
can accept it.

An event whose "filter-values" requires texts of the key accepts a message
only when the key's text, or its hex decoding, is one of them (the filter's
value check); every other event stays a candidate. The candidates keep the
order of the subgroup's list. Each goes through the whole filter, except an
event whose only filter setting is that one condition, or that has no filter
setting at all: the index has decided it already.
"""
from collections import Counter
from typing import Any, Dict, FrozenSet, List, Optional, Set, Tuple

from syslog_ng_mod_velto.common import event_match

FILTER_VALUES = "filter-values"
NONE_DECIDED: FrozenSet[int] = frozenset()
OTHER_FILTER_SETTINGS = ("filter-regular-expressions", "exclude-values",
                         "exclude-regular-expressions")
FILTER_SETTINGS = (FILTER_VALUES, *OTHER_FILTER_SETTINGS)


def _required_texts(event: Any, key: Any) -> Optional[List[str]]:
    """The texts one of which the event requires of `key`, or None when it
    requires nothing the index can use (no such condition, or a setting the
    filter itself must judge)."""
    conditions = event.get(FILTER_VALUES) if isinstance(event, dict) else None
    if not isinstance(conditions, dict) or key not in conditions:
        return None
    condition = conditions[key]
    if isinstance(condition, str):
        return [condition]
    if isinstance(condition, list):
        # Anything but a text can never equal the message's text.
        return [value for value in condition if isinstance(value, str)]
    return None  # places no condition


def _decided_by(event: Any, key: Any) -> bool:
    """Whether the key's condition is the event's whole filter."""
    return (len(event[FILTER_VALUES]) == 1
            and not any(event.get(setting) for setting in OTHER_FILTER_SETTINGS))


def _unconditional(event: Any) -> bool:
    """Whether the filter accepts the event without reading the message: it
    has no filter setting (each absent or empty)."""
    return isinstance(event, dict) and not any(event.get(setting) for setting in FILTER_SETTINGS)


def _indexed_key(events: List[Any]) -> Any:
    """The key that the most events require texts of."""
    counts: Counter = Counter()
    for event in events:
        conditions = event.get(FILTER_VALUES) if isinstance(event, dict) else None
        if isinstance(conditions, dict):
            counts.update(key for key in conditions
                          if isinstance(key, str) and _required_texts(event, key) is not None)
    return counts.most_common(1)[0][0] if counts else None


class EventIndex:
    def __init__(self, events: List[Any]):
        self.events = events
        self.key = _indexed_key(events)
        always: List[int] = []
        by_text: Dict[str, List[int]] = {}
        # ids of the events the index alone accepts
        self.decided: Set[int] = {id(event) for event in events if _unconditional(event)}
        for position, event in enumerate(events):
            texts = None if self.key is None else _required_texts(event, self.key)
            if texts is None:
                always.append(position)
                continue
            for text in set(texts):
                by_text.setdefault(text, []).append(position)
            if _decided_by(event, self.key):
                self.decided.add(id(event))
        self.always = always
        self.by_text = by_text
        # The candidates of each text, made once: a message names one text.
        self.always_events = [events[position] for position in always]
        self.text_events = {text: self.__events_at(set(always) | set(positions))
                            for text, positions in by_text.items()}

    def __events_at(self, positions) -> List[Any]:
        return [self.events[position] for position in sorted(positions)]

    def candidates(self, msg: Any) -> Tuple[List[Any], Set[int]]:
        """The events that may accept the message, in their order, and the
        ids of those among them that accept it for sure."""
        if self.key is None:
            return self.events, self.decided
        try:
            text = msg[self.key]
            decoded = event_match.hex_decoding(text)
        except Exception:  # the filter judges the key itself, event by event
            return self.events, NONE_DECIDED
        if decoded is None or decoded == text or decoded not in self.by_text:
            return self.text_events.get(text, self.always_events), self.decided
        if text not in self.by_text:
            return self.text_events[decoded], self.decided
        positions = set(self.always).union(self.by_text[text], self.by_text[decoded])
        return self.__events_at(positions), self.decided
