"""The installed routes (`data/mod-velto.conf`) with a file in place of the
events journal on both paths (the journal runs its follow-up programs per
line and so writes only a few events a second); records of the events
library that each select many events, sent over several connections.
Shared by the daemon tests and the benchmark."""
import socket
import threading
import time
from collections import Counter
from pathlib import Path

from syslog_ng_mod_velto.tests.e2e_setup import settings_tree_block
from tests.harness.event_settings_tree import EventSettingsTree

INSTALLED_ROUTE = Path(__file__).resolve().parents[1] / "data" / "mod-velto.conf"
JOURNAL = "parser(p_velto_journal);"
JOURNAL_FILE = ('destination d_velto_journal_file { file("{dir}/out.log" '
                'template("${MSG.velto-custom.rid}-${MSG.velto-custom.message_id}\\n") '
                'log-fifo-size(100000)); };')
ECHO_DIR = "/run/velto-event-diagnostics"
CONNECTIONS = 4
STREAM_SOCKET = "{dir}/log.sock"
DGRAM_SOCKET = "{dir}/dev-log"
# The longest one datagram may wait for the daemon to read.
SEND_SECONDS = 120.0


def installed_route() -> str:
    """The installed routes writing the journal's events into {dir}/out.log,
    one line "<record id>-<event id>" each, and the echo pipes under {dir}."""
    route = INSTALLED_ROUTE.read_text()
    assert route.count(JOURNAL) == 2, "the installed journal changed"
    route = route.replace(JOURNAL, "destination(d_velto_journal_file);")
    return JOURNAL_FILE + "\n" + route.replace(ECHO_DIR, "{dir}/echo")


def fan_out_tree(base: Path, events: int, copied: tuple = ()) -> EventSettingsTree:
    """Custom events "e000".. that all apply to a record of type "burst":
    the first dresses the record, the others become further events; each
    carries the record's id and the record's pairs named in `copied`."""
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("custom-events", "Custom")
    fields = {name: {"key": f".veltoevents.{name}", "enabled": "1"} for name in ("rid", *copied)}
    for number in range(events):
        tree.add_event("custom-events", f"e{number:03d}", {
            "message-type": "custom", "message-group-values": ["burst"],
            "message-params": {"message_id": f"e{number:03d}"}, "extend-message-params": fields})
    tree.add_event("custom-events", "single", {
        "message-type": "custom", "message-group-values": ["single"],
        "message-params": {"message_id": "single"}, "extend-message-params": fields})
    return tree


def installed_config(tree: EventSettingsTree, extra: str = "") -> str:
    """A daemon whose s_src (the system's log sources) is a stream socket
    and a datagram socket like /dev/log."""
    return f"""@version: 3.38
{settings_tree_block(tree)}
source s_src {{ unix-stream("{STREAM_SOCKET}" max-connections(16)); unix-dgram("{DGRAM_SOCKET}"); }};
{extra}
{installed_route()}"""


def library_record(kind: str, rid: str, extra: str = "") -> str:
    return f'<13>Dec 13 08:00:00 veltoevents: type="{kind}" rid="{rid}"{extra}'


def records(connection: int, count: int, kind: str = "burst", extra: str = "") -> list:
    return [library_record(kind, f"c{connection}r{n}", extra) for n in range(count)]


def expected_lines(count: int, events: int, kind: str = "burst") -> Counter:
    ids = [f"e{e:03d}" for e in range(events)] if kind == "burst" else ["single"]
    return Counter(f"c{c}r{n}-{e}" for c in range(CONNECTIONS) for n in range(count) for e in ids)


def send_over_connections(daemon, count: int, kind: str = "burst", while_sending=lambda: None,
                          extra: str = ""):
    """Sends `count` records on each of the connections at once."""
    senders = [threading.Thread(target=daemon.send, args=(records(c, count, kind, extra),))
               for c in range(CONNECTIONS)]
    for sender in senders:
        sender.start()
    while_sending()
    for sender in senders:
        sender.join()


def send_datagrams(path: Path, lines) -> float:
    """Sends each line as one datagram, as a program logging to /dev/log
    does; answers the longest time one send() took."""
    longest = 0.0
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as conn:
        # A daemon that stops reading fails the test instead of hanging it.
        conn.settimeout(SEND_SECONDS)
        for line in lines:
            start = time.monotonic()
            conn.sendto(line.encode(), str(path))
            longest = max(longest, time.monotonic() - start)
    return longest
