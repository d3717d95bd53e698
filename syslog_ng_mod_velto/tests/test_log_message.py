"""The message wrapper's base operations."""
import pytest
import syslogng

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage


class ExplodingHost(syslogng.LogMessage):
    """A host message that fails the test if it is consulted at all."""

    def __getitem__(self, name):
        raise AssertionError("host consulted")

    def __setitem__(self, name, value):
        raise AssertionError("host written")


@pytest.mark.parametrize("key", ["", b"", None, 5])
def test_keys_failing_the_key_test_never_reach_the_host(key):
    wrapper = ModVeltoLogMessage(ExplodingHost())
    assert wrapper[key] == ""
    assert wrapper.get_as_str(key) is None
    wrapper[key] = "ignored"  # no write, no error


def test_text_and_bytes_keys_reach_the_host_unconverted():
    seen = []

    class Spy(syslogng.LogMessage):
        def __getitem__(self, name):
            seen.append(name)
            return super().__getitem__(name)

    wrapper = ModVeltoLogMessage(Spy())
    wrapper["A"] = "x"
    assert (wrapper["A"], wrapper[b"A"]) == ("x", "x")
    assert seen == ["A", b"A"]


def test_invalid_utf8_bytes_are_kept_on_read_and_written_back_as_they_were():
    wrapper = ModVeltoLogMessage()
    wrapper["v"] = b"\x61\xff\x62"
    assert wrapper["v"] == "a\udcffb"
    wrapper["copy"] = wrapper["v"]
    assert wrapper.msg["copy"] == b"a\xffb"


@pytest.mark.parametrize("text, expected", [
    ("007", 7), ("0", 0), ("+7", None), ("-7", None), (" 7", None), ("7.0", None),
    ("", None), ("\u00b2", None), ("abc", None), ("9" * 4300, int("9" * 4300)),
    ("9" * 5000, None),
])
def test_get_as_int(text, expected):
    wrapper = ModVeltoLogMessage.from_dict({"n": text})
    assert wrapper.get_as_int("n") == expected


def test_get_as_str_gives_none_for_empty_values():
    wrapper = ModVeltoLogMessage.from_dict({"set": "v", "empty": ""})
    assert (wrapper.get_as_str("set"), wrapper.get_as_str("empty"),
            wrapper.get_as_str("unset")) == ("v", None, None)


def test_from_dict_hands_every_key_to_the_host_unlike_item_set():
    with pytest.raises(ValueError):  # the empty key reaches the host, which rejects an int
        ModVeltoLogMessage.from_dict({"": 1})
    wrapper = ModVeltoLogMessage.from_dict({"a": "1", b"b": b"2"})
    assert (wrapper["a"], wrapper["b"]) == ("1", "2")
    with pytest.raises(AttributeError):
        ModVeltoLogMessage.from_dict(None)


def test_construction_and_subclass_results():
    host = syslogng.LogMessage()
    assert ModVeltoLogMessage(host).msg is host
    for empty in (ModVeltoLogMessage(), ModVeltoLogMessage(None)):
        assert isinstance(empty.msg, syslogng.LogMessage) and empty["MESSAGE"] == ""

    class Sub(ModVeltoLogMessage):
        pass

    assert type(Sub.from_dict({"a": "b"})) is Sub
    parsed = Sub.parse("<13>hello", parse_options=object())
    assert type(parsed) is Sub and parsed["MESSAGE"] == "<13>hello"


def test_two_wrappers_share_one_host_message():
    host = syslogng.LogMessage()
    first, second = ModVeltoLogMessage(host), ModVeltoLogMessage(host)
    first["k"] = "v"
    assert second["k"] == "v"


def test_forwarders_pass_arguments_unchanged():
    wrapper = ModVeltoLogMessage()
    wrapper.set_pri(134)
    assert (wrapper["FACILITY"], wrapper["PRIORITY"]) == ("local0", "info")
    assert wrapper.set_timestamp("stamp") is None
    assert wrapper.set_bookmark("mark", flag=True) is None
    assert wrapper.msg.timestamps == ["stamp"]
    assert wrapper.msg.bookmarks == [("mark", {"flag": True})]
    wrapper["extra"] = "1"
    assert b"extra" in wrapper.keys()


@pytest.mark.parametrize("text, stored", [
    ("/dev/\udcff\udcfe", b"/dev/\xff\xfe"),  # surrogateescape's bytes come back
    ("o\ud800", b"o\xed\xa0\x80"),  # other lone surrogates in their UTF-8 form
    ("\udcffю\ud800", b"\xff\xd1\x8e\xed\xa0\x80"),
    ("ünï", "ünï".encode()),
    ("plain", b"plain"),
])
def test_every_text_reaches_the_host_as_bytes_it_can_keep(text, stored):
    seen = []

    class Recording(syslogng.LogMessage):
        def __setitem__(self, name, value):
            seen.append((name, value))
            super().__setitem__(name, value)

    wrapper = ModVeltoLogMessage(Recording())
    wrapper["v"] = text
    wrapper[text] = "named"
    assert [value for _, value in seen] in ([stored, "named"], [text, "named"])
    assert all(isinstance(value, bytes) or value.isascii() for _, value in seen)
    assert (wrapper.msg["v"], wrapper.msg[stored], wrapper[text]) == (stored, b"named", "named")
    built = ModVeltoLogMessage.from_dict({text: text})
    assert built.msg[stored] == stored


class TextKind(str):
    pass


@pytest.mark.parametrize("key", ["name", TextKind("name"), b"name"])
def test_a_name_reads_and_writes_alike_whatever_kind_of_text_it_is(key):
    wrapper = ModVeltoLogMessage()
    wrapper[key] = "value"
    assert (wrapper[key], wrapper["name"], wrapper.msg["name"]) == ("value", "value", b"value")
