"""The part of the event pipeline that depends on the event alone, worked out
once per event instead of once per message.

An `EventPlan` holds, for one event's message parameters, what each step of
`ModVeltoLogMessage.process` needs: the prefixed field names as the host
takes them, the constant values ready to write, the message keys the steps
read, and only the steps that have something to do for the event. Running
the plan reads and writes the host message directly, with the wrapper's item
rules (texts decoded with the bytes that are no UTF-8 kept as lone
surrogates, names and values made host-safe), and writes what the steps write, in their order.

A setting that makes a step fail (an extended field that is no mapping, a
switch that is no mapping, priorities that do not add up) is not judged when
the plan is made: that step, or that field, is worked out again when the plan
runs, so the message keeps the pairs written before the failure and the
failure is the same.
"""
import json
import logging
import pwd
import time
from typing import Any, Callable, Dict, List, Optional, Tuple

from syslog_ng_mod_velto.common.enums import AccountType
from syslog_ng_mod_velto.common.event_fields import FIELDS_PAIR, names_text, noting, written
from syslog_ng_mod_velto.common.host_text import MAX_NAME_BYTES, host_key, host_text, name_fits
from syslog_ng_mod_velto.common.local_time import local_isoformat
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon, SystemGetter
from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents

PROCTITLE = ".auditd.proctitle"
# Bound once: the counter's every step changes its class, whose attribute
# lookups then take the long way.
_take_message_count = ModVeltoCommon.take_message_count
UNSET = None  # a step's preparation answers it when the step has nothing to do


def _text(host: Any, name: Any) -> str:
    """The wrapper's item get of a prepared name (None: a key it never reads;
    an `_Again`: a switch whose key could not be prepared fails again)."""
    if type(name) is _Again:
        name = name.prepare()
    return host[name].decode("utf-8", "surrogateescape") if name is not None else ""


def _put(host: Any, name: Any, value: Any) -> None:
    """The wrapper's write of a pipeline field; `name` is prepared already."""
    host[name] = value if type(value) is str and value.isascii() else host_text(value)


def _copy(host: Any, name: Any, parent: Any) -> None:
    """A further event's field given the parent's value, as the wrapper's
    read and write would give it: ASCII as text, any other as its bytes."""
    value = parent.msg[name]
    host[name] = value.decode() if value.isascii() else value


class _Again:
    """A switch's key that could not be prepared: where the key is read, it
    is prepared again, and fails again."""

    __slots__ = ("prepare",)

    def __init__(self, prepare: Callable[[], Any]):
        self.prepare = prepare


def _switch_source(switch: Any, default: Any = "") -> Any:
    """The prepared name of the pair a switch's "key" names, or an `_Again`
    when the switch is no mapping (it fails only where the key is read)."""
    try:
        return host_key(switch.get("key", default))
    except Exception:
        return _Again(lambda: host_key(switch.get("key", default)))


def _prepared_items(prepare_item: Callable[..., Any], mapping: Any,
                    prefix: str) -> Tuple[tuple, tuple]:
    """Items prepared in the mapping's order up to the first whose preparation
    fails, and the raw items from that one on (prepared again at each run)."""
    ready: List[Any] = []
    items = tuple(mapping.items())
    for position, (key, value) in enumerate(items):
        try:
            item = prepare_item(prefix, key, value)
        except Exception:
            return tuple(ready), items[position:]
        if item is not UNSET:
            ready.append(item)
    return tuple(ready), ()


def _prefix(params: Any) -> str:
    if params.type:
        return "MSG.velto-" + format(params.type, "") + "."
    return "MSG.velto-syslog."


def _field_name(prefix: str, field: Any) -> Optional[str]:
    """The name of an event parameter's field, noted as written; None (and
    one line, when the plan is made) for a name longer than the daemon
    keeps, which would vanish from every message."""
    name = prefix + field
    if name_fits(name):
        return written(name)
    logging.error('event field "%s" left out: with its prefix "%s" the name is longer than the '
                  '%d bytes the log daemon keeps', field, prefix, MAX_NAME_BYTES)
    return None


