#!/usr/bin/python3
"""zolk-adm listings against what they cannot avoid doing.

- Rules listing: `rules` and `-J rules` against a program that only reads
  the devices file (zolk::load_devices), for 1,000 and 10,000 rules.
- Adding a rule: `rules add` of one rule against the same read, for 1,000
  and 10,000 saved rules, and how it grows from 1,000 to 10,000.
- Devices listings: `devices`, `-J devices`, `devices tree` and
  `-J devices tree` inside umockdev beds of 100 and 1,000 devices, against a
  bare libudev walk reading every device's properties, and how each grows
  from 100 to 1,000 devices.
- Batches on a real disk: `-f rules convert` of 40 old-format rules and
  `-f rules delete` of 40 rules, with /etc/torvik on the disk of the build
  (a tmpfs would hide what syncing costs); with BENCH_BASELINE_ZOLK_ADM,
  against that build's: at most 1.2 times its time.
- Commit: `commit` of 1,000 and 10,000 rules after a rule changed and after
  force-deny changed (every run changes the rule files), with the rule
  folders on the disk of the checkout (a tmpfs would hide what syncing
  costs). With BENCH_BASELINE_ZOLK_ADM naming another build's zolk-adm, both
  run in alternation and the median of the rounds' ratios counts: no slower than
  it.

Run by `make bench` (as root) after the optimised build in $BENCH_DIR
(default build-bench); `bench_zolk_adm.py --commit-only` times commit alone,
`--only rules,add,commit,devices` the parts named. Everything runs inside one namespace runner with
tmpfs over the fixed paths; each command is its own process, the median of
7 runs is printed. The commands compared run in alternation, each round
held to one processor (the next round to the next one), the sizes compared
in every round too; a ratio is the median of the rounds' own ratios. The
processors of a virtual machine need not run alike, nor alike for a small
and a large job, and they drift: both sides of a ratio ran on the same
processor moments apart.
"""
from __future__ import annotations

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO))

from tests.harness.bench_cpus import rounds_on_each_cpu  # noqa: E402
from tests.harness.bench_report import Figure, conditions, report  # noqa: E402

sys.path.insert(0, str(HERE.parent / "tool" / "tests"))
from runner_guard import outside_runner  # noqa: E402

BUILD = REPO / os.environ.get("BENCH_DIR", "build-bench")
TOOL = BUILD / "device-access" / "tool"
ZOLK_ADM = TOOL / "zolk-adm"
LOAD_DEVICES = TOOL / "bench" / "zolk_adm_bench_load_devices"
UDEV_WALK = TOOL / "bench" / "zolk_adm_bench_udev_walk"
NSRUN = REPO / "tests" / "harness" / "nsrun"
METADATA_FIXTURE = REPO / "device-access" / "tool" / "tests" / "data" / "metadata.conf"
FIXED = ["/etc/torvik", "/usr/lib/torvik", "/usr/share/syslog-ng-mod-velto"]
# Bound over the rule folders: folders on the disk of the build.
RULE_FOLDERS = ["/etc/udev/rules.d", "/lib/udev/rules.d"]
LOCAL_RULES = Path("/etc/udev/rules.d/99velto-zolk-10-local.rules")
BASELINE = os.environ.get("BENCH_BASELINE_ZOLK_ADM", "")
COMMIT_SIZES = (1000, 10000)
COMMIT_RUNS = 15  # a commit's syncs make it noisier than a listing
# A commit may cost what the baseline's did, within the noise of a median.
COMMIT_TARGET = 1.03
RUNS = 7

RULE_SIZES = (1000, 10000)
ADD_TARGET = 1.5
ADD_GROWTH_TARGET = 12.0
RULE_TARGETS = {("rules",): {1000: 1.2, 10000: 1.2}, ("-J", "rules"): {1000: 1.6, 10000: 1.3}}
BED_SIZES = (100, 1000)
DEVICE_COMMANDS = [("devices",), ("-J", "devices"), ("devices", "tree"), ("-J", "devices", "tree")]
WALK_TARGET = 2.0
GROWTH_TARGET = 10.0

LEGACY_RULES = "".join(
    f'legacy{i} : {{ enabled = true; expressions = ( "ATTRS{{idVendor}}==\\"0{i}81\\"" ); }};\n' for i in range(4))


