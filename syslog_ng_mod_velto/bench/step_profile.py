"""Time per message spent in each step of BasicParser, in or out of the daemon.

`install()` wraps the steps with timers that add up nanoseconds per step;
`ProfiledBasicParser` is a host parser class that does so inside the daemon
and writes the sums to the file named by its option "profile" at `deinit`.
The timers themselves cost a fraction of a microsecond per wrapped call.
"""
import functools
import json
import threading
import time
from typing import Dict

from syslog_ng_mod_velto import glue
from syslog_ng_mod_velto.common import event_plan
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers import mod_velto_audit_parser
from syslog_ng_mod_velto.parsers.mod_velto_audit_parser import ModVeltoAuditParser
from syslog_ng_mod_velto.parsers.mod_velto_basic_parser import ModVeltoBasicParser

GLUE = "glue and wrapper"
OTHER = "other pipeline steps"
MATCHING = "event matching"
PROCESS = "process"
# Step label -> (class, attribute names) of the timed methods.
METHODS = {
    MATCHING: (ModVeltoBasicParser, ("_find_plans",)),
    PROCESS: (ModVeltoLogMessage, ("process_plan",)),
    GLUE: (glue.BasicParser, ("parse",)),
}
# Step label -> names of the timed pipeline steps (event_plan.STEPS).
PIPELINE_STEPS = {
    "process name": ("process_names",),
    "user and group names": ("username", "group_name", "account_type"),
    "stamps": ("stamps",),
}
STEP_LABELS = (*METHODS, *PIPELINE_STEPS)
ORDER = (GLUE, MATCHING, "process name", "user and group names", "stamps", OTHER)
# The audit parser's own work before the record is classified, step label ->
# (owner, attribute names): its module's functions, its private methods.
AUDIT_PARSE = "audit parser, whole"
CLASSIFYING = "classifying (the basic parser)"
AUDIT_STEPS = {
    "header": (mod_velto_audit_parser, ("record_header",)),
    "time stamps": (ModVeltoAuditParser, ("_ModVeltoAuditParser__parse_timestamp",)),
    "arguments": (ModVeltoAuditParser, ("_ModVeltoAuditParser__parse_args",)),
    "names": (ModVeltoAuditParser, ("_ModVeltoAuditParser__handle_account_ops",)),
}
AUDIT_WHOLE = {AUDIT_PARSE: (ModVeltoAuditParser, ("parse",)),
               CLASSIFYING: (ModVeltoBasicParser, ("_classify",))}

_totals: Dict[str, int] = {label: 0 for label in (*STEP_LABELS, *AUDIT_STEPS, *AUDIT_WHOLE)}
_lock = threading.Lock()
_installed = False
_audit_installed = False


def _timed(label: str, method):
    @functools.wraps(method)
    def timed(*args, **kwargs):
        start = time.perf_counter_ns()
        try:
            return method(*args, **kwargs)
        finally:
            elapsed = time.perf_counter_ns() - start
            _totals[label] += elapsed  # one parser thread in the benchmark
    return timed


def install() -> None:
    global _installed
    with _lock:
        if _installed:
            return
        for label, (owner, names) in METHODS.items():
            for name in names:
                setattr(owner, name, _timed(label, getattr(owner, name)))
        # Plans made from now on run the timed steps.
        for label, names in PIPELINE_STEPS.items():
            for position, (name, prepare, run) in enumerate(event_plan.STEPS):
                if name in names:
                    event_plan.STEPS[position] = (name, prepare, _timed(label, run))
        _installed = True


def _timed_attribute(label: str, owner, name: str) -> None:
    """Times `owner`'s attribute `name`, a function or a class method."""
    found = owner.__dict__[name] if isinstance(owner, type) else getattr(owner, name)
    if isinstance(found, classmethod):
        setattr(owner, name, classmethod(_timed(label, found.__func__)))
    else:
        setattr(owner, name, _timed(label, found))


def install_audit() -> None:
    """Timers on the audit parser's own steps and on its whole parse."""
    global _audit_installed
    with _lock:
        if _audit_installed:
            return
        for label, (owner, names) in {**AUDIT_STEPS, **AUDIT_WHOLE}.items():
            for name in names:
                _timed_attribute(label, owner, name)
        _audit_installed = True


def audit_per_record(records: int) -> Dict[str, float]:
    """Microseconds per record of each of the audit parser's own steps, the
    rest of its own work (the record's text: MESSAGE read, its own text
    found), all of its own work and the classification that follows it."""
    micro = {label: _totals[label] / 1000 / records for label in (*AUDIT_STEPS, *AUDIT_WHOLE)}
    own = micro[AUDIT_PARSE] - micro[CLASSIFYING]
    profile = {label: micro[label] for label in AUDIT_STEPS}
    profile["record text and the rest"] = own - sum(profile.values())
    profile["own work, whole"] = own
    profile[CLASSIFYING] = micro[CLASSIFYING]
    return profile


def reset() -> None:
    for label in _totals:
        _totals[label] = 0


def per_message(messages: int) -> Dict[str, float]:
    """Microseconds per message of each step; the glue's share is what its
    parse took beyond matching and the pipeline, "other" the pipeline's
    steps not timed on their own."""
    micro = {label: total / 1000 / messages for label, total in _totals.items()}
    timed_inside = sum(micro[label] for label in PIPELINE_STEPS)
    profile = {label: micro[label] for label in ORDER if label in micro and label != GLUE}
    profile[OTHER] = micro[PROCESS] - timed_inside
    profile[GLUE] = micro[GLUE] - micro[MATCHING] - micro[PROCESS]
    profile["total"] = micro[GLUE]
    return {label: profile[label] for label in (*ORDER, "total")}


def format_profile(profile: Dict[str, float]) -> str:
    return "\n".join(f"  {label:<22} {value:7.1f} us" for label, value in profile.items())


class ProfiledBasicParser:
    """BasicParser with its steps timed; writes the sums at deinit."""

    def init(self, options) -> bool:
        options = dict(options)
        self.path = options.pop("profile")
        install()
        self.messages = 0
        self.parser = glue.BasicParser()
        return self.parser.init(options)

    def parse(self, msg) -> bool:
        self.messages += 1
        return self.parser.parse(msg)

    def deinit(self) -> None:
        if self.messages:
            with open(self.path, "w") as out:
                json.dump(per_message(self.messages), out)
        self.parser.deinit()


class ProfiledAuditParser:
    """VeltoParser with the audit parser's own steps timed; writes the sums
    at deinit."""

    def init(self, options) -> bool:
        options = dict(options)
        self.path = options.pop("profile")
        install_audit()
        self.records = 0
        self.parser = glue.VeltoParser()
        return self.parser.init(options)

    def parse(self, msg) -> bool:
        self.records += 1
        return self.parser.parse(msg)

    def deinit(self) -> None:
        if self.records:
            with open(self.path, "w") as out:
                json.dump(audit_per_record(self.records), out)
        self.parser.deinit()
