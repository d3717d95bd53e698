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

_totals: Dict[str, int] = {label: 0 for label in STEP_LABELS}
_lock = threading.Lock()
_installed = False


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
