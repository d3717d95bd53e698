"""The steps of the demo's road, run inside the namespace runner.

Each step is a function of the `Road` returning the facts it found (they go
into summary.json) and printing in plain words what it produced; a step that
fails raises `StepFailed`.
"""
from __future__ import annotations

import contextlib
import json
import os
import shutil
import stat
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable

from syslog_ng_mod_velto.tests.e2e_setup import GROUP_TITLE_RU, audit_event
from tests.harness import split_recorded
from tests.harness.event_settings_tree import EventSettingsTree, write_whole
from tests.harness.syslog_ng_daemon import end_process

# What the road waits for (a socket, a record, a signal) comes or fails at
# once; the limit only ends a wait for what never comes, and a busy machine
# that makes a record take seconds stays far from it.
WAIT = 120.0
STOP_TIMEOUT = 10.0
SETTINGS_ROOT = Path("/usr/share/syslog-ng-mod-velto/event-settings")
OVERRIDE_FILE = Path("/etc/velto-syslog.conf")
SYSLOG = Path("/var/log/syslog")
JOURNAL = Path("/torvik/log/velto/events")
DIAGNOSTICS_REPORT = Path("/torvik/log/velto/velto-event-diagnostics")
# The shipped configuration, as a first use runs it (account locking off).
DIAGNOSTICS_CONFIG = Path("/etc/velto-event-diagnostics/diagnostics.yaml")
DEVICES_FILE = Path("/etc/torvik/ZOLK/devices.cfg")
METADATA_FILE = Path("/usr/lib/torvik/ZOLK/metadata.conf")
DAEMON_CONFIG = Path("/etc/syslog-ng/syslog-ng.conf")
CLASSIFICATION_RULES = Path("/lib/udev/rules.d/99-zolk-classification.rules")
LOCAL_RULES = Path("/etc/udev/rules.d/99velto-zolk-10-local.rules")
AUDIT_RULES = Path("/etc/audit/rules.d/velto-syslog.rules")
TMPFILES_ENTRY = Path("/usr/lib/tmpfiles.d/velto-event-diagnostics.conf")
BUS_SOCKET = Path("/run/dbus/system_bus_socket")
LIB_DIR = Path("/usr/lib/x86_64-linux-gnu")
# Platform stand-ins of the build tree (never installed by make install).
PLATFORM_LIBRARIES = ("platform/libkmr/libkmr.so.3", "platform/libtorvik-aud/lib/libtorvik-aud.so.3")
INSTALLED_PATHS = (
    "/usr/bin/zolk-adm", "/usr/bin/velto-event-diagnostics",
    "/usr/lib/x86_64-linux-gnu/libveltoevents.so.1", "/usr/lib/x86_64-linux-gnu/libveltoevents-cpp.so.1",
    "/usr/lib/x86_64-linux-gnu/libZOLK++.so.1",
    "/usr/lib/python3/dist-packages/syslog_ng_mod_velto",
    "/usr/lib/python3/dist-packages/velto_event_diagnostics",
    "/usr/share/syslog-ng-mod-velto/mod-velto.conf", "/etc/syslog-ng/conf.d/mod-velto.conf",
    *(f"{SETTINGS_ROOT}/{g}/{g}" for g in ("custom-events", "authorization", "security-logs",
                                          "self-diagnostics")),
    "/usr/share/dbus-1/system.d/org.velto.Notifier.conf", str(TMPFILES_ENTRY),
    str(DIAGNOSTICS_CONFIG), "/etc/torvik/ZOLK/devices.cfg", "/etc/torvik/ZOLK/rules.cfg",
    "/torvik/log/velto",
)
STAGE_TOPS = ("usr", "etc", "torvik")  # each under an overlay or tmpfs of the runner
SIGNAL_MATCH = "type='signal',member='sendEvent'"
READY_INTERFACE = "org.velto.Demo"
ZOLK_ADM = "/usr/bin/zolk-adm"
DEVICE_RULE = "demo-stick"


class StepFailed(Exception):
    pass


def step_log(work: Path, number: int, name: str) -> Path:
    """The log of one step: everything it printed."""
    return work / f"step-{number}-{name.replace(' ', '-')}.log"


class Tee:
    """A text stream writing to two others."""

    def __init__(self, *streams):
        self.streams = streams

    def write(self, text: str) -> int:
        for stream in self.streams:
            stream.write(text)
        return len(text)

    def flush(self) -> None:
        for stream in self.streams:
            stream.flush()


