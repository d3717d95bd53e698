"""Plug-ins that the daemon tests load into a real syslog-ng by dotted name."""
import json
import logging
import shlex
import threading
import time

from syslogng import LogMessage, Logger

from syslog_ng_mod_velto.common.event_fields import note_written
from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.glue import (
    EnqueuedFetcher,
    destination_glue,
    outlet_glue,
    parser_glue,
    source_glue,
)
from syslog_ng_mod_velto.tests.host_facts import host_facts

HERE = "syslog_ng_mod_velto.tests.daemon_plugins."


class FactsParser:
    def __init__(self, options):
        self.options = options

    def parse(self, msg):
        msg["facts"] = json.dumps(host_facts(LogMessage, Logger))
        return True


class EnqueueTwoParser:
    """Marks the message and enqueues two further ones."""

    FURTHER = (1, 2)

    def __init__(self, options):
        self.options = options

    def parse(self, msg):
        text = msg["MESSAGE"]
        msg["uid"] = text + "-0"
        for number in self.FURTHER:
            further = ModVeltoLogMessage()
            further["uid"] = f"{text}-{number}"
            self.enqueue_message(further.msg)
        return True


class EnqueueOneParser(EnqueueTwoParser):
    """Marks the message and enqueues one further one."""

    FURTHER = (1,)


class SlowDestination:
    """Writes each message's "uid" (or the values of the pairs that the
    comma-separated option "fields" names, joined by "-") to the file named
    by "path", taking "seconds" per message: a Python destination, slow
    when asked, that further events queue for."""

    def __init__(self, options):
        self.path = options["path"]
        self.seconds = float(options["seconds"])
        self.fields = options.get("fields", "uid").split(",")

    def send(self, msg):
        time.sleep(self.seconds)
        with open(self.path, "a") as out:
            out.write("-".join(msg[name].decode() for name in self.fields) + "\n")
        return True


class LatePostingSource:
    """Posts while it runs, then posts "late" messages after the host asked
    it to stop, and writes to the file named by "report" how many it posted
    late and whether a post raised."""

    LATE = 50

    def __init__(self, options, host):
        self.report = options["report"]
        self.host = host
        self.exit = threading.Event()

    def run(self):
        number = 0
        while not self.exit.is_set():
            self.host.post_message(LogMessage(f"early{number}"))
            number += 1
        raised = None
        for late in range(self.LATE):
            try:
                self.host.post_message(LogMessage(f"late{late}"))
            except Exception as error:
                raised = repr(error)
        with open(self.report, "w") as out:
            json.dump({"late": self.LATE, "raised": raised}, out)

    def request_exit(self):
        self.exit.set()


class ParserFactory:
    """Builds parsers by the option "parser", as a factory class does."""

    @staticmethod
    def build(options):
        return {"enqueue-two": EnqueueTwoParser}[options["parser"]](options)


class BusyParser:
    """Keeps the interpreter busy for about a millisecond per message: the
    load of another route's Python parser."""

    def __init__(self, options):
        self.options = options

    def parse(self, msg):
        total = 0
        for number in range(20000):
            total += number
        return True


class EventFieldsParser:
    """Writes the message's name=value pairs (quoted as a shell quotes) as
    fields of the family in the option "family", noting their names in the
    message as the event pipeline does: what the package's parsers make of a
    record."""

    def __init__(self, options):
        self.family = options["family"]

    def parse(self, msg):
        names = []
        for pair in shlex.split(msg["MESSAGE"]):
            name, _, value = pair.partition("=")
            names.append(self.family + name)
            msg[names[-1]] = value
        note_written(msg, names)
        return True


class RaisingParser:
    def __init__(self, options):
        self.options = options

    def parse(self, msg):
        raise RuntimeError("boom from the test parser")


class ErrorRecordParser:
    """Logs one error record through the standard logging facility."""

    def __init__(self, options):
        self.options = options

    def parse(self, msg):
        logging.error("error record from the test parser")
        return True


class ProcessParser:
    """Runs the event pipeline with fixed parameters."""

    def __init__(self, options):
        self.params = ModVeltoCommon.get_message_params({
            "message-type": "glue",
            "message-syslog-facility": 16,
            "message-syslog-priority": 6,
            "message-params": {"message_id": "glue_event", "count": 5, "flag": True,
                               "none": None},
            "extend-message-params": {"hexed": {"key": "HEX", "need-decode": "1"}},
            "get-account-type-from-name": {"key": "NAME"},
        })

    def parse(self, msg):
        msg["HEX"] = "610062"
        msg["NAME"] = "nobody"
        msg.process(self.params)
        return True


class UndecodableTextParser:
    """Writes texts with lone surrogates, which decoding undecodable bytes
    with surrogateescape makes: as a value, as a name, and through the event
    pipeline (parameters of event settings, where JSON may hold them)."""

    def __init__(self, options):
        self.params = ModVeltoCommon.get_message_params({
            "message-type": "glue", "message-syslog-facility": 16, "message-syslog-priority": 6,
            "message-params": {"escaped": "n\udcff", "lone": "o\ud800"}})

    def parse(self, msg):
        msg["path"] = "/dev/\udcff\udcfe"
        msg["name\udcff"] = "named"
        msg["echo"] = msg["name\udcff"]
        msg.process(self.params)
        return True


