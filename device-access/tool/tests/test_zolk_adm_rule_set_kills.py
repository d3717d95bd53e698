"""A command killed at any step of its change of the rule files leaves a
state in which udev gives each device the verdict of the set before or of
the set after: never a missing, cut or half-switched set, and never a device
that both sets block let through. The switch shows then tell the old state
or say that the rule files lag behind the saved switches, and the command
run again finishes the change.

Judged by udev itself (udevadm test on the devices of UDEV_DEVICES): the
keyboard (type hid) must never be blocked, the stick's disk (type storage)
is blocked by one set at least."""
from __future__ import annotations

import shutil
from pathlib import Path

import pytest

from rule_set_beds import FILLER, OLD_RULES, OUT_OF_STEP, admin, judge, upgrade
from zolk_adm_harness import CLASSIFICATION_RULES, LOCAL_RULES, zolk_bed  # noqa: F401 (fixture)

PER_RULE_LOCAL = "/etc/udev/rules.d/99velto-zolk-00-local-flash.rules"
# The steps at which a reader may see a change: a file put in place or
# removed, and a write into a rule file itself (never into a temporary file;
# strace names a written file by its real path, and /lib is often a link).
STATE_CHANGES = ("rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir")
WRITES = ("write", "pwrite64", "ftruncate")
WRITTEN = tuple(str(Path(path).parent.resolve() / Path(path).name) for path in (LOCAL_RULES, CLASSIFICATION_RULES))
QUIET = {"ASAN_OPTIONS": "detect_leaks=0"}  # a killed run leaves its memory
ALREADY_SET = "The required DAC state is already set\n"


def metadata_upgrade(zolk_bed):
    zolk_bed.write_admin(admin("enabled"))
    zolk_bed.write_devices(OLD_RULES)
    assert zolk_bed.run("commit") == ("", "", 0)
    upgrade(zolk_bed)
    return ("commit",)


def enabling(zolk_bed):
    zolk_bed.write_admin(admin("disabled"))
    zolk_bed.write_devices(OLD_RULES + FILLER)
    return ("state", "enable")


def disabling(zolk_bed):
    zolk_bed.write_admin(admin("enabled"))
    zolk_bed.write_devices(OLD_RULES)
    assert zolk_bed.run("commit") == ("", "", 0)
    # A rule file of the library's older interface for the keyboard, which
    # the switch removes.
    zolk_bed.path(PER_RULE_LOCAL).write_text('ENV{ID_SERIAL}=="*K1234*", ENV{ZOLK_PROCESSED}="1"\n')
    return ("state", "disable")


class Bed:
    """The scratch folders of a bed, put back as they were before each try."""

    def __init__(self, zolk_bed):
        self.zolk_bed = zolk_bed
        self.saved = zolk_bed.root / "saved"
        for name, folder in self.folders():
            shutil.copytree(folder, self.saved / name, symlinks=True)

    def folders(self):
        return [(Path(fixed).name + str(n), folder) for n, (fixed, folder) in enumerate(self.zolk_bed.mounts().items())]

    def restore(self) -> None:
        for name, folder in self.folders():
            shutil.rmtree(folder)
            shutil.copytree(self.saved / name, folder, symlinks=True)


def traced_steps(bed: Bed, args) -> list[tuple[tuple[str, ...], str, int]]:
    """The steps of the command, from one traced run: (strace's path filter,
    syscall, how often). strace -y names the file of each written fd."""
    zolk_bed = bed.zolk_bed
    bed.restore()
    log = zolk_bed.root / "strace.log"
    zolk_bed.run(*args, wrapper=("strace", "-f", "--seccomp-bpf", "-qq", "-y", "-o", str(log),
                                 "-e", "trace=" + ",".join(STATE_CHANGES + WRITES)), env=QUIET)
    counts: dict[str, int] = {}
    for line in log.read_text().splitlines():
        call, _, arguments = line.split(None, 1)[-1].partition("(")
        if call in STATE_CHANGES or (call in WRITES and arguments.split(">", 1)[0].split("<", 1)[-1] in WRITTEN):
            counts[call] = counts.get(call, 0) + 1
    paths = ("-P", WRITTEN[0], "-P", WRITTEN[1])
    return [(paths if call in WRITES else (), call, count) for call, count in counts.items()]


@pytest.mark.parametrize("scenario", [metadata_upgrade, enabling, disabling])
def test_a_kill_at_any_step_leaves_the_old_or_the_new_verdict_and_running_again_finishes(zolk_bed, scenario):
    args = scenario(zolk_bed)
    before, old_show = zolk_bed.rule_files(), zolk_bed.run("state")
    bed = Bed(zolk_bed)
    assert zolk_bed.run(*args) == ("", "", 0)
    finished, new_show = zolk_bed.rule_files(), zolk_bed.run("state")

    killed_states = []
    for paths, call, count in traced_steps(bed, args):
        for n in range(1, count + 1):
            bed.restore()
            killed = zolk_bed.run(*args, wrapper=("strace", "-f", "-qq", "-o", "/dev/null", *paths,
                                                  "-e", f"trace={call}", "-e", f"inject={call}:signal=KILL:when={n}"),
                                  env=QUIET)
            assert killed.status != 0, (call, n)
            files = zolk_bed.rule_files()
            # A show tells the state the rule files follow, or that they lag
            # behind (asked where the files are not yet the new ones).
            killed_states.append(((call, n), files, None if files == finished else zolk_bed.run("state", env=QUIET)))
            # Run again, the command finishes the change: never "already set"
            # while any of it is left (killed as it removed the record of a
            # report it had sent, it had finished: the report is sent again).
            finished_before = files == finished and zolk_bed.run("state", env=QUIET) == new_show
            again = zolk_bed.run(*args)
            assert again == ("", "", 0) or (finished_before and again == ("", ALREADY_SET, 0)), (call, n, again)
            assert zolk_bed.rule_files() == finished, (call, n)
    assert killed_states
    assert zolk_bed.run("state").status in (0, 1)

    verdicts = judge(zolk_bed, [before, finished, *(files for _, files, _ in killed_states)])
    old, new = verdicts[before], verdicts[finished]
    # The disk blocked by one set at least, the keyboard by none.
    assert "1" in (old[0][0], new[0][0]) and old[1][0] is None and new[1][0] is None
    for step, files, shown in killed_states:
        seen = verdicts[files]
        assert all(v in (o, w) for v, o, w in zip(seen, old, new)), (step, seen, old, new)
        if seen != new:
            assert shown in (old_show, ("", OUT_OF_STEP, 8)), (step, shown)
