"""A reload whose new configuration fails to start, with the installed
routes and the real events journal: the daemon keeps its old configuration
running and events keep reaching the journal."""
import time

import pytest

from syslog_ng_mod_velto.tests.installed_burst import INSTALLED_ROUTE, fan_out_tree, library_record
from syslog_ng_mod_velto.tests.installed_route import (
    RELOAD_REFUSED,
    InstalledRoute,
    reload_answer,
    short_folder,
)
from tests.harness.syslog_ng_daemon import stats_answered

pytestmark = [pytest.mark.ns, pytest.mark.daemon]

PARSER_OPTIONS = 'options("message_type" "custom" "message_group_key"'
MISSING_FOLDER_SOURCE = """
source s_unrelated { unix-stream("{dir}/no-such-folder/app.sock"); };
log { source(s_unrelated); destination { file("{dir}/unrelated.log"); }; };
"""
# What an administrator may get wrong in a reload: the package's own parser
# refusing its options, or a source of another route that cannot open.
TRIGGERS = {
    "the package's parser refuses its options":
        lambda route: route.replace(PARSER_OPTIONS, PARSER_OPTIONS.replace('"custom"', '""')),
    "a unix-stream source in a missing folder": lambda route: route + MISSING_FOLDER_SOURCE,
}
# Records that select two events: one further event each.
FAN_OUT = 2


@pytest.fixture
def folder():
    yield from short_folder("rld-")


def test_a_failed_reload_keeps_the_old_routes_running(syslog_ng_daemon, folder):
    route = InstalledRoute(fan_out_tree(folder, FAN_OUT), folder)
    daemon = route.start(syslog_ng_daemon)
    daemon.send([library_record("single", "before")])
    expected = {"before-single": 1}
    daemon.wait_for(lambda: route.journal_events() == expected, "the first event", timeout=60)
    for number, (trigger, broken) in enumerate(TRIGGERS.items()):
        text = broken(INSTALLED_ROUTE.read_text())
        assert text != INSTALLED_ROUTE.read_text()
        daemon.write_config(route.config(text))
        answer = reload_answer(route.ctl)
        assert answer.returncode != 0 and RELOAD_REFUSED in answer.stdout + answer.stderr, (
            trigger, answer)
        time.sleep(1)  # where the daemon aborted, it did so at once
        assert daemon.process.poll() is None, f"{trigger}: the daemon ended:\n{daemon.logs()}"
        assert stats_answered(route.ctl), trigger
        # A record and one with a further event, through the old routes.
        rid = f"after{number}"
        daemon.send([library_record("single", rid), library_record("burst", rid)])
        expected.update({f"{rid}-single": 1, f"{rid}-e000": 1, f"{rid}-e001": 1})
        daemon.wait_for(lambda: route.journal_events() == expected,
                        f"{trigger}: the journal to hold {expected}", timeout=60)