def wait_for(what: str, probe: Callable[[], object], timeout: float = WAIT):
    """probe()'s first true answer, polled for at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise StepFailed(f"no {what} within {timeout:g} s")
        time.sleep(0.05)


def text_lines(text: str) -> list[str]:
    """Lines as the writers end them: str.splitlines() would also cut at the
    form feed, U+2028 and other characters a logged value may hold."""
    return text.removesuffix("\n").split("\n") if text else []


def lines_of(path: Path) -> list[str]:
    return text_lines(path.read_text(encoding="utf-8", errors="replace")) if path.exists() else []


def line_with(path: Path, *texts: str) -> Callable[[], str | None]:
    return lambda: next((l for l in lines_of(path) if all(t in l for t in texts)), None)


class Road:
    def __init__(self, work: Path, stage: Path, build: Path, repo: Path, with_metadata: bool):
        self.work, self.stage, self.build, self.repo = work, stage, build, repo
        self.with_metadata = with_metadata
        self.data = repo / "demo/data"
        self.bed = self.data / "usb-stick.umockdev"
        self.service = repo / "demo/service"
        self.recorded = work / "recorded-calls.log"
        self.processes: dict[str, subprocess.Popen] = {}
        self.summary: list[dict] = []

    # -- running things -------------------------------------------------
    def env(self, **extra: str) -> dict[str, str]:
        env = dict(os.environ, RECORD_LOG=str(self.recorded))
        env.update(extra)
        return env

    def run(self, argv: list[str], timeout: float = 120, **extra_env: str) -> subprocess.CompletedProcess:
        return subprocess.run(argv, env=self.env(**extra_env), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def start(self, name: str, argv: list[str]) -> subprocess.Popen:
        with open(self.work / f"{name}.log", "wb") as log:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                       start_new_session=True)
        self.processes[name] = process
        return process

    def calls(self, program: str) -> list[list[str]]:
        return [c for c in (split_recorded(l) for l in lines_of(self.recorded)) if c[0] == program]

    def log_tails(self) -> str:
        logs = [self.work / f"{n}.log" for n in ("syslog-ng", "dbus-daemon", "dbus-monitor")]
        return "".join(f"--- {p}\n" + "\n".join(lines_of(p)[-15:]) + "\n"
                       for p in (*logs, SYSLOG) if p.exists())

    def stop_all(self) -> list[str]:
        """Stops the listener, the log daemon and the bus; the names stopped."""
        stopped = []
        if "dbus-monitor" in self.processes:
            stopped += self._stop("dbus-monitor")
        if subprocess.run([str(self.service), "syslog-ng", "stop"], env=self.env(),
                          timeout=STOP_TIMEOUT + 10).returncode == 0:
            stopped.append("syslog-ng")
        if "dbus-daemon" in self.processes:
            stopped += self._stop("dbus-daemon")
        return stopped

    def _stop(self, name: str) -> list[str]:
        end_process(self.processes.pop(name), STOP_TIMEOUT)
        return [name]

    # -- the road ---------------------------------------------------------
    def summary_facts(self, name: str) -> dict:
        """The facts of an earlier step that passed, or none."""
        return next((s for s in self.summary if s["name"] == name and s["ok"]), {})

    def write_summary(self) -> None:
        write_whole(self.work / "summary.json", json.dumps(self.summary, indent=2, ensure_ascii=False))

    def run_steps(self, steps) -> int:
        for number, (name, step) in enumerate(steps, 1):
            print(f"== step {number}: {name}", flush=True)
            with open(step_log(self.work, number, name), "w", encoding="utf-8") as log, \
                    contextlib.redirect_stdout(Tee(sys.stdout, log)):
                passed = self.run_step(number, name, step)
            if not passed:
                self.stop_all()
                return 1
        return 0

    def run_step(self, number: int, name: str, step) -> bool:
        try:
            facts = step(self)
        except (StepFailed, AssertionError, OSError, subprocess.SubprocessError) as error:
            self.summary.append({"step": number, "name": name, "ok": False, "error": str(error)})
            self.write_summary()
            print(f"demo: step {number} ({name}) failed: {error}", flush=True)
            print(self.log_tails(), flush=True)
            return False
        self.summary.append({"step": number, "name": name, "ok": True, **facts})
        self.write_summary()
        return True


def say(text: str) -> None:
    print(f"   {text}", flush=True)


# -- 1: install ---------------------------------------------------------------
def make_tmpfiles_folders(entry: Path) -> list[str]:
    """The folders ("d" lines) of an installed tmpfiles.d entry, as at boot."""
    made = []
    for line in lines_of(entry):
        fields = line.split()
        if fields and fields[0] == "d":
            Path(fields[1]).mkdir(parents=True, exist_ok=True)
            os.chmod(fields[1], int(fields[2], 8))
            made.append(fields[1])
    return made


def install(road: Road) -> dict:
    tops = sorted(p.name for p in road.stage.iterdir())
    if set(tops) - set(STAGE_TOPS):
        raise StepFailed(f"the stage holds more than {STAGE_TOPS}: {tops}")
    for top in tops:
        shutil.copytree(road.stage / top, Path("/") / top, symlinks=True, dirs_exist_ok=True)
    for library in PLATFORM_LIBRARIES:
        shutil.copy(road.build / library, LIB_DIR / Path(library).name)
    if road.with_metadata:
        METADATA_FILE.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(road.data / "metadata.conf", METADATA_FILE)
    shutil.copy(road.data / "syslog-ng.conf", DAEMON_CONFIG)
    tree = EventSettingsTree(SETTINGS_ROOT, OVERRIDE_FILE)
    tree.add_group("program-start", "Program start", GROUP_TITLE_RU)
    tree.add_event("program-start", "exec-info", audit_event("exec_info", 6))
    folders = make_tmpfiles_folders(TMPFILES_ENTRY)
    # What the packages of auditd and dbus would have made; udev's is not
    # installed, zolk-adm makes the rules folders it writes into.
    for folder in (AUDIT_RULES.parent, BUS_SOCKET.parent):
        folder.mkdir(parents=True, exist_ok=True)
    missing = [p for p in INSTALLED_PATHS if not Path(p).exists()]
    if missing:
        raise StepFailed(f"not installed: {missing}")
    say(f"copied the stage {road.stage} over / (the namespace's own: the machine's / is left as it was),"
        " installed:")
    for path in INSTALLED_PATHS:
        say(f"  {path}")
    say(f"platform stand-ins in {LIB_DIR}: {', '.join(Path(l).name for l in PLATFORM_LIBRARIES)}")
    say(f"demo data: {METADATA_FILE if road.with_metadata else '(no metadata)'}, {DAEMON_CONFIG}, "
        f"the audit event program-start/exec-info")
    say(f"boot-time folders made: {', '.join(folders)}")
    return {"installed": list(INSTALLED_PATHS), "tmpfiles_folders": folders,
            "metadata": road.with_metadata}


# -- 2: services --------------------------------------------------------------
def signals_seen(road: Road) -> str:
    path = road.work / "dbus-monitor.log"
    return path.read_text(errors="replace") if path.exists() else ""


def services(road: Road) -> dict:
    road.start("dbus-daemon", ["dbus-daemon", "--system", "--nofork", "--nopidfile"])
    wait_for("system bus socket", BUS_SOCKET.is_socket)
    road.start("dbus-monitor", ["dbus-monitor", "--system", SIGNAL_MATCH,
                                f"type='signal',interface='{READY_INTERFACE}'"])

    def monitor_ready():
        road.run(["dbus-send", "--system", "--type=signal", "/", f"{READY_INTERFACE}.Ready"], timeout=WAIT)
        return f"interface={READY_INTERFACE}; member=Ready" in signals_seen(road)

    wait_for("answer of the bus listener", monitor_ready)
    syntax = road.run(["syslog-ng", "-s"], timeout=30)
    if syntax.returncode != 0:
        raise StepFailed(f"syslog-ng -s: {syntax.stderr.strip()}")
    started = road.run([str(road.service), "syslog-ng", "start"], timeout=30)
    if started.returncode != 0:
        raise StepFailed(f"syslog-ng did not start: {started.stderr.strip()}")
    say("system bus up (stock configuration, private /run/dbus)")
    say(f"listening for sendEvent signals into {road.work / 'dbus-monitor.log'}")
    say("syslog-ng: configuration accepted (syslog-ng -s), daemon answering syslog-ng-ctl stats")
    return {"syntax_status": syntax.returncode, "syslog_ng_started": True}


# -- 3: test bed ----------------------------------------------------------------
def bed_devices(bed: Path) -> list[dict]:
    devices, current = [], None
    for line in lines_of(bed):
        key, _, value = line.partition(": ")
        if key == "P":
            current = {"path": value}
            devices.append(current)
        elif key == "N":
            current["node"] = "/dev/" + value
        elif key == "E":
            name, _, text = value.partition("=")
            current[name] = text
    return devices


def disk_node(road: Road) -> str:
    return next(d["node"] for d in bed_devices(road.bed) if d.get("DEVTYPE") == "disk")


def test_bed(road: Road) -> dict:
    devices = bed_devices(road.bed)
    for d in devices:
        identity = " ".join(f"{k}={d[k]}" for k in ("ID_VENDOR_ID", "ID_MODEL_ID", "ID_SERIAL_SHORT")
                            if k in d)
        say(f"{d.get('node', '-')}: {d.get('DEVTYPE')} of type {d.get('ZOLK_TYPE')} on bus "
            f"{d.get('ZOLK_BUS')} {identity}".rstrip())
    return {"bed": str(road.bed), "devices": devices}


# -- 4: zolk-adm -----------------------------------------------------------------
def zolk_adm_commands(road: Road) -> list[list[str]]:
    return [["devices"], ["state", "enable"],
            ["rules", "add", DEVICE_RULE, f"allow,dev={disk_node(road)}"],
            ["rules"], ["-J", "rules"], ["-J", "devices"], ["commit"]]


# A device row whose name is " ()": no model and vendor names (see below).
UNNAMED_ROW = " ()  "


class Explanations:
    """What puzzling lines of zolk-adm's output mean, each told once."""

    def __init__(self):
        self.unnamed_told = False

    def of(self, line: str) -> str | None:
        if UNNAMED_ROW in line and not self.unnamed_told:
            self.unnamed_told = True
            return ("^ zolk-adm names a device by the model and vendor that udev found for it; the test "
                    "bed gives them to the USB device, not to its disk, whose name stays empty")
        return None


