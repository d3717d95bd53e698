"""The root README's "Trying it on Debian", run as written on a machine of its
own: a namespace with /usr and /etc overlaid and empty /run, /var/log,
/var/lib/syslog-ng and /torvik, where syslog-ng (Debian's own configuration)
and the system bus run as after boot. udev's package is not installed: its
folders /etc/udev and /run/udev are absent. Its shell blocks run in order, in
one shell, in the checkout; `make install` lays the packaging tests' optimised
build (the section's build-release). The service manager is the demo's
stand-in, which restarts that syslog-ng; auditctl and augenrules are
recording stand-ins, so no rule reaches the kernel."""
from __future__ import annotations

import re
import shlex
import subprocess

from tests.harness import REPO_ROOT, nsrun_argv
from tests.packaging import STAGE_BUILD, own_make_env

RECORD_CMD = REPO_ROOT / "tests/harness/record-cmd"
# What the machine has when the section starts: the folder the package of
# dbus makes, a kernel log of the namespace's own (the stock source would
# otherwise drain the host's), the bus and the log daemon.
BOOT = """set -e
mkdir -p /run/dbus /run/velto-demo
mknod /dev/kmsg c 1 11
dbus-daemon --system --fork --nopidfile
systemctl start syslog-ng
"""
# On a failure, what the log daemon said comes with the section's output;
# then the udev rules folder as the section left it.
LOCAL_RULES = "/etc/udev/rules.d/99velto-zolk-10-local.rules"
END = f"""if [ $status -ne 0 ]; then tail -n 40 /run/velto-demo/syslog-ng.log >&2; fi
systemctl stop syslog-ng
echo "== folders: $(stat -c '%a %n' /etc/udev /etc/udev/rules.d | paste -sd ' ')"
echo "== local rules:"; cat {LOCAL_RULES}
"""
COMPLETED = re.compile(r"^\[[\d :-]+\] Self-diagnostics is completed: errors=(\d+)$", re.M)


def section_script() -> str:
    text = (REPO_ROOT / "README.md").read_text()
    section = re.search(r"^## Trying it on Debian\n(.*?)(?=^## )", text, re.S | re.M)
    assert section, "README.md: no section Trying it on Debian"
    script = "".join(re.findall(r"^```sh\n(.*?)^```$", section.group(1), re.S | re.M))
    assert "make install\n" in script and "build-release/" in script
    return script.replace("build-release/", f"{STAGE_BUILD}/")


def device_readme_line() -> str:
    """The line the device-access README says its first commit writes."""
    text = (REPO_ROOT / "device-access/README.md").read_text()
    quoted = re.search(r"rewrites `/etc/udev/rules\.d/99velto-zolk-10-local\.rules`, which now\s+holds\s+`([^`]+)`",
                       text)
    assert quoted, "device-access/README.md: no line of the local rules file"
    return " ".join(quoted.group(1).split())


def test_the_section_runs_as_written():
    script = section_script()
    argv = nsrun_argv(
        ["bash", "-c", f"{BOOT}cd {REPO_ROOT}\nset +e\nbash -e -c {shlex.quote(script)}\nstatus=$?\n{END}"
                       "exit $status"],
        overlay=["/usr", "/etc"], tmpfs=["/run", "/var/log", "/var/lib/syslog-ng", "/torvik"],
        hide=["/etc/udev"], dev=True, pid=True,
        bind=[(REPO_ROOT, "/usr/lib/velto-demo"),
              (REPO_ROOT / "demo/stand-ins/systemctl", "/usr/bin/systemctl"),
              (RECORD_CMD, "/usr/sbin/auditctl"), (RECORD_CMD, "/usr/sbin/augenrules")])
    env = own_make_env(RELEASE_DIR=str(STAGE_BUILD), WERROR="ON")
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    out = done.stdout
    assert "Config reload successful" in out
    assert "\nstorage_block\n" in out
    assert "Echoprobe succeed\n" in out
    assert COMPLETED.findall(out) == ["0", "0"], out[-3000:]
    # The first cycle's change of the stock configuration is shown, once.
    assert out.count("Successfully restored required syslog-ng components in "
                     "/etc/syslog-ng/syslog-ng.conf: filter f_audit\n") == 1, out[-3000:]
    for event in ("zolk-state-changed", "zolk-device-added"):
        assert f"veltoevents: unknown event ID: {event}\n" in done.stderr
    assert "Unable to enumerate directory" not in done.stderr
    # zolk-adm made the folders as udev's package would have, and wrote there
    # the line its README shows.
    assert "== folders: 755 /etc/udev 755 /etc/udev/rules.d\n" in out
    assert device_readme_line() in out.split("== local rules:\n", 1)[1].splitlines()

