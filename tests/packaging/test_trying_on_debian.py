"""The root README's "Trying it on Debian", run as written on a machine of its
own, a container as the section describes it: a namespace with its own PID
namespace, /usr and /etc overlaid and empty /run, /var/log,
/var/lib/syslog-ng and /torvik, where no systemd runs (the machine's own
systemctl, which fails), no auditd runs, and the system bus and syslog-ng
(Debian's own configuration) are started with `service`, as the section
says. udev's package is not installed: its folders /etc/udev and /run/udev
are absent. Its shell blocks run in order, in one shell, in the checkout;
`make install` and `make install-stand-ins` lay the packaging tests'
optimised build (the section's build-release), and after it the installed echo probe's limit is raised, as
an administrator of a busy machine would. auditctl is the machine's own: in
a PID namespace of its own the kernel refuses it every request, so no rule
reaches the kernel; a guard in its place runs it only there."""
from __future__ import annotations

import os
import re
import shlex
import subprocess

from tests.harness import REPO_ROOT, nsrun_argv
from tests.packaging import STAGE_BUILD, own_make_env

AUDITCTL = "/usr/sbin/auditctl"
# The machine's auditctl where the guard finds it inside the namespace.
REAL_AUDITCTL = "/run/velto-test/auditctl"
# What the machine has when the section starts: a kernel log of the
# namespace's own (the stock source would otherwise drain the host's), the
# bus and the log daemon started by their scripts, as the section says.
BOOT = """set -e
mknod /dev/kmsg c 1 11
service dbus start
service syslog-ng start
"""
# On a failure, what the log daemon said comes with the section's output;
# then the udev rules folder as the section left it.
LOCAL_RULES = "/etc/udev/rules.d/99velto-zolk-10-local.rules"
END = f"""if [ $status -ne 0 ]; then tail -n 40 /var/log/syslog >&2; fi
service syslog-ng stop
echo "== folders: $(stat -c '%a %n' /etc/udev /etc/udev/rules.d | paste -sd ' ')"
echo "== local rules:"; cat {LOCAL_RULES}
"""
DIAGNOSTICS_CONFIG = "/etc/velto-event-diagnostics/diagnostics.yaml"
GENEROUS_PROBE = (f"grep -q '^    max_latency: 5$' {DIAGNOSTICS_CONFIG}\n"
                  f"sed -i 's/^    max_latency: 5$/    max_latency: 600/' {DIAGNOSTICS_CONFIG}\n")