def zolk_adm(road: Road) -> dict:
    asan = os.environ.get("ASAN_OPTIONS", "")
    runs = []
    explanations = Explanations()
    for arguments in zolk_adm_commands(road):
        done = road.run(["umockdev-run", "--device", str(road.bed), "--", ZOLK_ADM, *arguments],
                        ASAN_OPTIONS=f"{asan}:verify_asan_link_order=0".lstrip(":"), LC_ALL="C")
        runs.append({"argv": ["zolk-adm", *arguments], "stdout": done.stdout,
                     "stderr": done.stderr, "status": done.returncode,
                     "restarts_so_far": len(restarts(road))})
        say(f"zolk-adm {' '.join(arguments)}: status {done.returncode}")
        for line in text_lines(done.stdout + done.stderr):
            say(f"  {line}")
            explained = explanations.of(line)
            if explained:
                say(f"  {explained}")
        if done.returncode != 0:
            last = (text_lines(done.stderr.strip()) or ["(no message)"])[-1]
            raise StepFailed(f"zolk-adm {' '.join(arguments)}: {last} (status {done.returncode})")
    return {"runs": runs}


# -- 5: what came out ----------------------------------------------------------------
def journal_entry() -> dict | None:
    for line in lines_of(JOURNAL):
        try:
            entry = json.loads(line)
        except ValueError:
            continue
        fields = entry.get("MSG", {}).get("velto-custom", {})
        if fields.get("message_id") == "zolk_device_added":
            return {"line": line, "keys": list(entry), "fields": fields}
    return None


