"""The parser tries a message only against the events its index names; the
events found must be those that trying every event finds."""
import random

import pytest

from syslog_ng_mod_velto.common.event_index import EventIndex
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser

SEED = 20261212
OPTIONS = {"message_type": "audit", "message_group_key": ".auditd.type"}
KEYS = [".auditd.key", ".auditd.comm", ".auditd.uid"]
TEXTS = ["exec", "bash", "0", "1000", "", "ls", "abc"]
# Message values: plain, hex of a text (the filter decodes it), odd hex, blanks.
VALUES = TEXTS + ["65786563", "62617368", "6C73", "6c 73", "657", "00", " exec"]


class TriesEveryEvent(ModVeltoBasicParser):
    """The same filter, as a subclass: the index is not used."""

    def _filter_event(self, event, msg):
        return super()._filter_event(event, msg)


def random_condition(rng):
    roll = rng.random()
    if roll < 0.5:
        return rng.choice(TEXTS)
    if roll < 0.85:
        return rng.sample(TEXTS, rng.randint(0, 3)) + rng.choice([[], [5], [None], [["x"]]])
    return rng.choice([5, None, {"a": "b"}])


def random_event(rng, number):
    event = {"message-type": "audit", "message-group-values": ["SYSCALL"],
             "message-params": {"message_id": f"e{number}"}}
    for setting in ("filter-values", "exclude-values"):
        roll = rng.random()
        if roll < 0.75:
            event[setting] = {key: random_condition(rng)
                              for key in rng.sample(KEYS, rng.randint(0, 2))}
        elif roll < 0.78:
            event[setting] = [KEYS[0]]  # no mapping: the filter raises
    return event


def found(parser, pairs):
    msg = ModVeltoLogMessage.from_dict({".auditd.type": "SYSCALL", **pairs})
    try:
        return [plan.params.message_params["message_id"] for plan in parser._find_plans(msg)]
    except Exception as error:
        return type(error)


def test_indexed_matching_finds_what_trying_every_event_finds(event_settings):
    rng = random.Random(SEED)
    compared = matched = 0
    for _ in range(120):
        events = {f"e{n:02d}": random_event(rng, n) for n in range(rng.randint(1, 12))}
        event_settings(events)
        indexed, every = ModVeltoBasicParser(OPTIONS), TriesEveryEvent(OPTIONS)
        for _ in range(40):
            pairs = {key: rng.choice(VALUES) for key in KEYS if rng.random() < 0.8}
            expected = found(every, pairs)
            assert found(indexed, pairs) == expected, (events, pairs)
            compared += 1
            matched += isinstance(expected, list) and bool(expected)
    assert compared == 4800 and matched > 1000


def test_the_index_keeps_the_order_and_the_events_it_cannot_judge():
    events = [
        {"filter-values": {"k": "a"}},
        {"filter-values": {"k": ["b", "a"]}},
        {"filter-values": {"other": "a"}},
        {"filter-values": {"k": 5}},
        {"filter-values": ["k"]},
        {"filter-values": {"k": "c"}},
    ]
    index = EventIndex(events)
    assert index.key == "k"
    for text, positions in [("a", [0, 1, 2, 3, 4]), ("61", [0, 1, 2, 3, 4]),
                            ("c", [2, 3, 4, 5]), ("x", [2, 3, 4])]:
        candidates, decided = index.candidates({"k": text})
        assert candidates == [events[p] for p in positions], text
    # Only the events that the key's condition alone filters are decided.
    assert decided == {id(events[p]) for p in (0, 1, 5)}


def test_an_event_with_more_to_filter_is_left_to_the_filter():
    events = [{"filter-values": {"k": "a"}, "exclude-values": {"j": "b"}},
              {"filter-values": {"k": "a", "j": "b"}},
              {"filter-values": {"k": "a"}, "exclude-regular-expressions": {}}]
    candidates, decided = EventIndex(events).candidates({"k": "a"})
    assert candidates == events and decided == {id(events[2])}


class FailingRead(dict):
    def __getitem__(self, key):
        raise RuntimeError("host failure")


@pytest.mark.parametrize("events, msg, decided", [
    ([{"filter-values": {"k": "a"}}, {}], FailingRead(), []),
    # No key to index: every event stays; one without any filter setting
    # needs no filter.
    ([{"exclude-values": {"k": "a"}}, {}, {"filter-values": {}, "exclude-values": None}],
     {"k": "b"}, [1, 2]),
])
def test_without_a_usable_key_every_event_stays(events, msg, decided):
    assert EventIndex(events).candidates(msg) == (events, {id(events[p]) for p in decided})