def rule(name: str, action: str, expressions: list[str], enabled: bool = True, extra: str = "") -> str:
    listed = ", ".join('"' + e + '"' for e in expressions)
    return (f'{name} : {{ type = "{action}"; enabled = {"true" if enabled else "false"}; description = ""; '
            f'expressions = ( {listed} );{extra} }};\n')


ASSIGNMENTS = ' user = "root"; group = "root"; mode = "640"; kmrl = "0:0:0x0:0x0!"; audit = "0x0:0x0";'


def rules_mix(count: int) -> str:
    """Serial, vendor+model, type, type-on-bus with assignments and bus rules;
    every seventh disabled, a few naming a legacy rule."""
    kinds = [
        lambda i: ("allow", [f"serial==S{i:08X}"], ""),
        lambda i: ("block", [f"vendor=={i % 0xffff:04x}", f"model=={(i * 7) % 0xffff:04x}"], ""),
        lambda i: ("block", ["type==storage"], ""),
        lambda i: ("by_rule", ["bus==usb", "type==storage"], ASSIGNMENTS),
        lambda i: ("allow", ["bus==pci"], ""),
    ]
    text = []
    for i in range(count):
        action, expressions, extra = kinds[i % len(kinds)](i)
        if i % 250 == 0:
            extra += f' access_rules = ( "legacy{(i // 250) % 4}" );'
        text.append(rule(f"rule{i}", action, expressions, enabled=i % 7 != 0, extra=extra))
    return "".join(text)


def devices_rules() -> str:
    """About 30 rules, the same for every bed."""
    text = [rule(f"stick{i}", "allow" if i % 2 else "block", [f"serial==STICK{i:05d}"]) for i in range(20)]
    text += [rule(f"model{i}", "block", ["vendor==2b3a", f"model==7a{i:02d}"]) for i in range(5)]
    text += [rule("no_storage", "block", ["type==storage"]),
             rule("pci_storage", "allow", ["bus==pci", "type==storage"]),
             rule("usb_owner", "by_rule", ["bus==usb", "type==storage"], extra=ASSIGNMENTS),
             rule("no_pci", "block", ["bus==pci"], enabled=False),
             rule("hid_allow", "allow", ["type==hid"])]
    return "".join(text)


def bed_device(devpath: str, properties: dict[str, str]) -> str:
    return "\n".join([f"P: {devpath}"] + [f"E: {k}={v}" for k, v in properties.items()]) + "\n"