# Step: the audited process title, tabs to blanks (every event).

def _prepare_proctitle(params: Any, prefix: str) -> Any:
    return PROCTITLE


def _run_proctitle(name: str, msg: Any, host: Any, parent: Any) -> None:
    title = _text(host, name)
    if title:
        _put(host, name, title.replace("\t", " "))


# Step: the constant parameters. The host keeps text only: other JSON values
# are written as their JSON text, a null not at all.

def _prepare_constant(prefix: str, key: Any, value: Any) -> Any:
    if value is None:
        return UNSET
    if not isinstance(value, (str, bytes)):
        value = json.dumps(value, ensure_ascii=False)
    name = _field_name(prefix, key)
    return UNSET if name is None else (host_text(name), host_text(value))


def _prepare_constants(params: Any, prefix: str) -> Any:
    ready, rest = _prepared_items(_prepare_constant, params.message_params, prefix)
    return (ready, rest, prefix) if ready or rest else UNSET


def _run_constants(data: Any, msg: Any, host: Any, parent: Any) -> None:
    ready, rest, prefix = data
    for name, value in ready:
        host[name] = value
    for key, value in rest:
        item = _prepare_constant(prefix, key, value)  # the failing one fails again
        if item is not UNSET:
            host[item[0]] = item[1]


# Step: the extended parameters, from the message's pairs or the parent's.

def _prepare_field(prefix: str, field: Any, entry: Any) -> Any:
    if entry.get("enabled", "1") != "1":
        return UNSET
    target = _field_name(prefix, field)
    if target is None:
        return UNSET
    return (target, host_text(target), _switch_source(entry),
            entry.get("need-decode", "0") == "1")


def _prepare_fields(params: Any, prefix: str) -> Any:
    ready, rest = _prepared_items(_prepare_field, params.extend_message_params, prefix)
    return (ready, rest, prefix) if ready or rest else UNSET


def _write_fields(fields: Any, host: Any, parent: Any) -> None:
    # _text and _put written out: this runs for every field of
    # every message. A further event takes its parent's values (`_copy`).
    if parent is not None:
        parent_host = parent.msg
        for _, name, _, _ in fields:
            value = parent_host[name]
            host[name] = value.decode() if value.isascii() else value
        return
    for _, name, source, decode in fields:
        if type(source) is _Again:
            source = source.prepare()
        if decode:
            try:
                _put(host, name, bytes.fromhex(_text(host, source)).replace(b"\x00", b" "))
                continue
            except Exception:
                pass  # not hexadecimal after all: keep the raw text
        value = host[source].decode("utf-8", "surrogateescape") if source is not None else ""
        host[name] = value if type(value) is str and value.isascii() else host_text(value)


def _run_fields(data: Any, msg: Any, host: Any, parent: Any) -> None:
    ready, rest, prefix = data
    _write_fields(ready, host, parent)
    for field, entry in rest:
        item = _prepare_field(prefix, field, entry)  # the failing one fails again
        if item is not UNSET:
            _write_fields((item,), host, parent)


# Step: the syslog priority, from the event or the message's own.

def _prepare_priority(params: Any, prefix: str) -> Any:
    facility, severity = params.syslog_facility, params.syslog_priority
    if facility is None or severity is None:
        return None, facility, severity
    return facility * 8 + severity, facility, severity


def _run_priority(data: Any, msg: Any, host: Any, parent: Any) -> None:
    priority, facility, severity = data
    if priority is None:
        if facility is None:
            facility = ModVeltoEvents().syslog_facility(host["FACILITY"].decode())
        if severity is None:
            severity = ModVeltoEvents().syslog_severity(host["PRIORITY"].decode())
        priority = facility * 8 + severity
    host.set_pri(priority)


# Step: the event time, the unique id and the time fields left empty.

def _fill_enabled(extend: Any, field: str) -> bool:
    entry = extend.get(field)
    return entry is not None and entry.get("enabled") == "1"


