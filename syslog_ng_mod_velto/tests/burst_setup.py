"""The further-events burst shared by its daemon test and its benchmark:
records that each select 20 events, sent over four connections while
another route's Python parser keeps the interpreter busy."""
import threading
from collections import Counter
from pathlib import Path

from syslog_ng_mod_velto.tests.e2e_setup import settings_tree_block
from tests.harness.event_settings_tree import EventSettingsTree

P = "syslog_ng_mod_velto.tests.daemon_plugins."
EVENTS_PER_RECORD = 20
CONNECTIONS = 4
BUSY_LINES = 2000
FETCHER = 'python-fetcher(class("syslog_ng_mod_velto.glue.EnqueuedFetcher") options("channel" "x"'
FORMER_SOURCE = 'python(class("syslog_ng_mod_velto.glue.EnqueuedSource") options("channel" "x"'
# A Python destination, as the events journal is: its acknowledgements come
# from a thread that waits for the interpreter.
PYTHON_DESTINATION = (f'python(class("{P}SlowDestinationGlue") options("path" "{{dir}}/out.log" '
                      '"seconds" "0" "fields" "MSG.velto-burst.rid,MSG.velto-burst.message_id"))')
FILE_DESTINATION = ('file("{dir}/out.log" '
                    'template("${MSG.velto-burst.rid}-${MSG.velto-burst.message_id}\\n"))')


def twenty_events_tree(base: Path) -> EventSettingsTree:
    """One subgroup of 20 events without a filter: the first applies to the
    record itself, 19 become further events, each carrying the record's id."""
    tree = EventSettingsTree(base / "event-settings", base / "velto-syslog.conf")
    tree.add_group("burst", "Burst", "Burst")
    for number in range(EVENTS_PER_RECORD):
        tree.add_event("burst", f"e{number:02d}", {
            "message-type": "burst", "message-group-values": ["A"],
            "message-params": {"message_id": f"e{number:02d}"},
            "extend-message-params": {"rid": {"key": "rid", "enabled": "1"}}})
    return tree


def burst_config(tree: EventSettingsTree, source: str = FETCHER, window: str = "",
                 destination: str = PYTHON_DESTINATION) -> str:
    """`source`, the start of the further events' source declaration up to
    its options, gets `window` (such as " log-iw-size(10)") after them."""
    return f"""@version: 3.38
{settings_tree_block(tree)}
source s_in {{ unix-stream("{{dir}}/in.sock" flags(no-parse) max-connections(8)); }};
source s_busy {{ unix-stream("{{dir}}/busy.sock" flags(no-parse)); }};
source s_enqueued {{ {source}){window}); }};
parser p_pairs {{ kv-parser(); }};
parser p_burst {{ python(class("syslog_ng_mod_velto.glue.BasicParser")
  options("message_type" "burst" "message_group_key" "grp" "channel" "x")); }};
destination d_out {{ {destination}; }};
log {{ source(s_in); parser(p_pairs); parser(p_burst); destination(d_out); flags(flow-control); }};
log {{ source(s_enqueued); destination(d_out); flags(flow-control); }};
log {{ source(s_busy); parser {{ python(class("{P}BusyParserGlue")); }}; }};
"""


BURST_SOCKETS = ["{dir}/in.sock", "{dir}/busy.sock"]


def send_burst(daemon, records_per_connection: int, while_sending=lambda: None) -> Counter:
    """Sends the records over four connections and the busy route's lines
    at the same time, calling `while_sending()` meanwhile; answers the lines
    the output file must hold, once each."""
    bursts = [[f"grp=A rid=c{c}r{n}" for n in range(records_per_connection)]
              for c in range(CONNECTIONS)]
    senders = [threading.Thread(target=daemon.send, args=(lines,)) for lines in bursts]
    senders.append(threading.Thread(target=daemon.send, args=(
        [f"busy{n}" for n in range(BUSY_LINES)], "{dir}/busy.sock")))
    for sender in senders:
        sender.start()
    while_sending()
    for sender in senders:
        sender.join()
    return Counter(f"c{c}r{n}-e{e:02d}" for c in range(CONNECTIONS)
                   for n in range(records_per_connection) for e in range(EVENTS_PER_RECORD))
