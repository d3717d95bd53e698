"""The facts about the host's `LogMessage` and `Logger` that the plug-ins
rely on, probed the same way in the real daemon and against the stand-in."""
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


# Names the daemon derives from the priority and the stamps, and one it keeps.
DERIVED_NAMES = ("FACILITY", "PRIORITY", "R_UNIXTIME", "R_ISODATE", "UNIXTIME", "ISODATE",
                 "S_UNIXTIME", "S_ISODATE")


def _write_changes(log_message_cls, name):
    msg = log_message_cls()
    before = msg[name]
    msg[name] = "5"
    return msg[name] != before


def _write_nul_name(log_message_cls):
    msg = log_message_cls()
    msg["cut\x00tail"] = "v"
    return msg["cut"], msg["cut\x00other"], b"cut" in msg.keys()


def _pri(log_message_cls, pri):
    msg = log_message_cls()
    msg.set_pri(pri)
    return msg["FACILITY"], msg["PRIORITY"]


def _pri_after_write(log_message_cls):
    msg = log_message_cls()
    msg["FACILITY"] = "auth"
    msg["PRIORITY"] = "err"
    msg.set_pri(134)
    return msg["FACILITY"], msg["PRIORITY"]


def host_facts(log_message_cls, logger_cls) -> dict:
    fresh = log_message_cls()
    fresh["set-name"] = "x"
    facts = {
        "unset name": _outcome(lambda: fresh["no-such-name"]),
        "str name": _outcome(lambda: fresh["set-name"]),
        "bytes name": _outcome(lambda: fresh[b"set-name"]),
        "int name": _outcome(lambda: fresh[5]),
        "None name": _outcome(lambda: fresh[None]),
        "defaults": _outcome(lambda: (fresh["FACILITY"], fresh["PRIORITY"], fresh["HOST"])),
        "time stamps set": _outcome(lambda: all(fresh[k] for k in ("R_UNIXTIME", "R_ISODATE",
                                                                       "UNIXTIME", "ISODATE",
                                                                       "S_UNIXTIME", "S_ISODATE"))),
        "set names listed as bytes": _outcome(lambda: b"set-name" in fresh.keys()
                                              and all(isinstance(k, bytes) for k in fresh.keys())),
        "message tests true": _outcome(lambda: bool(fresh)),
        "parse without parse_options": _outcome(lambda: log_message_cls.parse("<13>x")),
        "pri after writes": _outcome(lambda: _pri_after_write(log_message_cls)),
        "name cut at NUL": _outcome(lambda: _write_nul_name(log_message_cls)),
        # Raises before anything is written; debug records, which the
        # daemon writes only when started with -d, are dropped unread.
        "log a lone surrogate": _outcome(lambda: logger_cls().error("lone \udcff")),
        "debug a lone surrogate": _outcome(lambda: logger_cls().debug("lone \udcff")),
    }
    for pri in (0, 134, 200):
        facts[f"pri {pri}"] = _outcome(lambda: _pri(log_message_cls, pri))
    for name in (*DERIVED_NAMES, "HOST"):
        facts[f"write {name} changes it"] = _outcome(lambda: _write_changes(log_message_cls, name))
    for label, value in (("str", "a\x00b"), ("bytes", b"a\xffb"), ("int", 5),
                         ("plain enum", _Plain.A), ("str enum", _Text.A)):
        facts[f"write {label}"] = _outcome(lambda: _write_then_read(log_message_cls, value))
    return facts