def _prepare_stamps(params: Any, prefix: str) -> Any:
    extend = params.extend_message_params
    return (host_text(written(prefix + "unixtime")), host_text(written(prefix + "unique_id")),
            host_text(written(prefix + "time")), _fill_enabled(extend, "unixtime"),
            _fill_enabled(extend, "time"))


def _run_stamps(data: Any, msg: Any, host: Any, parent: Any) -> None:
    unixtime_name, unique_name, time_name, fill_unixtime, fill_time = data
    unixtime = host[unixtime_name].decode("utf-8", "surrogateescape")
    event_time = float(unixtime) if unixtime else time.time()
    # "%.3f" gives the text of format(event_time, ".3f"), sooner.
    host[unique_name] = "%.3f:%d" % (event_time, _take_message_count())
    # The unixtime field is the one read above: nothing wrote it since.
    if fill_unixtime and not unixtime:
        _put(host, unixtime_name, _text(host, "R_UNIXTIME") or str(int(event_time)))
    if fill_time and not host[time_name].decode("utf-8", "surrogateescape"):
        _put(host, time_name, _text(host, "R_ISODATE") or local_isoformat(event_time))


# Steps of the switches: with a parent, each field takes the parent's value.

def _switch_target(prefix: str, field: str) -> Tuple[str, Any]:
    target = written(prefix + field)
    return target, host_text(target)


def _prepare_sudo(params: Any, prefix: str) -> Any:
    switch = params.check_sudo
    return (*_switch_target(prefix, "onsudo"), _switch_source(switch)) if switch else UNSET


def _run_sudo(data: Any, msg: Any, host: Any, parent: Any) -> None:
    _, name, source = data
    if parent is not None:
        _copy(host, name, parent)
        return
    host[name] = "true" if _text(host, source) == "0" else "false"


def _decimal(msg: Any, source: Any) -> Optional[int]:
    """The wrapper's `get_as_int` of a prepared name."""
    if type(source) is _Again:
        source = source.prepare()
    return msg.get_as_int(source)


def _prepare_cached_name(switch: Any, prefix: str, field: str, cache: str, operation_key: str,
                         removing_operation: str) -> Any:
    if not switch:
        return UNSET
    return (*_switch_target(prefix, field), _switch_source(switch), cache, operation_key,
            removing_operation)


def _prepare_username(params: Any, prefix: str) -> Any:
    return _prepare_cached_name(params.need_username, prefix, "user", "uid_to_username_mapping",
                                ".auditd.msg.op", "deleting user entries")


def _prepare_group_name(params: Any, prefix: str) -> Any:
    return _prepare_cached_name(params.need_groupname, prefix, "group",
                                "gid_to_group_name_mapping", ".auditd.self.msg.op",
                                "removing group from /etc/group")


def _run_cached_name(data: Any, msg: Any, host: Any, parent: Any) -> None:
    """Names the id from a name cache; drops the entry once the message
    reports the account's removal."""
    _, name, source, cache_name, operation_key, removing_operation = data
    if parent is not None:
        _copy(host, name, parent)
        return
    number = _decimal(msg, source)
    if number is None:
        return
    cache = getattr(ModVeltoCommon, cache_name)
    found = cache.get(number)
    if not found:
        return
    _put(host, name, found)
    if _text(host, operation_key) == removing_operation:
        cache.pop(number, None)


def _prepare_account_type(params: Any, prefix: str) -> Any:
    by_id, by_name = params.need_account_type_from_id, params.need_account_type_from_name
    return (written(prefix + "account_type"), by_id, by_name) if by_id or by_name else UNSET


def _run_account_type(data: Any, msg: Any, host: Any, parent: Any) -> None:
    target, by_id, by_name = data
    admins = SystemGetter.get_administrator_list()  # one lookup, not the whole database
    if not admins:
        msg[target] = AccountType.USER
        return
    if by_id:
        try:
            name = pwd.getpwuid(int(msg[by_id.get("key", "")])).pw_name
            msg[target] = AccountType.ADMIN if name in admins else AccountType.USER
        except Exception:
            pass  # no such user: the id says nothing about the account
    if by_name:
        name = msg[by_name.get("key", "")]
        msg[target] = AccountType.ADMIN if name in admins else AccountType.USER


