"""Programs that the plug-ins start, in a process that reaps its children
itself as the log daemon does."""
from syslog_ng_mod_velto.tests.child_process import run_child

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
