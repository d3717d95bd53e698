"""The demo's road on a stage of the check build: one whole run, one run that
fails, the installed package data and restaging."""
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT, SYSTEM_PYTHON, is_root, nsrun_argv
from velto_event_diagnostics.syslog_ng.conf_repair import SyslogNgConfRepair
from velto_event_diagnostics.syslog_ng.config_text import normalize

pytestmark = [pytest.mark.ns, pytest.mark.daemon, pytest.mark.usefixtures("needs_root")]

BUILD = Path(REPO_ROOT / "build")
ROAD = REPO_ROOT / "demo/road.py"
DATA = REPO_ROOT / "demo/data"
DAEMONS = ("syslog-ng", "dbus-daemon", "dbus-monitor")
# Paths the road writes inside its namespace only.
HOST_PATHS = ("/torvik", "/etc/torvik/zolk-adm.conf", "/usr/share/syslog-ng-mod-velto",
              "/etc/syslog-ng/conf.d/mod-velto.conf", "/run/velto-event-diagnostics",
              "/etc/audit/rules.d/velto-syslog.rules", "/usr/lib/torvik", "/run/velto-demo",
              "/etc/udev", "/etc/udev/rules.d/99velto-zolk-10-local.rules", "/etc/velto-syslog.conf",
              str(REPO_ROOT / "build-demo"))
REQUIRED_HEADERS = tuple(SyslogNgConfRepair._SyslogNgConfRepair__required_config_components)
PACKAGE_CONFIGURATION = "usr/share/syslog-ng-mod-velto/mod-velto.conf"
CONF_D_FRAGMENT = "etc/syslog-ng/conf.d/mod-velto.conf"
CUSTOM_EVENTS = "usr/share/syslog-ng-mod-velto/event-settings/custom-events"


