"""A rules command killed at any step of its save leaves the devices file as
it was or as the command writes it, whole; the command run again then
finishes the change (or finds it done). A store of several hundred rules is
read in pieces and written back where it changed, and a command reads it
once for its checks and its save."""
from __future__ import annotations

import pytest

from zolk_adm_harness import DEVICES_CFG, ZOLK_ADM, zolk_bed  # noqa: F401 (fixture)

STORE = "".join(
    f'pad{i} : {{ type = "allow"; enabled = true; expressions = ( "serial==PAD{i}" ); }};\n' for i in range(300))
# Every step at which the file or a part of it is written, put in place or
# made to last; a kill at the n-th call of each.
STEPS = ("write", "pwrite64", "fsync", "fdatasync", "rename", "renameat", "renameat2", "unlink", "unlinkat")
QUIET = {"ASAN_OPTIONS": "detect_leaks=0"}  # a killed run leaves its memory
CHANGES = [
    (("rules", "add", "k_added", "allow,serial=KADDED"), "there is an equivalent rule: k_added"),
    (("rules", "modify", "pad120", "desc=changed"), None),
    (("rules", "delete", "pad200"), "rule not exists: pad200"),
]


def traced_counts(zolk_bed, args) -> dict[str, int]:
    """How often the command makes each call of STEPS, from a traced run."""
    zolk_bed.write_devices(STORE)
    log = zolk_bed.root / "strace.log"
    zolk_bed.run(*args, wrapper=("strace", "-f", "-qq", "-o", str(log), "-e", "trace=" + ",".join(STEPS)), env=QUIET)
    counts: dict[str, int] = {}
    for line in log.read_text().splitlines():
        call = line.split(None, 1)[-1].split("(", 1)[0]
        if call in STEPS:
            counts[call] = counts.get(call, 0) + 1
    return counts


@pytest.mark.parametrize("args, done_already", CHANGES, ids=["add", "modify", "delete"])
def test_a_kill_at_any_step_of_a_save_leaves_the_old_or_the_new_file(zolk_bed, args, done_already):
    devices = zolk_bed.path(DEVICES_CFG)
    zolk_bed.write_devices(STORE)
    assert zolk_bed.run(*args).status == 0
    new = devices.read_text()
    assert new != STORE
    counts = traced_counts(zolk_bed, args)
    # The store's rename, and the record of the reports the change owes.
    assert counts.get("rename", 0) + counts.get("renameat", 0) + counts.get("renameat2", 0) >= 1, counts
    killed = 0
    for call, count in counts.items():
        for n in range(1, count + 1):
            zolk_bed.write_devices(STORE)
            run = zolk_bed.run(*args, env=QUIET, wrapper=("strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}",
                                                          "-e", f"inject={call}:signal=KILL:when={n}"))
            assert run.status != 0, (call, n)
            killed += 1
            left = devices.read_text()
            assert left in (STORE, new), (call, n)
            again = zolk_bed.run(*args)
            if left == STORE or done_already is None:
                assert again.status == 0, (call, n, again)
            else:
                assert (again.status, done_already in again.stderr) == (8, True), (call, n, again)
            assert devices.read_text() == new, (call, n)
    assert killed


def test_a_change_reads_the_store_once_and_writes_it_once(zolk_bed):
    """The checks and the save of one command share one read of the file."""
    devices = zolk_bed.path(DEVICES_CFG)
    for args, _ in CHANGES:
        zolk_bed.write_devices(STORE)
        log = zolk_bed.root / "opens.log"
        run = zolk_bed.run(*args, env=QUIET, wrapper=("strace", "-f", "-qq", "-o", str(log),
                                                      "-e", "trace=openat,rename,renameat,renameat2"))
        assert run.status == 0, run
        calls = log.read_text().splitlines()
        reads = [c for c in calls if f'"{DEVICES_CFG}", O_RDONLY' in c]
        puts = [c for c in calls if "rename" in c and c.rstrip().endswith(" = 0") and f'"{DEVICES_CFG}"' in c]
        assert (len(reads), len(puts)) == (1, 1), (args, calls)
        assert devices.read_text() != STORE


@pytest.mark.parametrize("args, done_already", CHANGES, ids=["add", "modify", "delete"])
def test_a_full_file_system_fails_the_save_with_its_cause_and_keeps_the_old_store(zolk_bed, args, done_already):
    """The store's folder a small file system of its own, filled up: the
    command says why, the file is as it was, no temporary file or record is
    left, and the command run again once there is room finishes."""
    with zolk_bed.small_etc("256k"):
        folder = zolk_bed.path(DEVICES_CFG).parent
        folder.mkdir()
        zolk_bed.write_devices(STORE)
        zolk_bed.path("/etc/torvik/ZOLK/rules.cfg").write_text("")
        filler = zolk_bed.fill_up()
        assert zolk_bed.run(*args) == (
            "", f"{ZOLK_ADM}: Can't write file {DEVICES_CFG}: No space left on device\n", 8)
        assert zolk_bed.path(DEVICES_CFG).read_text() == STORE
        assert sorted(p.name for p in folder.iterdir()) == ["devices.cfg", "devices.cfg.lock", "rules.cfg"]
        filler.unlink()
        assert zolk_bed.run(*args, env=QUIET).status == 0
        assert zolk_bed.path(DEVICES_CFG).read_text() != STORE
