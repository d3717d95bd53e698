"""The events of one subgroup indexed by what their "filter-values" require
of one message key, so that a message is tried only against the events that
can accept it.

An event whose "filter-values" requires texts of the key accepts a message
only when the key's text, or its hex decoding, is one of them (the filter's
value check); every other event stays a candidate. The candidates keep the
order of the subgroup's list, and each still goes through the whole filter.
"""
from collections import Counter
from typing import Any, Dict, List, Optional

from syslog_ng_mod_velto.common import event_match

FILTER_VALUES = "filter-values"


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
        for position, event in enumerate(events):
            texts = None if self.key is None else _required_texts(event, self.key)
            if texts is None:
                always.append(position)
                continue
            for text in set(texts):
                by_text.setdefault(text, []).append(position)
        self.always = always
        self.by_text = by_text
        # The candidates of each text, made once: a message names one text.
        self.always_events = [events[position] for position in always]
        self.text_events = {text: self.__events_at(set(always) | set(positions))
                            for text, positions in by_text.items()}

    def __events_at(self, positions) -> List[Any]:
        return [self.events[position] for position in sorted(positions)]

    def candidates(self, msg: Any) -> List[Any]:
        """The events that may accept the message, in their order."""
        if self.key is None:
            return self.events
        try:
            text = msg[self.key]
            decoded = event_match.hex_decoding(text)
        except Exception:  # the filter judges the key itself, event by event
            return self.events
        if decoded is None or decoded == text or decoded not in self.by_text:
            return self.text_events.get(text, self.always_events)
        if text not in self.by_text:
            return self.text_events[decoded]
        return self.__events_at(set(self.always).union(self.by_text[text], self.by_text[decoded]))