def send_event_strings(road: Road) -> list[str] | None:
    """The string arguments of the first sendEvent signal dbus-monitor printed."""
    lines = text_lines(signals_seen(road))
    for index, line in enumerate(lines):
        if "member=sendEvent" in line:
            strings = [l.strip()[len('string "'):-1] for l in lines[index + 1:index + 8]
                       if l.strip().startswith('string "')]
            return strings if len(strings) == 7 else None
    return None


def restarts(road: Road) -> list[list[str]]:
    return [c for c in road.calls("systemctl") if c[1:2] == ["restart"] and "syslog-ng" in c[2]]


def times(count: int) -> str:
    return "once" if count == 1 else f"{count} times"


def restarting_commands(road: Road) -> list[str]:
    """The zolk-adm commands after which the service manager restarted the log daemon."""
    runs = road.summary_facts("zolk-adm").get("runs", [])
    before = [0] + [r["restarts_so_far"] for r in runs]
    return [" ".join(r["argv"][1:3]) for r, earlier in zip(runs, before) if r["restarts_so_far"] > earlier]


def outcomes(road: Road) -> dict:
    record = wait_for("zolk-device-added record in /var/log/syslog",
                      line_with(SYSLOG, 'type="zolk-device-added"'))
    say(f"system log: {record}")
    entry = wait_for("zolk_device_added line in the events journal", journal_entry)
    say(f"events journal {JOURNAL}: {entry['line']}")
    strings = wait_for("sendEvent signal", lambda: send_event_strings(road))
    say(f"D-Bus sendEvent: {strings}")
    devices = DEVICES_FILE.read_text()
    say(f"{DEVICES_FILE}: {devices.strip()}")
    rules = {str(p): lines_of(p) for p in (CLASSIFICATION_RULES, LOCAL_RULES)}
    for path, lines in rules.items():
        say(f"{path}: {len(lines)} lines")
    folders = {str(f): f"{stat.S_IMODE(f.stat().st_mode):o}"
               for f in (LOCAL_RULES.parent.parent, LOCAL_RULES.parent)}
    say(f"made by zolk-adm, as udev's package (not installed here) would have: "
        f"{', '.join(f'{f} (mode {m})' for f, m in folders.items())}")
    restarted = restarts(road)
    say(f"log daemon restarted through the service manager {times(len(restarted))} "
        f"(after {' and '.join(restarting_commands(road)) or 'no command'}): a root program that "
        "defines a new event type restarts it so that it reads the type; here the demo's "
        "systemctl stand-in restarts the demo's daemon")
    return {"syslog_record": record, "journal": entry, "signal": strings, "devices_file": devices,
            "rule_files": rules, "rule_folders": folders, "restarts": restarted}


