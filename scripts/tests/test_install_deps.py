"""scripts/install-deps: what it tells before it installs (the missing
packages with what they are for, what apt adds, the service manager named),
a short progress and the package manager's whole output in the log it names.
Installs happen inside the namespace runner, with /usr, /etc and /var
overlaid: a package removed there first is installed again from Debian's
mirror, and nothing of it reaches the machine."""
from __future__ import annotations

import subprocess

import pytest

from tests.harness import REPO_ROOT, nsrun_argv

SCRIPT = REPO_ROOT / "scripts/install-deps"
OVERLAYS = ["/usr", "/etc", "/var"]
# A package of the list, and one it depends on that is on no list.
LISTED, DEPENDENCY = "help2man", "liblocale-gettext-perl"
LOG = "/var/log/velto-install-deps.log"


def sourced(call: str, given: str) -> list[str]:
    """What a function of the script prints, given `given` on its input."""
    done = subprocess.run(["bash", "-c", f'source "$1"; {call}', "bash", str(SCRIPT)], input=given,
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return done.stdout.splitlines()


# apt's simulated install with Debug::pkgDepCache::AutoInstall, as Debian 12's apt writes it.
PLAN_WITH_SYSTEMD = """Reading package lists...
  Installing dconf-service:amd64 as Depends of umockdev:amd64
    Installing dbus-user-session:amd64 as Depends of dconf-service:amd64
      Installing libpam-systemd:amd64 as Depends of dbus-user-session:amd64
        Installing systemd:amd64 as Depends of libpam-systemd:amd64
        Installing systemd-sysv:amd64 as Depends of libpam-systemd:amd64
The following NEW packages will be installed:
Inst systemd (252.39-1~deb12u2 Debian:12.15/oldstable [amd64])
Inst systemd-sysv (252.39-1~deb12u2 Debian:12.15/oldstable [amd64])
Inst libpam-systemd (252.39-1~deb12u2 Debian:12.15/oldstable [amd64])
Inst dbus-user-session (1.14.10-1~deb12u1 Debian:12.15/oldstable [amd64])
Inst dconf-service (0.40.0-4 Debian:12.15/oldstable [amd64])
Inst umockdev (0.17.16-1 Debian:12.15/oldstable [amd64])
Inst cmake (3.25.1-1 Debian:12.15/oldstable [amd64])
Conf umockdev (0.17.16-1 Debian:12.15/oldstable [amd64])
"""


@pytest.mark.parametrize("plan, told", [
    pytest.param(PLAN_WITH_SYSTEMD, [
        "install-deps: apt installs 7 packages, 5 of them because those above depend on them (their names: the log)",
        "install-deps:   among them systemd (brought by umockdev -> dconf-service -> dbus-user-session"
        " -> libpam-systemd -> systemd): the service manager: installed, not started (nothing the install"
        " does starts a service)",
        "install-deps:   among them systemd-sysv (brought by umockdev -> dconf-service -> dbus-user-session"
        " -> libpam-systemd -> systemd-sysv): makes systemd the first process at a machine's next boot;"
        " a container keeps its own"], id="the-service-manager-comes-along"),
    pytest.param("Inst umockdev (0.17.16-1 Debian:12.15/oldstable [amd64])\n"
                 "Inst cmake (3.25.1-1 Debian:12.15/oldstable [amd64])\n",
                 ["install-deps: apt installs 2 packages, 0 of them because those above depend on them"
                  " (their names: the log)"], id="only-those-asked-for"),
])
def test_what_apt_adds_is_told_with_the_service_manager_named(plan, told):
    assert sourced("announce_dependencies umockdev cmake", plan) == told


def test_the_progress_is_a_line_per_tenth_of_the_download_and_of_the_install():
    status = "".join(f"dlstatus:{n}:{n * 4.5}:Retrieving file {n} of 22\n" for n in range(23))
    status += "pmstatus:dpkg-exec:0:Running dpkg\n"
    status += "".join(f"pmstatus:lib{n}:amd64:{n * 2.5}:Unpacking lib{n} (amd64)\n" for n in range(41))
    shown = sourced("show_progress", status)
    assert shown == ([f"install-deps: downloading: {t}0%" for t in range(1, 10)]
                     + [f"install-deps: installing: {t}0% (Unpacking lib{t * 4} (amd64))" for t in range(1, 11)])


def in_namespace(script: str, user: bool = False) -> subprocess.CompletedProcess:
    """Runs `script` in a namespace where LISTED and DEPENDENCY are removed
    first; `user`: install-deps runs as uid 1000."""
    run = f'setpriv --reuid=1000 --regid=1000 --clear-groups "{SCRIPT}"' if user else f'"{SCRIPT}"'
    prepare = f"chmod 1777 /tmp; dpkg -r --force-depends {LISTED} {DEPENDENCY} >/dev/null 2>&1\n"
    return subprocess.run(nsrun_argv(["bash", "-c", prepare + script.replace("RUN", run)], overlay=OVERLAYS,
                                     tmpfs=["/tmp"]),
                          capture_output=True, text=True, timeout=1800)


@pytest.mark.ns
def test_a_user_is_told_what_is_missing_and_that_root_installs_it(needs_root):
    done = in_namespace("RUN; echo status=$?", user=True)
    assert done.stdout.splitlines() == [
        "install-deps: missing packages (1), with what they are for:",
        "  for compilers, CMake, the tests' frameworks and the manual pages made from the programs' help: help2man",
        "status=1"], done.stderr
    assert done.stderr == "install-deps: installing them needs root: run scripts/install-deps as root\n"


@pytest.mark.ns
def test_root_is_told_first_then_a_short_progress_and_the_whole_output_in_the_log(needs_root):
    done = in_namespace(f"RUN; echo status=$?; dpkg-query -W -f='${{Status}}\\n' {LISTED} {DEPENDENCY};"
                        f' echo "== log"; cat {LOG}')
    shown, log = done.stdout.split("== log\n", 1)
    lines = shown.splitlines()
    assert lines[-3:] == ["status=0", "install ok installed", "install ok installed"], done.stdout + done.stderr
    assert done.stderr == ""
    # What and why, before apt runs.
    assert lines[:6] == [
        "install-deps: missing packages (1), with what they are for:",
        "  for compilers, CMake, the tests' frameworks and the manual pages made from the programs' help: help2man",
        f"install-deps: the package manager's whole output goes to {LOG}",
        "install-deps: reading Debian's package lists (apt-get update)",
        "install-deps: apt installs 2 packages, 1 of them because those above depend on them (their names: the log)",
        "install-deps: downloading and installing them"], shown
    # A line per tenth at most, then the end.
    progress = lines[6:-3]
    assert progress[-1] == "install-deps: done: every package is installed"
    assert 1 <= len(progress) <= 21 and all(
        line.startswith(("install-deps: downloading: ", "install-deps: installing: ")) for line in progress[:-1]), shown
    # The whole output: the update, the plan and the install.
    for said in ("Reading package lists", f"Inst {DEPENDENCY} ", f"Unpacking {LISTED} ", f"Setting up {LISTED} "):
        assert said in log, log
