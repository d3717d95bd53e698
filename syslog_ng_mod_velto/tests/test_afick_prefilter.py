"""The file-integrity pre-parser, fed a whole report line by line."""
import pytest

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.parsers.afick.afick_prefilter import AfickPrefilter
from syslog_ng_mod_velto.tests.parser_helpers import velto_keys

STAMPS = ("afick.unixtime", "afick.time", "afick.reaction_type", "afick.__parsing_status")
OBJECT = "afick.integrity_object."

# (report line, keys it gets besides the stamps, answer)
REPORT = [
    ("# Afick (3.7.0) compare at 2026/12/12 10:00:00 with options (/etc/afick.conf)",
     {"afick.version": "3.7.0", "afick.action": "compare"}, True),
    ("# /etc/passwd md5", {}, False),
    ("# /etc/passwd sha256", {}, False),
    ("# detailed changes follow", {"afick.__detailed_changes_begin": "true"}, True),
    ("changed file : /etc/passwd",
     {OBJECT + "event": "changed", OBJECT + "type": "file", OBJECT + "path": "/etc/passwd",
      OBJECT + "control": "sha256"}, True),
    ("new directory : /etc/never-declared",
     {OBJECT + "event": "new", OBJECT + "type": "directory",
      OBJECT + "path": "/etc/never-declared", OBJECT + "control": "?"}, True),
    ("  md5   : 0a1b   2c3d   \t",
     {OBJECT + "hash.method": "MD5", OBJECT + "hash.reference": "0a1b",
      OBJECT + "hash.actual": "2c3d"}, True),
    ("# Hash database updated successfully : 1234 files scanned, 2 changed",
     {"afick.summary": "# Hash database updated successfully : 1234 files scanned, 2 changed",
      "afick.hash_database.state": "updated", "afick.changed": "2"}, True),
    ("# Hash database : 1234 files scanned, 0 changed",
     {"afick.summary": "# Hash database : 1234 files scanned, 0 changed", "afick.changed": "0"},
     True),
    ("# Hash database created successfully : 1234 files entered",
     {"afick.summary": "# Hash database created successfully : 1234 files entered",
      "afick.hash_database.state": "created"}, True),
    ("# sha1 hash of /var/lib/afick/afick.pl => 99aa", {"afick.hash.method": "sha1"}, True),
    ("# Detailed changes", {}, False),
    ("nothing a report holds", {}, False),
    ("# user time : 1.00; system time : 0.20; real time : 2", {}, True),
]


def test_a_report_line_by_line():
    prefilter = AfickPrefilter()
    for number, (line, written, answer) in enumerate(REPORT):
        msg = ModVeltoLogMessage.from_dict({"MESSAGE": line})
        assert prefilter.parse(msg) is answer, line
        found = velto_keys(msg, "afick.")
        stamps = {k: found.pop(k) for k in STAMPS}
        assert found == written, line
        last = number == len(REPORT) - 1
        assert stamps == {"afick.unixtime": msg["UNIXTIME"], "afick.time": msg["ISODATE"],
                          "afick.reaction_type": "registration",
                          "afick.__parsing_status": "done" if last else "progress"}, line
    controls = prefilter._AfickPrefilter__integrity_object_controls
    assert prefilter.deinit() is None and controls == {"/etc/passwd": "sha256"}


def test_the_path_of_a_control_line_runs_to_its_last_blank():
    prefilter = AfickPrefilter()
    prefilter.parse(ModVeltoLogMessage.from_dict({"MESSAGE": "# /srv/my file = all"}))
    msg = ModVeltoLogMessage.from_dict({"MESSAGE": "deleted link : /srv/my file ="})
    assert prefilter.parse(msg) is True
    assert msg[OBJECT + "control"] == "all"
    assert prefilter._AfickPrefilter__integrity_object_controls == {"/srv/my file =": "all"}


def test_the_prefilter_takes_no_options():
    with pytest.raises(TypeError):
        AfickPrefilter(1)
