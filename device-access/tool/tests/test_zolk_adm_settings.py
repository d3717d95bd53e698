"""Showing the four switches as words, as JSON and as the exit status."""
import pytest

from zolk_adm_harness import ADMIN_CONF, ZOLK_ADM, zolk_bed  # noqa: F401 (fixture)

SHOWS = ["state", "force-deny", "audit", "protect-critical-devices"]


@pytest.mark.parametrize(
    "admin, local_rule, shown",
    [
        # No file: the defaults, state unresolved and no local rule file.
        (None, None, {"state": 0, "force-deny": 0, "audit": 0, "protect-critical-devices": 1}),
        # Members absent: audit and protection default to on.
        ("dac : { };", None, {"state": 0, "force-deny": 0, "audit": 1, "protect-critical-devices": 1}),
        # An old local rule file settles the state on.
        (None, "99zz_ZOLK_LOCAL_x.rules", {"state": 1, "force-deny": 0, "audit": 0, "protect-critical-devices": 1}),
        # A state the file sets is not overruled by rule files.
        ('dac : { state = "disabled"; force-deny = "enabled"; audit = "yes"; };', "99velto-zolk-10-local.rules",
         {"state": 0, "force-deny": 1, "audit": 0, "protect-critical-devices": 1}),
    ],
    ids=["no file", "empty dac", "local rule file", "set in file"],
)
def test_switch_shows(zolk_bed, admin, local_rule, shown):
    if admin is not None:
        zolk_bed.write_admin(admin)
    if local_rule:
        zolk_bed.path(f"/etc/udev/rules.d/{local_rule}").write_text("")
    for command in SHOWS:
        on = shown[command]
        word = "enabled" if on else "disabled"
        assert zolk_bed.run(command) == (word + "\n", "", 0 if on else 1), command


def test_json_shows(zolk_bed):
    assert zolk_bed.run("-J", "state") == ('{ "state": "disabled", "state_display": "disabled" }\n', "", 1)
    assert zolk_bed.run("state", "-J", "-V") == (
        '{\n  "state": "disabled",\n  "state_display": "disabled"\n}\n', "", 1)
    assert zolk_bed.run("-J", "force-deny") == (
        '{ "force_deny": "disabled", "force_deny_display": "disabled" }\n', "", 1)
    assert zolk_bed.run("-J", "audit") == ('{ "audit": "disabled", "audit_display": "disabled" }\n', "", 1)
    assert zolk_bed.run("-J", "protect-critical-devices") == (
        '{ "protect_critical_devices": "enabled", "protect_critical_devices_display": "enabled" }\n', "", 0)


@pytest.mark.parametrize("json", [False, True], ids=["text", "json"])
def test_unparsable_admin_file(zolk_bed, json):
    zolk_bed.write_admin("dac : { state = ")
    for command in SHOWS:
        args = ["-J", command] if json else [command]
        assert zolk_bed.run(*args) == (
            "", f"{ZOLK_ADM}: unable to get DAC parameters: Can't parse file {ADMIN_CONF}: line 1: syntax error\n", 8), command
