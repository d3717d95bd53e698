"""Switch commands and commit: what is saved, which rule files are removed
and generated, and how each failure is worded."""
import stat

import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    ADMIN_CONF,
    CLASSIFICATION_RULES,
    DEVICES_CFG,
    LOCAL_RULES,
    METADATA,
    UDEV_DISK,
    UDEV_KEYBOARD,
    ZOLK_ADM,
    ZolkBed,
    zolk_bed,
)

PER_RULE_LOCAL = "/etc/udev/rules.d/99velto-zolk-00-local-flash.rules"
OLD_LOCAL = "/etc/udev/rules.d/99zz_ZOLK_LOCAL_flash.rules"
GENERATED = (LOCAL_RULES, PER_RULE_LOCAL, OLD_LOCAL, CLASSIFICATION_RULES)
AUDIT_LINE = 'ENV{ZOLK_TYPE}=="?*", RUN+="/usr/sbin/zolk-audit-hook"\n'
FORCED_MATCH = 'ENV{ID_FORCED_STORAGE}=="1"'
BUS_BLOCK_SKIPPED = "# Блокирующее правило для шины no-usb проигнорировано:"
USB_BLOCK = 'no-usb : { type = "block"; enabled = true; description = "usb"; expressions = ( "bus==usb" ); };\n'
ALREADY_SET = "The required DAC state is already set\n"


def error(text: str) -> str:
    return f"{ZOLK_ADM}: {text}\n"


def admin(state="disabled", force_deny="disabled", audit="disabled", protect="disabled") -> str:
    return (f'dac : {{ state = "{state}"; force-deny = "{force_deny}"; audit = "{audit}"; '
            f'protect-critical-devices = "{protect}"; }};\n')


def saved(zolk_bed) -> dict[str, str]:
    """The switches of the admin file as libZOLK++ wrote them."""
    members = {}
    for line in zolk_bed.text(ADMIN_CONF).splitlines():
        if "=" in line:
            key, value = line.split("=", 1)
            members[key.strip()] = value.strip().strip(";").strip('"')
    return members


def plant_generated_files(zolk_bed) -> None:
    for fixed in GENERATED:
        zolk_bed.path(fixed).write_text("# old\n")


def generated_files(zolk_bed) -> list[str]:
    return [f for f in GENERATED if zolk_bed.exists(f)]


def test_state_already_resolved_on_by_a_local_rule_file(zolk_bed):
    plant_generated_files(zolk_bed)
    with zolk_bed.keeps(ADMIN_CONF, LOCAL_RULES, CLASSIFICATION_RULES):
        assert zolk_bed.run("state", "enable") == ("", ALREADY_SET, 0)
    assert zolk_bed.run("state", "disable") == ("", "", 0)
    assert saved(zolk_bed) == {"state": "disabled", "force-deny": "disabled", "audit": "disabled",
                               "protect-critical-devices": "enabled"}
    assert generated_files(zolk_bed) == []
    # Only the state command says that nothing changes.
    zolk_bed.write_admin(admin(force_deny="enabled"))
    with zolk_bed.keeps(ADMIN_CONF):
        assert zolk_bed.run("force-deny", "enable") == ("", "", 0)
        assert zolk_bed.run("audit", "disable") == ("", "", 0)
        assert zolk_bed.run("protect-critical-devices", "disable") == ("", "", 0)
        assert zolk_bed.run("state", "disable") == ("", ALREADY_SET, 0)


def test_switch_with_the_state_off_only_removes(zolk_bed):
    zolk_bed.write_admin(admin())
    plant_generated_files(zolk_bed)
    result = zolk_bed.run("audit", "enable")
    assert result == ("", "", 0)
    assert saved(zolk_bed)["audit"] == "enabled"
    assert generated_files(zolk_bed) == []
    # The events library, without its settings tree, says so once; nothing
    # restarts the log daemon.
    assert result.raw_stderr.count("veltoevents: ") == 1
    assert zolk_bed.stubs.calls("systemctl") == []