def _prepare_process_names(params: Any, prefix: str) -> Any:
    names = tuple((*_switch_target(prefix, field), _switch_source(switch, None))
                  for switch, field in ((params.need_process_name_from_id, "procname"),
                                        (params.need_parent_process_name_from_id,
                                         "parent_procname"))
                  if switch)
    return names or UNSET


def _run_process_names(data: Any, msg: Any, host: Any, parent: Any) -> None:
    for _, name, source in data:
        if parent is not None:
            _copy(host, name, parent)
            continue
        process_id = _decimal(msg, source)
        found = SystemGetter.get_process_name(process_id) if process_id is not None else None
        _put(host, name, found if found else "")


# The steps in pipeline order: (name, preparation, run). A run takes the
# prepared data, the wrapper, its host message and the parent (or None).
STEPS = [
    ("proctitle", _prepare_proctitle, _run_proctitle),
    ("message_params", _prepare_constants, _run_constants),
    ("extend_message_params", _prepare_fields, _run_fields),
    ("priority", _prepare_priority, _run_priority),
    ("stamps", _prepare_stamps, _run_stamps),
    ("sudo_status", _prepare_sudo, _run_sudo),
    ("username", _prepare_username, _run_cached_name),
    ("group_name", _prepare_group_name, _run_cached_name),
    ("account_type", _prepare_account_type, _run_account_type),
    ("process_names", _prepare_process_names, _run_process_names),
]
# Last of all, a message made for a further event takes its parent's "HOST"
# (EventPlan.run).


FIELDS_HOST_NAME = host_text(FIELDS_PAIR)


def _unprepared(position: int) -> tuple:
    return tuple((prepare, run) for _, prepare, run in STEPS[position:])


class EventPlan:
    """The pipeline of one event's message parameters, prepared."""

    __slots__ = ("params", "prefix", "ready", "unready", "fields", "fields_text")

    def __init__(self, params: Any):
        self.params = params
        self.prefix: Optional[str] = None
        # (run, prepared data) of the steps with something to do, in order;
        # (preparation, run) of the steps from the first that failed on.
        self.ready: Tuple[Tuple[Callable[..., None], Any], ...] = ()
        self.unready: Tuple[Tuple[Callable[..., Any], Callable[..., None]], ...] = ()
        # The names of the fields the steps write, as the message carries them.
        self.fields: Dict[str, None]
        with noting() as self.fields:
            self.__prepare(params)
        self.fields_text = host_text(names_text(self.fields)) if self.fields else None

    def __prepare(self, params: Any) -> None:
        try:
            self.prefix = _prefix(params)
        except Exception:
            self.unready = _unprepared(0)  # the prefix is made again, and fails again
            return
        ready = []
        for position, (_, prepare, run) in enumerate(STEPS):
            try:
                data = prepare(params, self.prefix)
            except Exception:
                self.unready = _unprepared(position)
                break
            if data is not UNSET:
                ready.append((run, data))
        self.ready = tuple(ready)

    def run(self, msg: Any, host: Any, parent: Any) -> None:
        for run, data in self.ready:
            run(data, msg, host, parent)
        fields_text = self.fields_text
        if self.unready:
            with noting() as more:
                prefix = self.prefix if self.prefix is not None else _prefix(self.params)
                for prepare, run in self.unready:
                    data = prepare(self.params, prefix)  # the failing one fails again
                    if data is not UNSET:
                        run(data, msg, host, parent)
            if more.keys() - self.fields.keys():
                fields_text = host_text(names_text({**self.fields, **more}))
        if fields_text is not None:
            host[FIELDS_HOST_NAME] = fields_text
        if parent is not None:
            _copy(host, "HOST", parent)
