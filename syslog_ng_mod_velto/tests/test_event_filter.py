"""The event filter of ModVeltoCommon and the basic parser's own copy."""
import re

import pytest

from syslog_ng_mod_velto.common import event_match
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser


def common_filter(event, msg):
    return ModVeltoCommon.filter_event(event, msg)


def parser_filter(event, msg):
    return ModVeltoBasicParser({})._filter_event(event, msg)


FILTERS = [common_filter, parser_filter]
KMOD = {"filter-values": {"PROGRAM": "kmod"}}
EXCLUDE_KMOD = {"exclude-values": {"comm": "kmod"}}
AB = {"filter-values": {"K": ["a", "b"]}}

SHARED_CASES = [
    ("plain text", KMOD, {"PROGRAM": "kmod"}, True),
    ("other text", KMOD, {"PROGRAM": "sshd"}, False),
    ("hex form", KMOD, {"PROGRAM": "6B6D6F64"}, True),
    ("hex not utf-8", {"filter-values": {"K": "\xff"}}, {"K": "FF"}, False),
    ("hex not utf-8, plain equal", {"filter-values": {"K": "FF"}}, {"K": "FF"}, True),
    ("list hit", AB, {"K": "b"}, True),
    ("list miss", AB, {"K": "c"}, False),
    ("number places no condition", {"filter-values": {"ABSENT": 5}}, {}, True),
    ("empty condition", {"filter-values": {"K": ""}}, {}, True),
    ("pattern anchored", {"filter-regular-expressions": {"K": re.compile("b")}}, {"K": "abc"}, False),
    ("pattern at start", {"filter-regular-expressions": {"K": re.compile("b")}}, {"K": "bcd"}, True),
    ("pattern need not reach end", {"filter-regular-expressions": {"K": re.compile("a")}},
     {"K": "abc"}, True),
    ("excluded plain", EXCLUDE_KMOD, {"comm": "kmod"}, False),
    ("excluded hex", EXCLUDE_KMOD, {"comm": "6B6D6F64"}, False),
    ("not excluded", EXCLUDE_KMOD, {"comm": "sshd"}, True),
    ("excluded by hex decoding of pattern",
     {"exclude-regular-expressions": {"K": re.compile("^jk")}}, {"K": "6A6B6D"}, False),
    ("no keys", {}, {"K": "v"}, True),
    ("all empty", {"filter-values": {}, "filter-regular-expressions": None,
                   "exclude-values": "", "exclude-regular-expressions": {}}, {}, True),
    ("both required and excluded keys pass",
     {**KMOD, "exclude-regular-expressions": {"exe": re.compile(".*sh$")}},
     {"PROGRAM": "kmod", "exe": "/bin/true"}, True),
]


@pytest.mark.parametrize("check", FILTERS)
@pytest.mark.parametrize("name, event, pairs, expected", SHARED_CASES,
                         ids=[c[0] for c in SHARED_CASES])
def test_shared_filter_cases(check, name, event, pairs, expected):
    assert check(event, ModVeltoLogMessage.from_dict(pairs)) is expected


class StubMessage:
    """Item access that records reads and raises for chosen keys."""

    def __init__(self, values, raising=None):
        self.values, self.raising, self.read = values, raising or {}, []

    def __getitem__(self, key):
        self.read.append(key)
        if key in self.raising:
            raise self.raising[key]
        return self.values.get(key, "")


class Exploding:
    def match(self, text):
        raise AssertionError("must not be called")


@pytest.mark.parametrize("check", FILTERS)
def test_first_deciding_key_ends_the_check_and_the_filter(check):
    msg = StubMessage({"first": "no"}, {"second": AssertionError("read")})
    event = {"filter-values": {"first": "yes", "second": "x"},
             "filter-regular-expressions": {"first": Exploding()}}
    assert check(event, msg) is False
    assert msg.read == ["first"]


@pytest.mark.parametrize("check", FILTERS)
@pytest.mark.parametrize("setting", ["filter-values", "exclude-values",
                                     "filter-regular-expressions", "exclude-regular-expressions"])
def test_key_error_reading_the_message_answers_false(check, setting):
    condition = re.compile("x") if "regular" in setting else "x"
    msg = StubMessage({}, {"K": KeyError("K")})
    assert check({setting: {"K": condition}}, msg) is False


DIVERGENT = [
    ("message raises ValueError", {"filter-values": {"K": "x"}},
     StubMessage({}, {"K": ValueError("bad")}), ValueError),
    ("plain text pattern", {"filter-regular-expressions": {"K": "x"}},
     StubMessage({"K": "x"}), AttributeError),
    ("plain text exclusion pattern", {"exclude-regular-expressions": {"K": "x"}},
     StubMessage({"K": "x"}), AttributeError),
    ("text that is no str", {"filter-values": {"K": "x"}}, StubMessage({"K": b"y"}), TypeError),
]


@pytest.mark.parametrize("name, event, msg, error", DIVERGENT, ids=[d[0] for d in DIVERGENT])
def test_other_per_key_errors_raise_in_common_and_answer_false_in_parser(name, event, msg, error):
    with pytest.raises(error):
        common_filter(event, msg)
    assert parser_filter(event, msg) is False


@pytest.mark.parametrize("check", FILTERS)
def test_non_mapping_setting_propagates(check):
    with pytest.raises(AttributeError):
        check({"filter-values": ["PROGRAM"]}, ModVeltoLogMessage())


def fromhex_decoding(text):
    try:
        return bytes.fromhex(text).decode("utf-8")
    except ValueError:
        return None


@pytest.mark.parametrize("text", [
    "", "61", "61 62", "61\t62\n", "\x0b61\x0c", "6", "616", "6 1", "zz", "exec", "61\u200962",
    "61\x1c62", "c3a9", "ff", "٦١",
])
def test_hex_decoding_is_that_of_fromhex(text):
    assert event_match.hex_decoding(text) == fromhex_decoding(text)