@pytest.mark.parametrize(
    "force_deny, audit, protect",
    [(True, False, False), (False, True, False), (False, False, True)],
    ids=["force-deny", "audit", "protect"],
)
def test_commit_hands_each_switch_to_its_generator(zolk_bed, force_deny, audit, protect):
    def word(on):
        return "enabled" if on else "disabled"

    zolk_bed.write_admin(admin("enabled", word(force_deny), word(audit), word(protect)))
    zolk_bed.write_devices(USB_BLOCK)
    zolk_bed.path(PER_RULE_LOCAL).write_text("# old\n")
    with zolk_bed.keeps(ADMIN_CONF):
        assert zolk_bed.run("commit") == ("", "", 0)
    local = zolk_bed.text(LOCAL_RULES)
    classification = zolk_bed.text(CLASSIFICATION_RULES)
    assert not zolk_bed.exists(PER_RULE_LOCAL)
    assert (AUDIT_LINE in local) == audit
    assert (FORCED_MATCH in classification) == force_deny
    assert (BUS_BLOCK_SKIPPED in local) == protect


def test_generate_is_commit(zolk_bed):
    zolk_bed.write_admin(admin("enabled"))
    assert zolk_bed.run("gen") == ("", "", 0)
    assert generated_files(zolk_bed) == [LOCAL_RULES, CLASSIFICATION_RULES]


def test_unparsable_admin_file_changes_nothing(zolk_bed):
    zolk_bed.write_admin("dac : { state = ")
    plant_generated_files(zolk_bed)
    cause = f"Can't parse file {ADMIN_CONF}: line 1: syntax error"
    with zolk_bed.keeps(ADMIN_CONF, *GENERATED):
        assert zolk_bed.run("commit") == ("", error(f"unable to apply DAC parameters: {cause}"), 8)
        assert zolk_bed.run("audit", "enable") == ("", error(f"unable to set DAC parameters: {cause}"), 8)


def test_missing_metadata(zolk_bed):
    # A commit that cannot build the new rule set keeps the one udev has.
    zolk_bed.path(METADATA).unlink()
    load_failed = f"unable to apply DAC parameters: Load failed: Can't read from file {METADATA}"
    plant_generated_files(zolk_bed)
    zolk_bed.write_admin(admin("enabled"))
    with zolk_bed.keeps(*GENERATED):
        assert zolk_bed.run("commit") == ("", error(load_failed), 8)

    zolk_bed.write_admin(admin())
    assert zolk_bed.run("commit") == ("", "", 0)
    assert generated_files(zolk_bed) == []

    # The switch is saved before its commit fails; the shows say that the
    # rule files do not follow it.
    assert zolk_bed.run("state", "enable") == ("", error(f"unable to set DAC parameters: {load_failed}"), 8)
    assert saved(zolk_bed)["state"] == "enabled"
    assert zolk_bed.run("state") == ("", error(
        "unable to get DAC parameters: the udev rule files do not follow the saved switches "
        "(a change was interrupted): run 'zolk-adm commit'"), 8)


def test_read_only_rule_directories(zolk_bed):
    # The local rules file goes in place before the classification: a
    # failure leaves the files that were there.
    zolk_bed.write_admin(admin("enabled"))
    assert zolk_bed.run("commit", readonly=["/etc/udev/rules.d"]) == (
        "",
        error("unable to apply DAC parameters: Rule generation failed: "
              f"Unable to create file {LOCAL_RULES}: Read-only file system"),
        8,
    )
    assert generated_files(zolk_bed) == []
    classification_failed = ("", error("unable to apply DAC parameters: Rule generation failed: "
                                       f"Unable to create file {CLASSIFICATION_RULES}: Read-only file system"), 8)
    assert zolk_bed.run("commit", readonly=["/lib/udev/rules.d"]) == classification_failed
    assert generated_files(zolk_bed) == [LOCAL_RULES]
    assert zolk_bed.run("commit") == ("", "", 0)
    zolk_bed.write_admin(admin("enabled", force_deny="enabled"))
    with zolk_bed.keeps(CLASSIFICATION_RULES):
        assert zolk_bed.run("commit", readonly=["/lib/udev/rules.d"]) == classification_failed
    # The classification kept, a commit that keeps it writes only the local rules.
    zolk_bed.write_admin(admin("enabled"))
    assert zolk_bed.run("commit", readonly=["/lib/udev/rules.d"]) == ("", "", 0)