SYSTEMCTL_FAILS = ("System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                   "Failed to connect to bus: Host is down\n")
COMPLETED = re.compile(r"^\[[\d :-]+\] Self-diagnostics is completed: errors=(\d+)$", re.M)


def auditctl_guard(folder) -> str:
    """A script in auditctl's place that runs the machine's own only in
    another PID namespace than this test's, where the kernel takes no
    request (and so no rule) from it."""
    guard = folder / "auditctl-guard"
    guard.write_text(f"""#!/bin/sh
if [ "$(readlink /proc/self/ns/pid)" = "{os.readlink('/proc/self/ns/pid')}" ]; then
  echo "auditctl guard: refused in the host's PID namespace" >&2; exit 1
fi
exec {REAL_AUDITCTL} "$@"
""")
    guard.chmod(0o755)
    return str(guard)


def section_script() -> str:
    text = (REPO_ROOT / "README.md").read_text()
    section = re.search(r"^## Trying it on Debian\n(.*?)(?=^## )", text, re.S | re.M)
    assert section, "README.md: no section Trying it on Debian"
    script = "".join(re.findall(r"^```sh\n(.*?)^```$", section.group(1), re.S | re.M))
    assert "make install\n" in script and "make install-stand-ins\n" in script
    # The echo probe's limit is the administrator's setting: on a machine
    # loaded three times over the log daemon may take longer than the
    # installed 5 s to echo, and the test waits for the echo, not for a time.
    script = script.replace("make install\n", "make install\n" + GENEROUS_PROBE, 1)
    return script


STAMP = re.compile(r"^\[[\d :-]+\] ", re.M)
DESCRIPTOR = re.compile(r"/proc/self/fd/\d+")


def as_compared(text: str) -> list[str]:
    """Lines of a cycle without what changes from run to run: the time
    stamps and the number of the descriptor auditctl reads the rules from."""
    return DESCRIPTOR.sub("/proc/self/fd/N", STAMP.sub("[T] ", text)).splitlines()


def readme_container_cycle() -> list[str]:
    """The second cycle as the section shows it for a container."""
    text = (REPO_ROOT / "README.md").read_text()
    section = re.search(r"^## Trying it on Debian\n(.*?)(?=^## )", text, re.S | re.M).group(1)
    [block] = re.findall(r"^```text\n(.*?)^```$", section, re.S | re.M)
    return as_compared(block)


def cycle(out: str, number: int) -> list[str]:
    """The lines of the cycle `number` (from 0) of the three the section runs."""
    start = [m.start() for m in re.finditer(r"^\[[\d :-]+\] Self-diagnostics has been started$", out, re.M)]
    assert len(start) == 3, out[-3000:]
    end = COMPLETED.search(out, start[number]).end()
    return as_compared(out[start[number]:end])


def device_readme_line() -> str:
    """The line the device-access README says its first commit writes."""
    text = (REPO_ROOT / "device-access/README.md").read_text()
    quoted = re.search(r"rewrites `/etc/udev/rules\.d/99velto-zolk-10-local\.rules`, which now\s+holds\s+`([^`]+)`",
                       text)
    assert quoted, "device-access/README.md: no line of the local rules file"
    return " ".join(quoted.group(1).split())


def test_the_section_runs_as_written(tmp_path):
    script = section_script()
    argv = nsrun_argv(
        ["bash", "-c", f"{BOOT}cd {REPO_ROOT}\nset +e\nbash -e -c {shlex.quote(script)}\nstatus=$?\n{END}"
                       "exit $status"],
        overlay=["/usr", "/etc"], tmpfs=["/run", "/var/log", "/var/lib/syslog-ng", "/torvik"],
        hide=["/etc/udev"], dev=True, pid=True,
        bind=[(AUDITCTL, REAL_AUDITCTL), (auditctl_guard(tmp_path), AUDITCTL), ("/dev/null", "/proc/kmsg")])
    # nsrun's first process stays outside the root it builds, which systemctl
    # takes for a chroot; a container's first process shares its root.
    env = own_make_env(RELEASE_DIR=str(STAGE_BUILD), WERROR="ON", SYSTEMD_IGNORE_CHROOT="1")
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=1800)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    out = done.stdout
    assert "Config reload successful" in out
    assert "\nstorage_block\n" in out
    assert "Echoprobe succeed\n" in out
    # In a container every cycle ends with two errors, the second as the
    # section shows it; with the log daemon stopped, a third one counts:
    # nothing can start it.
    assert COMPLETED.findall(out) == ["2", "2", "3"], out[-3000:]
    assert cycle(out, 1) == readme_container_cycle()
    stopped = cycle(out, 2)
    assert "[T] error: syslog-ng.service cannot be restarted: it does not answer, and the service"\
           " manager cannot start it" in stopped, stopped
    assert any(line.startswith("[T] warning: Syslog-ng does not answer: ") for line in stopped), stopped
    # The first cycle's change of the stock configuration is shown, once,
    # and read by the running daemon without a service manager.
    assert out.count("Successfully restored required syslog-ng components in "
                     "/etc/syslog-ng/syslog-ng.conf: filter f_audit\n") == 1, out[-3000:]
    assert out.count("info: Syslog-ng read its configuration anew (syslog-ng-ctl reload)\n") == 1, out[-3000:]
    # Each new event type is taken in by the running daemon through its
    # control socket: the library's lookup and systemctl's complaint are kept
    # back, and no line says the report was not taken.
    for kept_back in ("unknown event ID", SYSTEMCTL_FAILS.splitlines()[0], "did not reach the log daemon"):
        assert kept_back not in done.stderr, done.stderr
    assert "Unable to enumerate directory" not in done.stderr
    # zolk-adm made the folders as udev's package would have, and wrote there
    # the line its README shows.
    assert "== folders: 755 /etc/udev 755 /etc/udev/rules.d\n" in out
    assert device_readme_line() in out.split("== local rules:\n", 1)[1].splitlines()
