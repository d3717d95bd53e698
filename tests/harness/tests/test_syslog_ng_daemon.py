"""SyslogNgDaemon's keywords for installed plug-ins and readiness by answer."""
import pytest

from tests.harness import REPO_ROOT
from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: F401 (fixture)
from tests.harness.syslog_ng_daemon import SyslogNgDaemon, stats_answered

CONFIG = """@version: 3.38
python {
import sys
open("{dir}/checkout", "w").write(str("CHECKOUT" in sys.path))
};
source s_in { unix-stream("{dir}/in.sock" flags(no-parse)); };
destination d_out { file("{dir}/out.log" template("$MSG\\n")); };
log { source(s_in); destination(d_out); };
""".replace("CHECKOUT", str(REPO_ROOT))


def test_checkout_left_off_the_path_and_ready_once_it_answers(syslog_ng_daemon):
    daemon = syslog_ng_daemon(CONFIG, sockets=["{dir}/in.sock"], checkout_on_path=False,
                              ready_by_stats=True)
    assert stats_answered(daemon.ctl)
    assert (daemon.dir / "checkout").read_text() == "False"
    daemon.send(["ready"])
    assert daemon.wait_for_lines("{dir}/out.log", 1) == ["ready"]


def test_defaults_keep_the_checkout_on_the_path(syslog_ng_daemon):
    daemon = syslog_ng_daemon(CONFIG, sockets=["{dir}/in.sock"])
    assert (daemon.dir / "checkout").read_text() == "True"
    assert stats_answered(daemon.ctl)


def test_a_line_still_being_written_is_not_yet_a_line(tmp_path):
    daemon = SyslogNgDaemon(tmp_path, "@version: 3.38\n")
    (tmp_path / "out.log").write_text('{"a": 1}\n{"b": ')
    with pytest.raises(AssertionError, match="1 of 2 lines"):
        daemon.wait_for_lines("{dir}/out.log", 2, timeout=0.1)
    assert daemon.wait_for_lines("{dir}/out.log", 1) == ['{"a": 1}']