def stage(destination: Path) -> None:
    done = subprocess.run(["make", "-s", "-C", str(REPO_ROOT), "stage", f"FROM={BUILD}",
                           f"DESTDIR={destination}"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


RUN_MARK = "VELTO_DEMO_RUN"


def daemons_running(work: Path) -> set[str]:
    """The daemons of the demo's kind running in a PID namespace of their own
    (as the demo's do; other tests' daemons share the host's) and started by
    the road in `work`, by pid: other runs on a shared machine do not count."""
    host = os.readlink("/proc/self/ns/pid")
    mark = f"{RUN_MARK}={work}".encode()
    found = set()
    for process in Path("/proc").glob("[0-9]*"):
        try:
            name = (process / "comm").read_text().strip()
            if (name in DAEMONS and os.readlink(process / "ns/pid") != host
                    and mark in (process / "environ").read_bytes().split(b"\0")):
                found.add(f"{process.name}:{name}")
        except OSError:
            continue
    return found


def host_state() -> dict[str, bool]:
    return {p: Path(p).exists() for p in HOST_PATHS}


@pytest.fixture(scope="module")
def folder():
    """The test's folder: outside /tmp, which the road hides under a tmpfs."""
    if not is_root():
        pytest.skip("needs root (mount namespace)")
    if not (BUILD / "device-access").is_dir():
        pytest.skip(f"no check build in {BUILD}")
    path = Path(tempfile.mkdtemp(prefix="demo-test-", dir=BUILD))
    stage(path / "stage")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def from_checkout(path: Path) -> str:
    """A path as the road, started in the checkout, names it."""
    return os.path.relpath(path, REPO_ROOT)


class RoadRun:
    def __init__(self, folder: Path, name: str, *options: str):
        self.work = folder / name
        self.install_log = folder / "install.log"
        self.daemons_before = daemons_running(self.work)
        self.host_before = host_state()
        self.done = subprocess.run(
            [SYSTEM_PYTHON, str(ROAD), "--work", str(self.work), "--stage", str(folder / "stage"),
             "--build", str(BUILD), "--install-log", str(self.install_log), *options],
            capture_output=True, text=True, timeout=900, cwd=REPO_ROOT,
            env=dict(os.environ, **{RUN_MARK: str(self.work)}))
        self.daemons_after = daemons_running(self.work)
        self.host_after = host_state()
        summary = json.loads((self.work / "run/summary.json").read_text())
        self.steps = {s["name"]: s for s in summary}
        self.numbers = [s["step"] for s in summary]

    def step(self, name: str) -> dict:
        step = self.steps[name]
        assert step["ok"], f"{step}\n{self.done.stdout}"
        return step

    def printed(self, number: int) -> str:
        """What step `number` printed, from its header to the next one (or
        to the verdict, the last line)."""
        steps = self.done.stdout.rsplit("\n", 2)[0]
        return steps.split(f"== step {number}: ")[1].split("\n== step ")[0]

    def files_named(self) -> str:
        run = self.work / "run"
        return (f"files: {from_checkout(run / 'summary.json')}, a log per step and per daemon in "
                f"{from_checkout(run)}/, the install's log {from_checkout(self.install_log)}")


@pytest.fixture(scope="module")
def road(folder):
    return RoadRun(folder, "whole")


def test_every_step_passes_and_nothing_is_left(road):
    assert road.done.returncode == 0, road.done.stdout + road.done.stderr
    assert road.numbers == [1, 2, 3, 4, 5, 6, 7]
    for number, name in enumerate(road.steps, 1):
        assert f"== step {number}: {name}\n" in road.done.stdout
    assert road.daemons_after <= road.daemons_before
    assert road.host_after == road.host_before
    assert road.step("stop")["stopped"] == ["dbus-monitor", "syslog-ng", "dbus-daemon"]


def test_the_last_line_is_the_verdict_with_the_files(road):
    assert road.done.stdout.splitlines()[-1] == f"demo: PASSED, all 7 steps; {road.files_named()}"
    for number, name in enumerate(road.steps, 1):
        log = road.work / "run" / f"step-{number}-{name.replace(' ', '-')}.log"
        assert log.read_text().splitlines() == road.printed(number).splitlines()[1:]


def test_a_first_use_of_an_event_type_prints_nothing_of_its_definition(road):
    """The events library's lookup and the service manager's complaint are
    kept back while zolk-adm defines a new event type, and dropped once the
    running log daemon took it in."""
    printed = road.printed(4)
    for kept_back in ("unknown event ID", "Can't operate", "did not reach the log daemon"):
        assert kept_back not in printed, kept_back


def test_what_puzzles_is_explained(road):
    install, zolk_adm, outcomes, diagnostics = (road.printed(n) for n in (1, 4, 5, 6))
    assert "over / (the namespace's own: the machine's / is left as it was)" in install
    lines = zolk_adm.splitlines()
    unnamed = next(i for i, line in enumerate(lines) if line.strip().startswith("()"))
    assert lines[unnamed + 1].strip().startswith("^ zolk-adm names a device by the model and vendor")
    assert ("log daemon restarted through the service manager 2 times (after state enable and "
            "rules add): a root program that defines a new event type "
            "restarts it") in outcomes
    assert ("auditctl called once: a recording stand-in took the call, nothing was loaded into "
            "the kernel's audit system") in diagnostics


def test_install_lays_the_package_data(road):
    installed = road.step("install")["installed"]
    for path in ("/usr/bin/zolk-adm", "/usr/bin/velto-event-diagnostics",
                 "/usr/share/syslog-ng-mod-velto/mod-velto.conf",
                 "/etc/syslog-ng/conf.d/mod-velto.conf",
                 "/usr/share/syslog-ng-mod-velto/event-settings/custom-events/custom-events",
                 "/usr/lib/tmpfiles.d/velto-event-diagnostics.conf", "/torvik/log/velto"):
        assert path in installed
    assert road.step("install")["tmpfiles_folders"] == ["/run/velto-event-diagnostics"]
    assert road.step("services")["syntax_status"] == 0


def test_zolk_adm_adds_and_lists_the_rule(road):
    runs = {" ".join(r["argv"][1:3]): r for r in road.step("zolk-adm")["runs"]}
    assert list(runs) == ["devices", "state enable", "rules add", "rules", "-J rules",
                          "-J devices", "commit"]
    assert [r["status"] for r in runs.values()] == [0] * 7
    assert runs["rules add"]["stdout"] == "demo-stick\n"
    assert "Flash Drive 16G (Kestrel Devices)" in runs["devices"]["stdout"]
    assert "demo-stick" in runs["rules"]["stdout"].splitlines()[1].split()
    [rule] = json.loads(runs["-J rules"]["stdout"])
    assert (rule["name"], rule["type"], rule["expressions"]) == ("demo-stick", "allow",
                                                                 ["serial==4C530001"])
    [bus] = json.loads(runs["-J devices"]["stdout"])
    [storage] = bus["types"]
    assert {d["identification"].split("dev=")[1]: d["inherited_rule"] for d in storage["devices"]} == {
        "/dev/bus/usb/001/002": "demo-stick", "/dev/sdb": "demo-stick"}


def test_zolk_adm_makes_the_udev_rules_folders(road):
    # The road's machine has no udev package: zolk-adm makes the folders
    # quietly, as the package would have.
    assert road.step("what came out")["rule_folders"] == {"/etc/udev": "755", "/etc/udev/rules.d": "755"}
    assert not [r for r in road.step("zolk-adm")["runs"] if "Unable to" in r["stderr"]]


def test_the_record_reaches_log_journal_and_bus(road):
    out = road.step("what came out")
    assert 'type="zolk-device-added"' in out["syslog_record"]
    assert 'zolk_name="demo-stick"' in out["syslog_record"]
    journal = out["journal"]
    assert journal["keys"][:4] == ["PRIORITY", "HOST", "FACILITY", "ISODATE"]
    fields = journal["fields"]
    assert (fields["message_id"], fields["zolk_name"], fields["user"], fields["success"]) == (
        "zolk_device_added", "demo-stick", "root", "1")
    assert fields["name_ru"] == "Зарегистрировано новое устройство"
    assert "Зарегистрировано новое устройство" in journal["line"]  # UTF-8, not escaped
    assert out["signal"][2:] == ["zolk-device-added", "A new device has been registered",
                                 "Rule demo-stick added by root", "drive-removable-media", "notice"]


def test_the_rule_is_saved_and_generated(road):
    out = road.step("what came out")
    assert out["devices_file"].startswith("demo-stick : \n")
    assert 'expressions = ( "serial==4C530001" );' in out["devices_file"]
    rules = out["rule_files"]
    local = rules["/etc/udev/rules.d/99velto-zolk-10-local.rules"]
    assert "# demo-stick ()" in local
    assert any('ENV{ID_SERIAL_SHORT}=="4C530001"' in line for line in local)
    classification = rules["/lib/udev/rules.d/99-zolk-classification.rules"]
    assert any(line.startswith('SUBSYSTEM=="block", ENV{DEVTYPE}=="disk"') for line in classification)
    assert out["restarts"] == [["systemctl", "restart", "syslog-ng"]] * 2


def test_diagnostics_pass_on_the_installed_tree(road):
    out = road.step("diagnostics")
    assert out["echoprobe"] == {"stdout": "Echoprobe succeed\n", "status": 0}
    assert out["once"]["status"] == 0
    assert "errors=0" in out["report"]
    assert "type=EVENT_DIAGNOSTICS_START" in out["start_record"]
    assert "desc='errors=0'" in out["end_record"]
    for record in (out["start_record"], out["end_record"]):
        assert f"   system log: {record}\n" in road.printed(6)
    assert len(out["audit_rules"]) == 10
    assert [c[:2] for c in out["auditctl_calls"]] == [["auditctl", "-R"]]


def test_missing_metadata_stops_the_road_at_zolk_adm(folder):
    failing = RoadRun(folder, "failing", "--no-metadata")
    assert failing.done.returncode == 1
    assert failing.numbers == [1, 2, 3, 4]
    error = failing.steps["zolk-adm"]["error"]
    assert error.startswith("zolk-adm devices: /usr/bin/zolk-adm: ")
    assert error.endswith("(status 8)")
    assert f"demo: step 4 (zolk-adm) failed: {error}\n" in failing.done.stdout
    log = failing.work / "run/step-4-zolk-adm.log"
    assert failing.done.stdout.splitlines()[-1] == (
        f"demo: FAILED at step 4 (zolk-adm), its log: {from_checkout(log)}; {failing.files_named()}")
    assert f"demo: step 4 (zolk-adm) failed: {error}\n" in log.read_text()
    assert failing.daemons_after <= failing.daemons_before
    assert failing.host_after == failing.host_before


def in_staged_namespace(folder: Path, daemon_config: str) -> subprocess.CompletedProcess:
    """`syslog-ng -s` on the stage copied over /, with the given daemon
    configuration."""
    script = ("import shutil, subprocess, sys\n"
              f"for top in ('usr', 'etc'): shutil.copytree('{folder}/stage/' + top, '/' + top,"
              " symlinks=True, dirs_exist_ok=True)\n"
              f"open('/etc/syslog-ng/syslog-ng.conf', 'w').write(sys.stdin.read())\n"
              "sys.exit(subprocess.run(['syslog-ng', '-s']).returncode)\n")
    return subprocess.run(nsrun_argv([SYSTEM_PYTHON, "-c", script], overlay=["/usr", "/etc"]),
                          input=daemon_config, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("daemon_config", ["demo", "stock"])
def test_the_package_configuration_passes_the_syntax_check(folder, daemon_config):
    if daemon_config == "demo":
        text = (DATA / "syslog-ng.conf").read_text()
    else:
        text = Path("/etc/syslog-ng/syslog-ng.conf").read_text() + '\nfilter f_audit { program("audit"); };\n'
    done = in_staged_namespace(folder, text)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("installed", [PACKAGE_CONFIGURATION, CONF_D_FRAGMENT])
def test_the_package_files_declare_none_of_the_daemon_components(folder, installed):
    lines = normalize((folder / "stage" / installed).read_text()).splitlines()
    headers = {line.split("{", 1)[0].strip() for line in lines if "{" in line}
    assert not headers & set(REQUIRED_HEADERS)
    assert (folder / "stage" / CONF_D_FRAGMENT).read_text() == \
        '@include "/usr/share/syslog-ng-mod-velto/mod-velto.conf"\n'


def test_restaging_keeps_edited_and_defined_files(folder):
    restage = folder / "restage"
    stage(restage)
    edited = {restage / CONF_D_FRAGMENT: "# edited\n",
              restage / CUSTOM_EVENTS / "custom-events": '{"is-custom":"1"}',
              restage / CUSTOM_EVENTS / "zolk-device-added": '{"message-type":"custom"}'}
    for path, text in edited.items():
        path.write_text(text)
    stage(restage)
    assert {p: p.read_text() for p in edited} == edited
    shutil.rmtree(restage)


def test_a_logged_line_is_found_whole_whatever_characters_it_holds(tmp_path):
    from demo.road_steps import line_with, lines_of
    journal = tmp_path / "journal"
    journal.write_text('{"message_id": "a\u2028b\x1cc\x0cd", "name": "x"}\nnext\n', encoding="utf-8")
    assert lines_of(journal) == ['{"message_id": "a\u2028b\x1cc\x0cd", "name": "x"}', "next"]
    assert line_with(journal, "message_id", '"name"')() == lines_of(journal)[0]
