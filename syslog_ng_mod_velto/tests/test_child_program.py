"""Programs that the plug-ins start, in a process that reaps its children
itself as the log daemon does."""
import os
import signal
import subprocess
import time

from syslog_ng_mod_velto.tests.child_process import child_env, run_child
from syslog_ng_mod_velto.tests.process_helpers import running_as
from tests.harness import SYSTEM_PYTHON
from tests.harness.syslog_ng_daemon import WAIT_TIMEOUT

# Reaped as soon as it ends, while another thread keeps the interpreter
# busy (the daemon's parsers): often before the caller looks at it.
REAPED_AT_ONCE = """
import os, threading, time
from syslog_ng_mod_velto.common.child_program import run_bounded
def reap():
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            time.sleep(0.0005)
def busy():
    while True:
        pass
threading.Thread(target=reap, daemon=True).start()
threading.Thread(target=busy, daemon=True).start()
report([run_bounded(["/bin/echo", "x"], output_limit=10).stdout.decode() for _ in range(20)])
"""


def test_a_program_that_the_process_reaped_first_has_ended_with_its_output():
    assert run_child(REAPED_AT_ONCE)["value"] == ["x\n"] * 20


# The program's starter takes its time (as on a loaded machine): the process
# that runs it ends meanwhile, before the parent-death signal is set.
STARTER_ENDS_FIRST = """
import os, sys, threading, time
from syslog_ng_mod_velto.common import child_program
folder = sys.argv[1]
child_program.WITH_PARENT_DEATH_SIGNAL = (folder + "/slow-setpriv",
                                          *child_program.WITH_PARENT_DEATH_SIGNAL[1:])
threading.Thread(target=child_program.run_bounded,
                 args=(["/bin/sh", "-c", "echo $$ > " + folder + "/program; exec sleep 60"],),
                 daemon=True).start()
while not os.path.exists(folder + "/starter"):
    time.sleep(0.01)
os._exit(0)
"""


def test_a_program_whose_starter_ended_before_it_could_be_signalled_never_runs(tmp_path):
    slow = tmp_path / "slow-setpriv"
    # It goes on once its parent has ended.
    slow.write_text(f"#!/bin/sh\necho $$ > {tmp_path}/starter\n"
                    f"while kill -0 $PPID 2>/dev/null; do sleep 0.02; done\n"
                    f"exec /usr/bin/setpriv \"$@\"\n")
    slow.chmod(0o755)
    subprocess.run([SYSTEM_PYTHON, "-c", STARTER_ENDS_FIRST, str(tmp_path)], env=child_env(),
                   check=True, timeout=60)
    pid = int((tmp_path / "starter").read_text())
    deadline = time.monotonic() + WAIT_TIMEOUT
    while running_as(pid) not in ("", "sleep"):  # the starter, then the program or nothing
        assert time.monotonic() < deadline, running_as(pid)
        time.sleep(0.02)
    try:
        assert running_as(pid) == "" and not (tmp_path / "program").exists()
    finally:
        if running_as(pid) == "sleep":
            os.kill(pid, signal.SIGKILL)



# A program that the kill does not end at once (one in an uninterruptible
# wait on a hung file system): here the kill never reaches it.
KILL_NOT_TAKEN = """
import time
from syslog_ng_mod_velto.common import child_program
child_program.os.killpg = lambda pid, sig: None
start = time.monotonic()
try:
    child_program.run_bounded(["/bin/sleep", "60"], seconds=0.5)
    report("ended")
except child_program.ChildTimedOut as error:
    report([str(error), time.monotonic() - start])
"""


def test_a_program_that_outlives_its_kill_holds_the_call_no_longer_than_a_bound():
    told, seconds = run_child(KILL_NOT_TAKEN)["value"]
    assert told == "timed out after 0.5 seconds" and seconds < 30, seconds