def bed(count: int) -> str:
    """Groups of five: a hidden hub with a stick and its disk, a keyboard,
    and a disk on pci."""
    devices = []
    for g in range(count // 5):
        hub = f"/devices/pci0000:00/0000:00:14.0/usb{g}"
        stick = f"{hub}/{g}-1"
        devices += [
            bed_device(hub, {"SUBSYSTEM": "usb", "DEVTYPE": "usb_device", "ZOLK_TYPE": "hub", "ZOLK_BUS": "usb",
                             "ZOLK_TYPES": ":hub", "ZOLK_DISPLAY": "false"}),
            bed_device(stick, {"SUBSYSTEM": "usb", "DEVNAME": f"/dev/bus/usb/{g:03d}/002",
                               "ID_SERIAL": f"Kestrel_Flash_STICK{g:05d}", "ID_SERIAL_SHORT": f"STICK{g:05d}",
                               "ID_VENDOR_ID": "1f2e", "ID_MODEL_ID": "3d4c", "ID_VENDOR": "Kestrel",
                               "ID_MODEL": "Flash_Drive", "ID_VENDOR_FROM_DATABASE": "Kestrel Devices",
                               "ID_MODEL_FROM_DATABASE": "Flash Drive 16G", "ZOLK_TYPE": "storage",
                               "ZOLK_TYPES": ":storage", "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "true"}),
            bed_device(f"{stick}/{g}-1:1.0/host{g}/target{g}:0:0/{g}:0:0:0/block/sdx{g}",
                       {"SUBSYSTEM": "block", "DEVTYPE": "disk", "DEVNAME": f"/dev/sdx{g}",
                        "ID_SERIAL": f"Kestrel_Flash_STICK{g:05d}-0:0", "ZOLK_TYPE": "storage",
                        "ZOLK_TYPES": ":storage", "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "1"}),
            bed_device(f"{hub}/{g}-2/{g}-2:1.0/input/input{g}/event{g}",
                       {"SUBSYSTEM": "input", "DEVNAME": f"/dev/input/event{g}", "ID_VENDOR_ID": "2b3a",
                        "ID_MODEL_ID": f"7a{g % 10:02d}", "ID_VENDOR": "Orlan", "ID_MODEL": "Compact_Keyboard",
                        "ZOLK_TYPE": "hid", "ZOLK_TYPES": ":hid", "ZOLK_BUS": "usb", "ZOLK_DISPLAY": "yes"}),
            bed_device(f"/devices/pci0000:00/0000:00:1f.{g}/ata{g}/host{g}/block/nvx{g}",
                       {"SUBSYSTEM": "block", "DEVTYPE": "disk", "DEVNAME": f"/dev/nvx{g}",
                        "ID_SERIAL": f"Disk_NV{g:05d}", "ID_MODEL": "Disk", "ZOLK_TYPE": "storage",
                        "ZOLK_TYPES": ":storage", "ZOLK_BUS": "pci", "ZOLK_DISPLAY": "true"}),
        ]
    return "\n".join(devices)


Samples = dict[str, list[float]]


def timed(command: list[str]) -> float:
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"bench_zolk_adm: {' '.join(command)} failed: {done.stderr.decode()}")
    return elapsed


def round_samples(commands: dict[str, list[str]]) -> Samples:
    """Wall time of each command in each of RUNS rounds, the commands
    interleaved within a round, each round on one processor."""
    samples: Samples = {name: [] for name in commands}
    for _ in rounds_on_each_cpu(RUNS):
        for name, command in commands.items():
            samples[name].append(timed(command))
    return samples


def medians(samples: Samples) -> dict[str, float]:
    return {name: statistics.median(values) for name, values in samples.items()}


def paired(numerator: list[float], denominator: list[float]) -> float:
    """The median of the rounds' own ratios: both sides of each ratio ran
    on the same processor moments apart."""
    return statistics.median(n / d for n, d in zip(numerator, denominator, strict=True))


def build_type() -> str:
    return next((line.split("=", 1)[1] for line in (BUILD / "CMakeCache.txt").read_text().splitlines()
                 if line.startswith("CMAKE_BUILD_TYPE:")), "unknown")


def ratio(label: str, value: float, target: float) -> Figure:
    return Figure(label, value, "x", "<=", target)


def rules_listing(figures: list[Figure]) -> None:
    Path("/etc/torvik/ZOLK/rules.cfg").write_text(LEGACY_RULES)
    devices_cfg = Path("/etc/torvik/ZOLK/devices.cfg")
    devices_cfg.write_text(rules_mix(5))
    probe = subprocess.run([str(ZOLK_ADM), "rules"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"rules listing: skipped, zolk-adm rules answers: {probe.stderr.strip()}")
        return
    for size in RULE_SIZES:
        devices_cfg.write_text(rules_mix(size))
        commands = {"baseline": [str(LOAD_DEVICES)]}
        commands.update({" ".join(args): [str(ZOLK_ADM), *args] for args in RULE_TARGETS})
        samples = round_samples(commands)
        times = medians(samples)
        print(f"rules listing, {size} rules: load_devices {times['baseline'] * 1000:.1f} ms")
        for args, targets in RULE_TARGETS.items():
            name = " ".join(args)
            print(f"  zolk-adm {name}: {times[name] * 1000:.1f} ms")
            figures.append(ratio(f"zolk-adm {name} / load_devices, {size} rules",
                                 paired(samples[name], samples["baseline"]), targets[size]))


def rules_add_timing(figures: list[Figure]) -> None:
    """`rules add` of one rule, the store put back before each run (not
    timed), alternated with a program that only reads the store; both
    sizes in every round."""
    devices_cfg = Path("/etc/torvik/ZOLK/devices.cfg")
    Path("/etc/torvik/ZOLK/rules.cfg").write_text(LEGACY_RULES)
    added = [str(ZOLK_ADM), "rules", "add", "bench_added", "allow,serial=BENCHADDED"]
    stores = {size: rules_mix(size) for size in RULE_SIZES}
    samples: dict[int, Samples] = {size: {"baseline": [], "add": []} for size in RULE_SIZES}
    for _ in rounds_on_each_cpu(RUNS):
        for size, store in stores.items():
            devices_cfg.write_text(store)
            samples[size]["baseline"].append(timed([str(LOAD_DEVICES)]))
            samples[size]["add"].append(timed(added))
            # Every run timed added the rule to the whole store.
            if devices_cfg.read_text().count(" :") != size + 1 or "bench_added" not in devices_cfg.read_text():
                sys.exit("bench_zolk_adm: rules add left the store without the rule or a rule short")
    for size in RULE_SIZES:
        times = medians(samples[size])
        print(f"rules add, {size} rules: load_devices {times['baseline'] * 1000:.1f} ms, "
              f"rules add {times['add'] * 1000:.1f} ms")
        figures.append(ratio(f"zolk-adm rules add / load_devices, {size} rules",
                             paired(samples[size]["add"], samples[size]["baseline"]), ADD_TARGET))
    small, large = RULE_SIZES
    figures.append(ratio(f"zolk-adm rules add, growth {small} to {large} rules",
                         paired(samples[large]["add"], samples[small]["add"]), ADD_GROWTH_TARGET))


# Two kinds of commit, each run changing the rule files: after a rule
# changed (a description, so the local rules file changes) and after
# force-deny changed (the classification file changes too).
COMMIT_KINDS = ("after a rule change", "after a force-deny change")


def commit_round(run: int, names: list[str]) -> tuple[int, list[str]]:
    """The variant a round commits and the order its programs run in. Every
    program of a round commits the same change from the same files, so that
    a round's ratio compares like with like; the variant alternates from
    round to round (each round changes the files), the order every other
    pair of rounds (each program runs first as often, on each variant)."""
    return run % 2, names if (run // 2) % 2 == 0 else names[::-1]


def rule_folder_files() -> dict[Path, bytes]:
    return {path: path.read_bytes() for folder in RULE_FOLDERS for path in Path(folder).iterdir() if path.is_file()}


def put_back_rule_folders(files: dict[Path, bytes]) -> None:
    """The rule folders as they were (not timed): the next program of the
    round finds what the one before found."""
    for folder in RULE_FOLDERS:
        for path in Path(folder).iterdir():
            if path.is_file() and path not in files:
                path.unlink()
    for path, data in files.items():
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)


def commit_timing(figures: list[Figure]) -> None:
    """Median wall time of commit, alternating with the baseline's, every
    run committing a change."""
    admin = Path("/etc/torvik/zolk-adm.conf")
    devices_cfg = Path("/etc/torvik/ZOLK/devices.cfg")
    Path("/etc/torvik/ZOLK/rules.cfg").write_text(LEGACY_RULES)
    programs = {"commit": str(ZOLK_ADM)}
    if BASELINE:
        programs["baseline"] = BASELINE
    print(f"commit: {conditions(build_type())} ({BUILD.name}) at the start", flush=True)
    for size in COMMIT_SIZES:
        rules = rules_mix(size)
        # The description of an enabled rule (a disabled one is not in the
        # local rules file, and its change would leave the files as they are).
        enabled = 'rule1 : { type = "block"; enabled = true; description = "'
        assert enabled in rules
        variants = [rules, rules.replace(enabled + '"', enabled + 'changed"', 1)]
        for kind in COMMIT_KINDS:
            samples: dict[str, list[float]] = {name: [] for name in programs}

            def change(flip: int) -> None:
                force_deny = "enabled" if flip and kind == COMMIT_KINDS[1] else "disabled"
                admin.write_text(f'dac : {{ state = "enabled"; force-deny = "{force_deny}"; }};\n')
                devices_cfg.write_text(variants[flip if kind == COMMIT_KINDS[0] else 0])

            # Not timed: the rule files as the other variant leaves them, so
            # that the first round changes them too.
            change(1)
            timed([programs["commit"], "commit"])
            for run in rounds_on_each_cpu(COMMIT_RUNS):
                flip, order = commit_round(run, list(programs))
                before = rule_folder_files()
                for name in order:
                    put_back_rule_folders(before)
                    change(flip)
                    samples[name].append(timed([programs[name], "commit"]))
                    # Every run timed a commit that replaced the rule files.
                    if LOCAL_RULES.read_bytes() == before.get(LOCAL_RULES):
                        sys.exit(f"bench_zolk_adm: {name} commit {kind} left the local rules file as it was")
            times = medians(samples)
            label = f"zolk-adm commit {kind}, {size} rules"
            print(f"{label}: {times['commit'] * 1000:.1f} ms"
                  + (f" (baseline {times['baseline'] * 1000:.1f} ms)" if BASELINE else ""))
            figures.append(Figure(label, times["commit"] * 1000, " ms"))
            if BASELINE:
                figures.append(ratio(f"{label} / baseline", paired(samples["commit"], samples["baseline"]),
                                     COMMIT_TARGET))
    print(f"commit: load {os.getloadavg()[0]:.1f} at the end")


BATCH_RULES = 40
BATCH_TARGET = 1.2


def batch_stores() -> dict[str, tuple[str, list[str]]]:
    """Each batch command and the store it starts from."""
    old = "".join(f'old{n:02} : {{ type = "allow"; enabled = true; '
                  f'expressions = ( "ENV{{ID_SERIAL_SHORT}}==\\"S{n:04}\\"" ); }};\n' for n in range(BATCH_RULES))
    new = "".join(f'del{n:02} : {{ type = "allow"; enabled = true; expressions = ( "serial==S{n:04}" ); }};\n'
                  for n in range(BATCH_RULES))
    return {"-f rules convert": (old, ["-f", "rules", "convert"]),
            "-f rules delete": (new, ["-f", "rules", "delete", "allow"])}


def batch_timing(figures: list[Figure]) -> None:
    """The batches' per-rule saves on the disk folder bound over /etc/torvik,
    alternating with the baseline's, the store put back before each run."""
    subprocess.run(["mount", "--bind", os.environ["ZOLK_BENCH_DISK_ETC"], "/etc/torvik"], check=True)
    try:
        os.makedirs("/etc/torvik/ZOLK", exist_ok=True)
        Path("/etc/torvik/zolk-adm.conf").write_text('dac : { state = "enabled"; };\n')
        batch_rounds(figures)
    finally:
        subprocess.run(["umount", "/etc/torvik"], check=True)


def batch_rounds(figures: list[Figure]) -> None:
    devices_cfg = Path("/etc/torvik/ZOLK/devices.cfg")
    Path("/etc/torvik/ZOLK/rules.cfg").write_text("")
    programs = {"batch": str(ZOLK_ADM)}
    if BASELINE:
        programs["baseline"] = BASELINE
    for label, (store, args) in batch_stores().items():
        samples: Samples = {name: [] for name in programs}
        for run in rounds_on_each_cpu(RUNS):
            order = list(programs) if run % 2 == 0 else list(programs)[::-1]
            for name in order:
                devices_cfg.write_text(store)
                samples[name].append(timed([programs[name], *args]))
                if devices_cfg.read_text() == store:
                    sys.exit(f"bench_zolk_adm: {name} {label} left the store as it was")
        times = medians(samples)
        print(f"zolk-adm {label}, {BATCH_RULES} rules on disk: {times['batch'] * 1000:.1f} ms"
              + (f" (baseline {times['baseline'] * 1000:.1f} ms)" if BASELINE else ""))
        figures.append(Figure(f"zolk-adm {label}, {BATCH_RULES} rules on disk", times["batch"] * 1000, " ms"))
        if BASELINE:
            figures.append(ratio(f"zolk-adm {label}, {BATCH_RULES} rules on disk / baseline",
                                 paired(samples["batch"], samples["baseline"]), BATCH_TARGET))


def time_devices_inside_bed() -> None:
    """Runs under umockdev-run: one round, each command once; prints the
    times as JSON."""
    commands = {"walk": [str(UDEV_WALK)]}
    commands.update({" ".join(args): [str(ZOLK_ADM), *args] for args in DEVICE_COMMANDS})
    print(json.dumps({name: timed(command) for name, command in commands.items()}))


def devices_listing(scratch: Path, figures: list[Figure]) -> None:
    """The beds of every size measured round by round, so that how the
    machine drifts over the minutes of a run hits every size alike."""
    Path("/etc/torvik/ZOLK/devices.cfg").write_text(devices_rules())
    Path("/etc/torvik/ZOLK/rules.cfg").write_text("")
    samples: dict[int, dict[str, list[float]]] = {size: {} for size in BED_SIZES}
    for size in BED_SIZES:
        (scratch / f"bed{size}.umockdev").write_text(bed(size))
    for _ in rounds_on_each_cpu(RUNS):
        for size in BED_SIZES:
            done = subprocess.run(
                ["umockdev-run", "--device", str(scratch / f"bed{size}.umockdev"), "--", sys.executable, __file__,
                 "--inside-bed"], capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"bench_zolk_adm: timing in the bed of {size} failed: {done.stderr}")
            for name, value in json.loads(done.stdout.strip().splitlines()[-1]).items():
                samples[size].setdefault(name, []).append(value)
    measured = {size: medians(by_name) for size, by_name in samples.items()}
    for size in BED_SIZES:
        times = measured[size]
        print(f"devices listings, bed of {size} devices: bare walk {times['walk'] * 1000:.1f} ms")
        for args in DEVICE_COMMANDS:
            name = " ".join(args)
            print(f"  zolk-adm {name}: {times[name] * 1000:.1f} ms")
            figures.append(ratio(f"zolk-adm {name} / bare walk, {size} devices",
                                 paired(samples[size][name], samples[size]["walk"]), WALK_TARGET))
    small, large = BED_SIZES
    print(f"devices listings, growth from {small} to {large} devices "
          f"(bare walk {paired(samples[large]['walk'], samples[small]['walk']):.2f}x)")
    for args in DEVICE_COMMANDS:
        name = " ".join(args)
        figures.append(ratio(f"zolk-adm {name}, growth {small} to {large} devices",
                             paired(samples[large][name], samples[small][name]), GROWTH_TARGET))


def inside_namespace() -> int:
    refusal = outside_runner(*FIXED)
    if refusal:
        sys.exit(f"bench_zolk_adm: {refusal}")
    os.makedirs("/etc/torvik/ZOLK", exist_ok=True)
    os.makedirs("/usr/lib/torvik/ZOLK", exist_ok=True)
    shutil.copyfile(METADATA_FIXTURE, "/usr/lib/torvik/ZOLK/metadata.conf")
    Path("/etc/torvik/zolk-adm.conf").write_text('dac : { state = "enabled"; };\n')
    figures: list[Figure] = []
    parts = chosen_parts()
    print(f"bench_zolk_adm: {conditions(build_type())} at the start", flush=True)
    if "rules" in parts:
        rules_listing(figures)
    if "add" in parts:
        rules_add_timing(figures)
    if "commit" in parts:
        commit_timing(figures)
    if "batch" in parts:
        batch_timing(figures)
    if "devices" in parts:
        with tempfile.TemporaryDirectory(prefix="zolk-adm-bench-") as scratch:
            devices_listing(Path(scratch), figures)
    report("bench_zolk_adm", figures, at=conditions(build_type()))
    return 0


PARTS = ("rules", "add", "commit", "batch", "devices")


def chosen_parts() -> tuple[str, ...]:
    """Every part, commit alone with --commit-only, or those of --only."""
    if "--commit-only" in sys.argv:
        return ("commit",)
    if "--only" in sys.argv:
        named = sys.argv[sys.argv.index("--only") + 1].split(",")
        unknown = set(named) - set(PARTS)
        if unknown:
            sys.exit(f"bench_zolk_adm: no part {', '.join(sorted(unknown))}; parts: {', '.join(PARTS)}")
        return tuple(named)
    return PARTS


def main() -> int:
    if "--inside-bed" in sys.argv:
        time_devices_inside_bed()
        return 0
    if "--inside-namespace" in sys.argv:
        return inside_namespace()
    if os.geteuid() != 0:
        print("bench_zolk_adm: needs root (the namespace runner); skipped")
        return 0
    parts = set(chosen_parts())
    needed = [ZOLK_ADM] + [LOAD_DEVICES] * bool(parts & {"rules", "add"}) + [UDEV_WALK] * ("devices" in parts)
    for program in needed:
        if not program.exists():
            sys.exit(f"bench_zolk_adm: {program} is missing; run make bench")
    if not shutil.which("umockdev-run"):
        sys.exit("bench_zolk_adm: umockdev-run is missing; run scripts/install-deps")
    namespace = [str(NSRUN)] + [option for path in FIXED for option in ("--tmpfs", path)]
    with tempfile.TemporaryDirectory(prefix="zolk-adm-bench-rules-", dir=BUILD) as disk:
        for n, folder in enumerate(RULE_FOLDERS):
            os.makedirs(f"{disk}/{n}")
            namespace += ["--bind", f"{disk}/{n}:{folder}"]
        # The batches put /etc/torvik on the disk of the build for their part.
        os.makedirs(f"{disk}/etc")
        os.environ["ZOLK_BENCH_DISK_ETC"] = f"{disk}/etc"
        return subprocess.run([*namespace, "--", sys.executable, __file__, "--inside-namespace",
                               *sys.argv[1:]]).returncode


if __name__ == "__main__":
    sys.exit(main())
