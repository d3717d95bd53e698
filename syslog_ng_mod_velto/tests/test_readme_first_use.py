"""The README's first use, file by file as it stands there, in the real
daemon over the installed paths (inside the namespace runner): the record
becomes the README's journal line, in both formats of the audit daemon."""
import json
import shutil
import tempfile
from pathlib import Path

import pytest

from syslog_ng_mod_velto.tests.child_process import RECORD_CMD
from tests.harness import nsrun_argv

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

PACKAGE_DIR = Path(__file__).resolve().parents[1]
README = PACKAGE_DIR / "README.md"
SHIPPED_SETTINGS = PACKAGE_DIR / "data" / "event-settings"
SETTINGS_DIR = "/usr/share/syslog-ng-mod-velto/event-settings"
EVENT_FILE = "authorization/user-login"
JOURNAL_DIR = "/torvik/log/velto"
SOCKET_DIR = "/run/velto-example"
# The header values that are the machine's, not the README's.
MACHINE_HEADERS = ("HOST", "ISODATE")
# The audit daemon's ENRICHED format: the record, 0x1d, the names it resolved.
ENRICHMENT = '\x1dUID="root" AUID="root" ID="root"'


def readme_block(name: str) -> str:
    """The fenced block after the marker `<!-- first-use:NAME -->`."""
    text = README.read_text(encoding="utf-8")
    after = text.split(f"<!-- first-use:{name} -->", 1)[1]
    return after.split("```", 2)[1].split("\n", 1)[1]


def test_readme_names_the_paths_the_test_uses():
    text = README.read_text(encoding="utf-8")
    for path in (f"{SETTINGS_DIR}/{EVENT_FILE}", f"{JOURNAL_DIR}/events",
                 f"{SOCKET_DIR}/audit.sock"):
        assert path in text, path


@pytest.fixture
def folder():
    path = Path(tempfile.mkdtemp(prefix="first-", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


def test_the_readme_first_use_writes_its_journal_line(syslog_ng_daemon, folder):
    settings = folder / "event-settings"
    shutil.copytree(SHIPPED_SETTINGS, settings)
    (settings / EVENT_FILE).write_text(readme_block("event-file"), encoding="utf-8")
    (folder / "journal").mkdir()
    (folder / "run").mkdir()
    (folder / "velto-audit-example.conf").write_text(readme_block("configuration"))
    calls = folder / "calls.log"
    calls.touch()
    prefix = nsrun_argv([], bind=[(settings, SETTINGS_DIR), (folder / "journal", JOURNAL_DIR),
                                  (folder / "run", SOCKET_DIR),
                                  (RECORD_CMD, "/usr/bin/velto-protect-event-log"),
                                  (RECORD_CMD, "/usr/sbin/syslog-ng-ctl")])
    # The system's syslog-ng.conf includes the fragment; here it is all there is.
    config = f'@version: 3.38\n@include "{folder / "velto-audit-example.conf"}"\n'
    daemon = syslog_ng_daemon(config, sockets=[folder / "run" / "audit.sock"],
                              command_prefix=prefix, checkout_on_path=True,
                              env={"RECORD_LOG": str(calls)})
    record = readme_block("record").rstrip("\n")
    daemon.send([record, record + ENRICHMENT], folder / "run" / "audit.sock")
    lines = daemon.wait_for_lines(folder / "journal" / "events", 2, settle=0.3)
    assert len(lines) == 2, lines
    for number, line in enumerate(lines):
        written = json.loads(line)
        expected = json.loads(readme_block("journal-line"))
        for name in MACHINE_HEADERS:
            assert written[name]
            expected[name] = written[name]
        # The daemon's count of its events.
        fields = expected["MSG"]["velto-audit"]
        fields["unique_id"] = fields["unique_id"].replace(":0", f":{number}")
        assert list(written.items()) == list(expected.items())
    assert "error" not in daemon.internal_log().lower()