class RecordingDestination:
    """Appends the options it was built with and each message to a file."""

    def __init__(self, options):
        self.path = options["path"]
        self.options = options

    def send(self, msg):
        with open(self.path, "a") as out:
            out.write(json.dumps({"options": self.options,
                                  "message": msg["MESSAGE"].decode()}) + "\n")
        return True


_probe_state = threading.local()


def _state_calls() -> str:
    """The calling thread and how many calls its interpreter thread state
    has seen (a thread-local lives in that state)."""
    _probe_state.calls = getattr(_probe_state, "calls", 0) + 1
    return f"{threading.get_native_id()} {_probe_state.calls}"


class ThreadStateProbe:
    """Tells each call's thread and how many calls that thread's state saw:
    as a parser and as an outlet's destination in the message's pair
    "calls", as a destination in the file of its option "path"."""

    def __init__(self, options):
        self.path = options.get("path")

    def parse(self, msg):
        msg["calls"] = _state_calls()
        return True

    def prepare(self, msg):
        msg["calls"] = _state_calls()
        return None

    def send(self, msg):
        with open(self.path, "a") as out:
            out.write(_state_calls() + "\n")
        return True


class OneShotSource:
    """Posts one message holding its option "text", then waits for the exit."""

    def __init__(self, options, host):
        self.options = options
        self.host = host
        self.exit = threading.Event()

    def run(self):
        msg = LogMessage()
        msg["MESSAGE"] = json.dumps({"options": self.options})
        self.host.post_message(msg)
        self.exit.wait()

    def request_exit(self):
        self.exit.set()


class SyscallTableParser:
    """Writes into "syscall_number" the number that the system-call table
    gives the call "execve" ("none" when the table lacks it); the table is
    read when the parser is built, as the daemon starts."""

    def __init__(self, options):
        from syslog_ng_mod_velto.config.mod_velto_audit_convertor import ModVeltoAuditConvertor
        self.number = ModVeltoAuditConvertor().convert_syscall("execve") or "none"

    def parse(self, msg):
        msg["syscall_number"] = self.number
        return True


class NoopParser:
    """A host parser class of its own (no glue) that only answers True."""

    def init(self, options):
        return True

    def parse(self, msg):
        return True


class CountingFetcher(EnqueuedFetcher):
    """The channel's fetcher, writing into "{dir}/fetches" how many fetches
    of its thread each fetch found counted in that thread's own state."""

    def init(self, options):
        self._counted = threading.local()
        self._report_path = options["report"]
        return super().init(options)

    def fetch(self):
        answer = super().fetch()
        if answer[1] is not None:
            seen = getattr(self._counted, "fetches", 0)
            self._counted.fetches = seen + 1
            with open(self._report_path, "a") as report:
                report.write(f"{seen}\n")
        return answer


FactsParserGlue = parser_glue(HERE + "FactsParser")
EnqueueTwoParserGlue = parser_glue(HERE + "EnqueueTwoParser")
EnqueueOneParserGlue = parser_glue(HERE + "EnqueueOneParser")
SlowDestinationGlue = destination_glue(HERE + "SlowDestination")
LatePostingSourceGlue = source_glue(HERE + "LatePostingSource")
FactoryParserGlue = parser_glue(HERE + "ParserFactory.build")
RaisingParserGlue = parser_glue(HERE + "RaisingParser")
BusyParserGlue = parser_glue(HERE + "BusyParser")
EventFieldsParserGlue = parser_glue(HERE + "EventFieldsParser")
ErrorRecordParserGlue = parser_glue(HERE + "ErrorRecordParser")
ProcessParserGlue = parser_glue(HERE + "ProcessParser")
UndecodableTextParserGlue = parser_glue(HERE + "UndecodableTextParser")
RecordingDestinationGlue = destination_glue(HERE + "RecordingDestination")
OneShotSourceGlue = source_glue(HERE + "OneShotSource")
SyscallTableParserGlue = parser_glue(HERE + "SyscallTableParser")
ThreadStateParserGlue = parser_glue(HERE + "ThreadStateProbe")
ThreadStateOutletGlue = outlet_glue(HERE + "ThreadStateProbe")
ThreadStateDestinationGlue = destination_glue(HERE + "ThreadStateProbe")


QUOTA_RECORDER = None


def serve_quotas(mtab_path, records):
    """Points quota access at a fixture mount table and a recording system
    call serving `records` ((device, type) -> id -> fields), for the daemon."""
    global QUOTA_RECORDER
    from syslog_ng_mod_velto.tests.quota_helpers import RecordingQuotactl
    from syslog_ng_mod_velto.utils import diskquota

    diskquota.Quota.mtab_path = mtab_path
    QUOTA_RECORDER = RecordingQuotactl(records)
    diskquota._quotactl = QUOTA_RECORDER.function


class AuditPairsParser:
    """Keeps the message's ".auditd." pairs, as JSON, in "audit_pairs" (a
    test daemon of one connection: the daemon walks all names unguarded)."""

    def parse(self, msg):
        names = (name.decode() for name in msg.keys())
        msg["audit_pairs"] = json.dumps({name: msg[name].decode("utf-8", "surrogateescape")
                                         for name in names if name.startswith(".auditd.")})
        return True
