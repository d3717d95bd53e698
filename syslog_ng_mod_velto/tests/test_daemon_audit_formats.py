"""Audit records in both formats of the audit daemon, RAW and ENRICHED (the
record's own text, the byte 0x1d, then the names it resolved; the byte
alone where it resolved none), through the real daemon and the VeltoParser
glue, read against the audit tools' own reading: `ausearch -i` of the same
records in a fixture log."""
import re
import shutil
import subprocess
from datetime import datetime, timezone

import pytest

from syslog_ng_mod_velto.tests.test_daemon_parsers_end_to_end import config, write_tree

pytestmark = pytest.mark.daemon

ENRICHMENT = "\x1d"
# Each record once as the kernel writes it; its serial comes from the test.
RECORDS = [
    # Hex: an argument with a blank, a quote or a byte outside printable ASCII.
    ('type=EXECVE msg=audit(1700000000.123:{}): argc=3 a0="echo" a1="x" '
     'a2=68656C6C6F20776F726C64', ""),
    ('type=EXECVE msg=audit(1700000001.123:{}): argc=3 a0="sh" a1="-c" a2=6C73202D6C', ""),
    ('node=web1 type=EXECVE msg=audit(1700000002.123:{}): argc=4 a0="printf" a1="%s" '
     "a2=2261222027 a3=\"z\"", ""),
    # Split by the kernel into pieces, quoted and in hex.
    ('type=EXECVE msg=audit(1700000003.123:{}): argc=2 a0="sh" a1_len=8 a1[0]="AAAA" '
     "a1[1]=42424242", ""),
    ('type=EXECVE msg=audit(1700000004.123:{}): argc=2 a0="cat" a1="/etc/passwd"', ""),
    # An account record, whose enrichment follows its last field.
    ("type=ADD_USER msg=audit(1700000005.456:{}): pid=1 uid=0 auid=0 ses=1 msg='op=adding "
     'user id=0 exe="/usr/sbin/useradd" hostname=? addr=? terminal=pts/0 res=success\'',
     'UID="root" AUID="root" ID="root"'),
]
# ausearch holds an event back until a later one shows it complete.
LAST = "type=EOE msg=audit(1800000000.000:9999):"


def fixture_records() -> list:
    """(serial, format, record): each record in both formats, serials apart."""
    found = []
    for number, (record, enrichment) in enumerate(RECORDS):
        found.append((100 + number, "RAW", record.format(100 + number)))
        found.append((200 + number, "ENRICHED",
                      record.format(200 + number) + ENRICHMENT + enrichment))
    return found


def ausearch_reading(log) -> dict:
    """serial -> (seconds, arguments after the program's name joined by
    blanks, the account the record's id names), as `ausearch -i` reads
    the records of the fixture log."""
    text = subprocess.run(["ausearch", "-i", "-if", str(log)], capture_output=True, text=True,
                          env={"TZ": "UTC", "PATH": "/usr/sbin:/usr/bin"}, check=True,
                          timeout=60).stdout
    read = {}
    for line in text.splitlines():
        header = re.search(r"msg=audit\((\d\d/\d\d/\d\d \d\d:\d\d:\d\d)\.\d+:(\d+)\) : ", line)
        if header is None:
            continue
        seconds = int(datetime.strptime(header.group(1), "%m/%d/%y %H:%M:%S")
                      .replace(tzinfo=timezone.utc).timestamp())
        body = line[header.end():]
        arguments = []
        argc = re.match(r"argc=(\d+) ", body)
        for index in range(1, int(argc.group(1)) if argc else 0):
            # Each argument up to the next one's name; a split one from its pieces.
            start = re.search(rf" a{index}(?:\[0\])?=", body)
            ends = re.search(rf" a{index + 1}(?:_len=|=|\[0\]=)| $", body[start.end():])
            value = body[start.end():start.end() + ends.start()]
            arguments.append(re.sub(rf" a{index}\[\d+\]=", "", value))
        account = re.search(r" id=(\S+) ", body)
        read[int(header.group(2))] = (str(seconds), " ".join(arguments),
                                      account.group(1) if account else "")
    return read


@pytest.mark.skipif(shutil.which("ausearch") is None, reason="the audit tools are not installed")
def test_both_formats_read_as_ausearch_reads_them(syslog_ng_daemon, tmp_path):
    records = fixture_records()
    log = tmp_path / "audit.log"
    log.write_text("".join(f"{record}\n" for _, _, record in records) + LAST + "\n")
    expected = ausearch_reading(log)
    daemon = syslog_ng_daemon(config(write_tree(tmp_path)), sockets=["{dir}/audit.sock"])
    daemon.send([record for _, _, record in records], "{dir}/audit.sock")
    lines = daemon.wait_for_lines("{dir}/audit.log", len(records), settle=0.3)
    assert len(lines) == len(records)
    for (serial, form, record), line in zip(records, lines):
        _, unixtime, _, cmdargs, _, user, cut = line.split("|")
        assert (unixtime, cmdargs, user, cut) == (*expected[serial], ""), (form, record, line)
