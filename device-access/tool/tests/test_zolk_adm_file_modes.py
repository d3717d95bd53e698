"""Every file zolk-adm writes gets its own mode, whatever the umask and
whatever wider mode a file in its place had: the rule files and the stores
0644, the locks and the records beside a store 0600. Only root can then
change what udev does with a device."""
import shlex
import stat

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    ADMIN_CONF,
    CLASSIFICATION_RULES,
    DEVICES_CFG,
    LOCAL_RULES,
    UDEV_DISK,
    zolk_bed,
)

ADMIN_LOCK = ADMIN_CONF + ".lock"
DEVICES_LOCK = DEVICES_CFG + ".lock"
MODES = {
    ADMIN_CONF: 0o644,
    DEVICES_CFG: 0o644,
    LOCAL_RULES: 0o644,
    CLASSIFICATION_RULES: 0o644,
    ADMIN_LOCK: 0o600,
    DEVICES_LOCK: 0o600,
}
# A line a user would add to a rule file to have udev run a program as root.
PLANTED = 'ENV{ZOLK_TYPE}=="storage", RUN+="/bin/touch /owned"\n'


def admin(state: str, force_deny: str = "disabled") -> str:
    return (f'dac : {{ state = "{state}"; force-deny = "{force_deny}"; '
            'protect-critical-devices = "disabled"; };\n')


def mode(zolk_bed, fixed: str) -> int:
    return stat.S_IMODE(zolk_bed.path(fixed).stat().st_mode)


def test_no_user_can_make_udev_run_a_program_after_a_change_made_under_umask_000(zolk_bed):
    zolk_bed.write_admin(admin("disabled"))
    assert zolk_bed.run("state", "enable", umask="000") == ("", "", 0)
    for rule_file in (LOCAL_RULES, CLASSIFICATION_RULES):
        appended = zolk_bed.run("-c", f"printf %s {shlex.quote(PLANTED)} >> {rule_file}", program="/bin/sh",
                                uid=1000)
        assert appended.status != 0 and "Permission denied" in appended.stderr, (rule_file, appended)
    disk, = zolk_bed.udev(UDEV_DISK)
    assert disk.properties.get("ZOLK_TYPE") == "storage" and "/bin/touch /owned" not in disk.programs, disk.programs
    # Nor after a commit under the usual umask, which rewrites them.
    zolk_bed.write_admin(admin("enabled", force_deny="enabled"))
    assert zolk_bed.run("commit", umask="022") == ("", "", 0)
    assert {fixed: oct(mode(zolk_bed, fixed)) for fixed in (LOCAL_RULES, CLASSIFICATION_RULES)} == {
        LOCAL_RULES: "0o644", CLASSIFICATION_RULES: "0o644"}


# Each command with the files it writes.
COMMANDS = {
    "state": (("state", "enable"), (ADMIN_CONF, ADMIN_LOCK, LOCAL_RULES, CLASSIFICATION_RULES)),
    "rules-add": (("rules", "add", "disks", "block,type=storage"), (DEVICES_CFG, DEVICES_LOCK, ADMIN_LOCK)),
    "commit": (("commit",), (ADMIN_LOCK, LOCAL_RULES, CLASSIFICATION_RULES)),
}


@pytest.mark.parametrize("umask, before", [("000", None), ("077", None), ("022", 0o666), ("000", 0o4777)],
                         ids=["new-umask-000", "new-umask-077", "wide-files-before", "setuid-files-before"])
@pytest.mark.parametrize("command", COMMANDS)
def test_every_file_written_gets_its_mode(zolk_bed, umask, before, command):
    args, written = COMMANDS[command]
    state = "disabled" if command == "state" else "enabled"
    if before is not None:
        for fixed in MODES:
            zolk_bed.path(fixed).write_text("# old\n" if fixed.endswith(".rules") else "")
            zolk_bed.path(fixed).chmod(before)
    zolk_bed.write_admin(admin(state))
    assert zolk_bed.run(*args, umask=umask) == ("disks\n" if command == "rules-add" else "", "", 0)
    assert {fixed: oct(mode(zolk_bed, fixed)) for fixed in written} == {fixed: oct(MODES[fixed]) for fixed in written}
