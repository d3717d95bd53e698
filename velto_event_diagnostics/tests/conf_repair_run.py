"""Child process of the configuration-repair tests: runs
`SyslogNgConfRepair().validate_and_fix()` in the mount namespace the test
built over /etc/syslog-ng and the package folder, and prints, per call, the
result, the records, the records the repair keeps until the restarted daemon
runs it ("pending", null when it changed nothing) and the time taken as one
JSON line after "RESULT ".

Argument: a JSON object with "calls" (default 1) and optionally
"syslog_ng_bin" (a stand-in for the daemon's syntax check), "timeout" and
"made_once_recorded" (a path that another writer makes, empty, once the
repair has first been recorded: the instant before the repair makes a
missing fragment to ask the daemon whether it reads it), and
"interrupted_at": [path, "before" or "after"] (the process gets SIGINT as
the repair puts that file in place, and the rename waits, before or after
it, until the call is being cancelled, as a worker thread goes on while the
signal is handled; that call judges nothing, and its record stays for the
next call)."""
from __future__ import annotations

import asyncio
import json
import os
import signal
import sys
import time

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.syslog_ng.conf_repair import PendingRepair, SyslogNgConfRepair
from velto_event_diagnostics.tests.log_records import LogRecords
from velto_event_diagnostics.utils import whole_file


def made_by_another_writer_once_recorded(path: str) -> None:
    record = PendingRepair.record

    def recorded_then_made(self, *args, **kwargs):
        record(self, *args, **kwargs)
        if not made:
            made.append(path)
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))

    made: list[str] = []
    PendingRepair.record = recorded_then_made


def interrupted_at(path: str, when: str, tasks: list) -> None:
    """SIGINT as the file `path` is first put in place (see the module's
    text); `tasks` ends with the task of the call that runs."""
    replace_with = whole_file.replace_with

    def interrupt() -> None:
        os.kill(os.getpid(), signal.SIGINT)
        # The handler runs once the loop wakes: another task's work, say.
        tasks[-1].get_loop().call_soon_threadsafe(lambda: None)
        deadline = time.monotonic() + 60
        while (not tasks[-1].cancelling() and not tasks[-1].done()
               and time.monotonic() < deadline):
            time.sleep(0.001)

    def replaced(target, staged) -> None:
        first = os.fspath(target) == path and not done
        if first:
            done.append(target)
        if first and when == "before":
            interrupt()
        replace_with(target, staged)
        if first and when == "after":
            interrupt()

    done: list = []
    whole_file.replace_with = replaced


async def as_task(tasks: list, repair: SyslogNgConfRepair) -> tuple[bool, bool]:
    tasks.append(asyncio.current_task())
    return await repair.validate_and_fix()


def main() -> None:
    # The interrupt stands for a terminal's: a runner started in the
    # background passes SIGINT on ignored, and Python then never raises it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    options = json.loads(sys.argv[1])
    if "syslog_ng_bin" in options:
        SyslogNgConfRepair._SyslogNgConfRepair__syslog_ng_bin = options["syslog_ng_bin"]
    if "timeout" in options:
        SyslogNgConfRepair.SYNTAX_CHECK_TIMEOUT = options["timeout"]
    if "made_once_recorded" in options:
        made_by_another_writer_once_recorded(options["made_once_recorded"])
    tasks: list[asyncio.Task] = []
    if "interrupted_at" in options:
        interrupted_at(*options["interrupted_at"], tasks)
    records = LogRecords().install(setattr, logger)
    calls = []
    for _ in range(options.get("calls", 1)):
        records.clear()
        start = time.monotonic()
        repair = SyslogNgConfRepair()
        try:
            result = list(asyncio.run(as_task(tasks, repair)))
        except KeyboardInterrupt:
            result = None  # its record stays for the next call
        pending = repair.take_pending()
        if result is not None:
            # The restarted daemon's verdict is not judged here: the next
            # call starts as after one.
            PendingRepair.settle()
        calls.append({"result": result, "records": [list(r) for r in records],
                      "pending": None if pending is None else pending.successes,
                      "seconds": time.monotonic() - start})
    print("RESULT " + json.dumps(calls))


if __name__ == "__main__":
    main()