def test_a_system_without_the_udev_rule_folders(tmp_path):
    # As on a Debian without udev's package: the folders are missing until
    # the first commit makes them (0755 whatever the umask) as the package
    # would, and a missing folder is no complaint: it holds no rule file.
    bed = ZolkBed(tmp_path, udev_folders=False)
    assert bed.run("state") == ("disabled\n", "", 1)
    assert bed.run("state", "enable", umask="077") == ("", "", 0)
    assert bed.run("state") == ("enabled\n", "", 0)
    for folder in ("/etc/udev/rules.d", "/lib/udev/rules.d"):
        assert stat.S_IMODE(bed.path(folder).stat().st_mode) == 0o755, folder
    assert bed.run("rules", "add", "block,type=storage") == ("storage_block\n", "", 0)
    assert bed.run("commit") == ("", "", 0)
    disk, keyboard = bed.udev(UDEV_DISK, UDEV_KEYBOARD)
    assert disk.complaints() == [] and keyboard.complaints() == []
    assert disk.properties.get("ZOLK_BLOCKED") == "1" and "ZOLK_BLOCKED" not in keyboard.properties


# Every change takes the lock of the admin configuration first; a user who
# may not write it is told that file, not the configuration beside it, and
# that the command needs root.
@pytest.mark.parametrize("args, prefix", [
    (("state", "enable"), "unable to set DAC parameters: "),
    (("commit",), "unable to apply DAC parameters: "),
    (("rules", "add", "block,type=storage"), ""),
    (("rules", "delete", "kept"), ""),
])
def test_a_user_without_write_access_is_told_the_lock_file(zolk_bed, args, prefix):
    zolk_bed.write_admin(admin())
    zolk_bed.write_devices('kept : { type = "block"; enabled = true; expressions = ( "type==storage" ); };\n')
    with zolk_bed.keeps(ADMIN_CONF, DEVICES_CFG, LOCAL_RULES):
        assert zolk_bed.run(*args, uid=1000) == (
            "", error(f"{prefix}Can't write file {ADMIN_CONF}.lock: Permission denied: this command needs root"), 8)
    assert not zolk_bed.exists(ADMIN_CONF + ".lock")


CRITICAL_BLOCKS = (
    'hid-off : { type = "block"; enabled = false; expressions = ( "type==hid" ); };\n'
    'disks-off : { type = "block"; enabled = true; expressions = ( "type==storage" ); };\n'
    'keyboards : { type = "allow"; enabled = true; expressions = ( "type==hid" ); };\n'
    'hubs-off : { type = "block"; enabled = true; expressions = ( "type==hub", "bus==usb" ); };\n'
)


@pytest.mark.parametrize(
    "options, stdout",
    [([], ""), (["-V"], "There are blocking rules for critical device types:\n  hid-off\n  hubs-off\n")],
    ids=["quiet", "verbose"],
)
def test_protection_lists_blocking_rules_only_when_verbose(zolk_bed, options, stdout):
    zolk_bed.write_admin(admin())
    zolk_bed.write_devices(CRITICAL_BLOCKS)
    assert zolk_bed.run(*options, "protect-critical-devices", "enable") == (stdout, "", 0)
    assert saved(zolk_bed)["protect-critical-devices"] == "enabled"


def test_protection_without_devices_file(zolk_bed):
    zolk_bed.path(DEVICES_CFG).unlink()
    zolk_bed.write_admin(admin())
    with zolk_bed.keeps(ADMIN_CONF):
        assert zolk_bed.run("-V", "protect-critical-devices", "enable") == (
            "", error(f"unable to set DAC parameters: Can't read from file {DEVICES_CFG}"), 8)
    zolk_bed.write_admin(admin(protect="enabled"))
    assert zolk_bed.run("protect-critical-devices", "enable") == ("", "", 0)
    assert zolk_bed.run("protect-critical-devices", "disable") == ("", "", 0)
    assert saved(zolk_bed)["protect-critical-devices"] == "disabled"
