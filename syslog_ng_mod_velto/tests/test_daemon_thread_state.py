"""The daemon's threads keep their interpreter thread state between calls
of the package's parsers and destinations: a state made and freed for
each call maps and unmaps its frame stack every time, which cost more
than the event itself."""
from collections import Counter

import pytest

pytestmark = pytest.mark.daemon

P = "syslog_ng_mod_velto.tests.daemon_plugins."
CALLS = 40
# Glue kind -> the statement that calls the probe, and the file where its
# calls end up ("<thread> <calls its state saw>" a line).
KINDS = {
    "parser": (f'parser {{ python(class("{P}ThreadStateParserGlue")); }};', "parser.log"),
    "outlet": (f'parser {{ python(class("{P}ThreadStateOutletGlue") options("outlet" "state")); }};',
               "outlet.log"),
    "destination": (f'destination {{ python(class("{P}ThreadStateDestinationGlue") '
                    f'options("path" "{{dir}}/destination.log")); }};', "destination.log"),
}


def config() -> str:
    paths = []
    for kind, (statement, out) in KINDS.items():
        paths.append(f'source s_{kind} {{ unix-stream("{{dir}}/{kind}.sock" flags(no-parse)); }};')
        written = "" if kind == "destination" else (
            f'destination {{ file("{{dir}}/{out}" template("${{calls}}\\n")); }};')
        paths.append(f"log {{ source(s_{kind}); {statement} {written} }};")
    return "@version: 3.38\n" + "\n".join(paths) + "\n"


def test_each_daemon_thread_keeps_one_state_for_every_call(syslog_ng_daemon):
    daemon = syslog_ng_daemon(config(), sockets=[f"{{dir}}/{kind}.sock" for kind in KINDS])
    for kind, (_, out) in KINDS.items():
        daemon.send([f"{kind} {n}" for n in range(CALLS)], f"{{dir}}/{kind}.sock")
        calls = [line.split() for line in daemon.wait_for_lines(f"{{dir}}/{out}", CALLS)]
        fresh = Counter(thread for thread, seen in calls if seen == "1")
        # A state for each call would see one call each; a thread that
        # ended and whose id came again may start one more.
        assert sum(fresh.values()) <= len({thread for thread, _ in calls}) + 2, (kind, calls)