# -- 6: diagnostics ----------------------------------------------------------------
def diagnostics(road: Road) -> dict:
    config = str(DIAGNOSTICS_CONFIG)
    probe = road.run(["velto-event-diagnostics", "-c", config, "-e"], timeout=60)
    say(f"echo probe: {probe.stdout.strip() or probe.stderr.strip()} (status {probe.returncode})")
    if probe.returncode != 0 or "Echoprobe succeed" not in probe.stdout:
        raise StepFailed(f"echo probe: {probe.stdout}{probe.stderr}".strip())
    once = road.run(["velto-event-diagnostics", "-c", config], timeout=120)
    say(f"one diagnostics cycle: status {once.returncode}")
    if once.returncode != 0:
        raise StepFailed(f"diagnostics cycle: status {once.returncode}: {once.stderr.strip()}")
    report = DIAGNOSTICS_REPORT.read_text(errors="replace")
    say(f"report {DIAGNOSTICS_REPORT}: {(text_lines(report.strip()) or [''])[-1]}")
    start = wait_for("EVENT_DIAGNOSTICS_START record", line_with(SYSLOG, "type=EVENT_DIAGNOSTICS_START"))
    end = wait_for("EVENT_DIAGNOSTICS_END record", line_with(SYSLOG, "type=EVENT_DIAGNOSTICS_END"))
    say(f"system log: {start}")
    say(f"system log: {end}")
    audit_rules = lines_of(AUDIT_RULES)
    auditctl = road.calls("auditctl")
    say(f"{AUDIT_RULES}: {len(audit_rules)} rules; auditctl called {times(len(auditctl))}: a recording "
        "stand-in took the call, nothing was loaded into the kernel's audit system")
    return {"echoprobe": {"stdout": probe.stdout, "status": probe.returncode},
            "once": {"stdout": once.stdout, "stderr": once.stderr, "status": once.returncode},
            "report": report, "start_record": start, "end_record": end,
            "audit_rules": audit_rules, "auditctl_calls": auditctl}


# -- 7: stop ----------------------------------------------------------------------
def stop(road: Road) -> dict:
    stopped = road.stop_all()
    say(f"stopped: {', '.join(stopped)}; the namespace goes with the runner")
    return {"stopped": stopped}


STEPS = (("install", install), ("services", services), ("test bed", test_bed),
         ("zolk-adm", zolk_adm), ("what came out", outcomes), ("diagnostics", diagnostics),
         ("stop", stop))
