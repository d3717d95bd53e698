"""SyslogNgDaemon's keywords for installed plug-ins and readiness by answer."""
from tests.harness import REPO_ROOT
from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: F401 (fixture)
from tests.harness.syslog_ng_daemon import stats_answered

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
