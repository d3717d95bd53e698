"""The facts about the host's `LogMessage` that the plug-ins rely on, probed
the same way in the real daemon and against the stand-in."""
import enum


class _Plain(enum.Enum):
    A = "plain"


class _Text(enum.StrEnum):
    A = "text-enum"


def _outcome(action):
    try:
        return repr(action())
    except Exception as error:
        return type(error).__name__


def _write_then_read(log_message_cls, value):
    msg = log_message_cls()
    msg["probe"] = value
    return msg["probe"]


def host_facts(log_message_cls) -> dict:
    fresh = log_message_cls()
    fresh["set-name"] = "x"
    pri = log_message_cls()
    pri.set_pri(134)
    kern = log_message_cls()
    kern.set_pri(0)
    facts = {
        "unset name": _outcome(lambda: fresh["no-such-name"]),
        "str name": _outcome(lambda: fresh["set-name"]),
        "bytes name": _outcome(lambda: fresh[b"set-name"]),
        "int name": _outcome(lambda: fresh[5]),
        "None name": _outcome(lambda: fresh[None]),
        "defaults": _outcome(lambda: (fresh["FACILITY"], fresh["PRIORITY"], fresh["HOST"])),
        "time stamps set": _outcome(lambda: all(fresh[k] for k in ("R_UNIXTIME", "R_ISODATE",
                                                                       "UNIXTIME", "ISODATE"))),
        "set names listed as bytes": _outcome(lambda: b"set-name" in fresh.keys()
                                              and all(isinstance(k, bytes) for k in fresh.keys())),
        "message tests true": _outcome(lambda: bool(fresh)),
        "pri 134": _outcome(lambda: (pri["FACILITY"], pri["PRIORITY"])),
        "pri 0": _outcome(lambda: (kern["FACILITY"], kern["PRIORITY"])),
        "parse without parse_options": _outcome(lambda: log_message_cls.parse("<13>x")),
    }
    for label, value in (("str", "a\x00b"), ("bytes", b"a\xffb"), ("int", 5),
                         ("plain enum", _Plain.A), ("str enum", _Text.A)):
        facts[f"write {label}"] = _outcome(lambda: _write_then_read(log_message_cls, value))
    return facts
