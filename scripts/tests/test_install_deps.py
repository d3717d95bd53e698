"""scripts/install-deps: what it tells before it installs (the missing
packages with what they are for, what apt adds, the service manager named),
a short progress and the package manager's whole output in the log it names.
Installs happen inside the namespace runner, with /usr, /etc and /var
overlaid: a package removed there first is installed again from Debian's
mirror, and nothing of it reaches the machine."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT, nsrun_argv

SCRIPT = REPO_ROOT / "scripts/install-deps"
OVERLAYS = ["/usr", "/etc", "/var"]
# A package of the list, and one it depends on that is on no list.
LISTED, DEPENDENCY = "help2man", "liblocale-gettext-perl"
LOG = "/var/log/velto-install-deps.log"
CHECKING = ("install-deps: checking that the 51 Debian packages the build, the tests and the benchmarks need"
            " are installed")


def sourced(call: str, given: str) -> list[str]:
    """What a function of the script prints, given `given` on its input."""
    done = subprocess.run(["bash", "-c", f'source "$1"; {call}', "bash", str(SCRIPT)], input=given,
                          capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return done.stdout.splitlines()


# apt's own simulated plans (apt-get install -s --no-install-recommends -o
# Debug::pkgDepCache::AutoInstall=true, as the script asks), on Debian 12:
# - not-up-to-date: the script's request on a machine 41 of whose installed
#   packages had newer versions (its log of that install), with apt's
#   history entry of the install that followed (.history);
# - up-to-date: the same request on that machine once up to date (dpkg's
#   status without the 64 packages that install added, -o
#   Dir::State::status);
# - systemd-comes-along: dbus-user-session asked for on a machine without
#   systemd and the packages that need it, which brings the service manager.
PLANS = Path(__file__).parent / "apt-plans"
REQUEST = ("help2man libconfig++-dev libjson-c-dev libglib2.0-dev libzmq3-dev libjsoncpp-dev libudev-dev"
           " libunistring-dev umockdev libumockdev-dev libcurl4-openssl-dev libboost-dev rapidjson-dev"
           " postgresql-server-dev-15 syslog-ng-core syslog-ng-mod-python python3-pytest python3-pytest-asyncio"
           " python3-psutil python3-pydbus python3-zmq auditd")
SERVICES_KEPT = ("the install starts and restarts none of them: what runs keeps its old program until it is"
                 " restarted")


@pytest.mark.parametrize("plan, request_, running, told", [
    pytest.param("not-up-to-date", REQUEST, ["/usr/lib/postgresql/15/bin/postgres"], [
        "install-deps: apt installs 64 new packages, 42 of them because those above depend on them, and upgrades"
        " 41 installed ones to the versions these need (their names: the log)",
        "install-deps:   among the upgrades, packages with a service or a program that runs now: e2fsprogs,"
        " postgresql-15 (runs now: postgres), systemd, systemd-timesyncd, util-linux, util-linux-extra; "
        + SERVICES_KEPT], id="not-up-to-date"),
    pytest.param("up-to-date", REQUEST, ["/usr/lib/postgresql/15/bin/postgres"], [
        "install-deps: apt installs 64 new packages, 42 of them because those above depend on them, and upgrades"
        " none (their names: the log)"], id="up-to-date"),
    pytest.param("systemd-comes-along", "dbus-user-session", ["/usr/bin/dbus-daemon"], [
        "install-deps: apt installs 4 new packages, 3 of them because those above depend on them, and upgrades"
        " 6 installed ones to the versions these need (their names: the log)",
        "install-deps:   among the upgrades, packages with a service or a program that runs now: dbus,"
        " dbus-daemon (runs now: dbus-daemon), dbus-system-bus-common; " + SERVICES_KEPT,
        "install-deps:   among the new ones systemd (brought by dbus-user-session -> libpam-systemd -> systemd):"
        " the service manager: installed, not started (nothing the install does starts a service)",
        "install-deps:   among the new ones systemd-sysv (brought by dbus-user-session -> libpam-systemd ->"
        " systemd-sysv): makes systemd the first process at a machine's next boot; a container keeps its own"],
        id="systemd-comes-along"),
])
def test_apts_plan_is_told_new_packages_apart_from_upgrades_with_their_services(plan, request_, running, told):
    programs = "".join(f"echo {p}; " for p in running)
    said = sourced(f"running_programs() {{ {programs}}}; announce_plan {request_}",
                   (PLANS / f"{plan}.plan").read_text())
    assert said == told


def test_the_counts_are_those_of_apts_own_record_of_the_install():
    """What the script said of the plan is what apt then did (its history)."""
    history = dict(line.split(": ", 1) for line in (PLANS / "not-up-to-date.history").read_text().splitlines()
                   if ": " in line)
    installed = history["Install"].count("),") + 1
    upgraded = history["Upgrade"].count("),") + 1
    counts, services = sourced(f"running_programs() {{ :; }}; announce_plan {REQUEST}",
                               (PLANS / "not-up-to-date.plan").read_text())
    assert f"apt installs {installed} new packages" in counts and f"upgrades {upgraded} installed ones" in counts
    # Every upgrade named was one.
    for name in services.split("runs now: ", 1)[1].split(";")[0].split(", "):
        assert f" {name}:amd64 (" in " " + history["Upgrade"], name


def test_the_programs_that_run_are_named_as_dpkg_lists_them():
    """A program that runs is found under its own path and under the one
    before /usr was merged."""
    sleeper = subprocess.Popen(["/usr/bin/sleep", "300"])
    try:
        listed = sourced("running_programs", "")
    finally:
        sleeper.kill()
        sleeper.wait()
    assert {"/usr/bin/sleep", "/bin/sleep"} <= set(listed)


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
        CHECKING,
        "install-deps: missing packages (1), with what they are for:",
        "  for compilers, CMake, the tests' frameworks and the manual pages made from the programs' help: help2man",
        "status=1"], done.stderr
    assert done.stderr == "install-deps: installing them needs root: run scripts/install-deps as root\n"


@pytest.mark.ns
def test_root_is_told_first_then_a_short_progress_and_the_whole_output_in_the_log(needs_root):
    # Under a umask that would leave what root makes writable to all.
    done = in_namespace(f"rm -f {LOG}; umask 000; RUN; echo status=$?;"
                        f" dpkg-query -W -f='${{Status}}\\n' {LISTED} {DEPENDENCY};"
                        f' stat -c "%a" {LOG} /usr/bin/help2man; echo "== log"; cat {LOG}')
    shown, log = done.stdout.split("== log\n", 1)
    lines = shown.splitlines()
    assert lines[-5:] == ["status=0", "install ok installed", "install ok installed", "644", "755"], (
        done.stdout + done.stderr)
    assert done.stderr == ""
    # What and why, before apt runs.
    assert lines[:7] == [
        CHECKING,
        "install-deps: missing packages (1), with what they are for:",
        "  for compilers, CMake, the tests' frameworks and the manual pages made from the programs' help: help2man",
        f"install-deps: the package manager's whole output goes to {LOG}",
        "install-deps: reading Debian's package lists (apt-get update)",
        "install-deps: apt installs 2 new packages, 1 of them because those above depend on them, and upgrades"
        " none (their names: the log)",
        "install-deps: downloading and installing them"], shown
    # A line per tenth at most, then the end.
    progress = lines[7:-5]
    assert progress[-1] == "install-deps: done: every package is installed"
    assert 1 <= len(progress) <= 21 and all(
        line.startswith(("install-deps: downloading: ", "install-deps: installing: ")) for line in progress[:-1]), shown
    # The whole output: the update, the plan and the install.
    for said in ("Reading package lists", f"Inst {DEPENDENCY} ", f"Unpacking {LISTED} ", f"Setting up {LISTED} "):
        assert said in log, log


def test_a_machine_that_has_everything_is_told_what_was_checked():
    """This machine has every package (make check installed them first)."""
    done = subprocess.run([str(SCRIPT)], capture_output=True, text=True, timeout=600)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.splitlines() == [CHECKING, "install-deps: all 51 are installed"]
