"""rules modify and rules delete: what changes in the devices file, the
critical-device checks, and how each refusal is worded."""
import json

import pytest

from zolk_adm_harness import DEVICES_CFG, METADATA, ZOLK_ADM, zolk_bed  # noqa: F401 (fixture)

PROTECT_OFF = 'dac : { protect-critical-devices = "disabled"; };\n'
BUS_BLOCKAGE = ("rule deletion or deactivation may cause a critical device's blockage because there is a bus "
                "blocking rule: usb")


def error(text: str) -> str:
    return f"{ZOLK_ADM}: {text}\n"


def rule(name, action, expressions, enabled=True, extra=""):
    listed = ", ".join(json.dumps(e) for e in expressions)
    return (f'{name} : {{ type = "{action}"; enabled = {str(enabled).lower()}; '
            f'expressions = ( {listed} );{extra} }};\n')


def saved(zolk_bed) -> list[dict]:
    """The saved rules in file order, as the JSON listing shows them."""
    listed = zolk_bed.run("-J", "rules")
    assert listed.status == 0, listed.stderr
    return json.loads(listed.stdout)


def names(zolk_bed) -> list[str]:
    return [r["name"] for r in saved(zolk_bed)]


def by_name(zolk_bed, name) -> dict:
    return next(r for r in saved(zolk_bed) if r["name"] == name)


MODIFY_RULES = (
    rule("a", "allow", ["type==storage"], extra=' description = "d";')
    + rule("b", "block", ["serial==0123"])
    + rule("hid_allow", "allow", ["type==hid"])
    + rule("hid_pci", "allow", ["bus==pci", "type==hid"])
    + rule("br", "by_rule", ["type==storage"], extra=' mode = "600";')
    + rule("gizmo_allow", "allow", ["type==gizmo"])
)


@pytest.mark.parametrize(
    "args, detail",
    [
        (["a"], "new property values are not specified"),
        (["name=b"], "new property values are not specified"),
        (["desc=x"], "rule name must be specified"),
        (["zz", "desc=x"], "rule not exists: zz"),
        (["a", "name=b"], "invalid rule name: b"),
        (["a", "type=hid"], "properties cannot be used in this operation: type=hid"),
        (["a", "serial=0123,bus=usb"], "properties cannot be used in this operation: bus=usb, serial=0123"),
        (["a", "dev=/dev/sdb1"], "unknown property name: dev"),
        (["a", "bus="], "empty value not allowed: bus"),
        (["gizmo_allow", "desc=x"], "no metadata for: gizmo (zolk-adm classification types lists the known types)"),
        (["hid_pci", "desc=x"], "bus not allowed for type: pci"),
        (["hid_allow", "mode=600"], "rule target does not support assignations"),
        (["br", "block,owner=root"], "properties cannot be used in this operation: owner=root"),
        (["a", "active=maybe"], "invalid property value: active=maybe"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else "",
)
def test_modify_refusals_change_nothing(zolk_bed, args, detail):
    zolk_bed.write_devices(MODIFY_RULES)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "modify", *args) == ("", error(detail), 8)


DEFAULT_ASSIGN = {"kmrl": "0:0:0x0:0x0!", "audit": "0x0:0x0", "owner": "root", "group": "root"}


@pytest.mark.parametrize(
    "args, old, new, changed",
    [
        (["a", "name=c,desc=x"], "a", "c", {"description": "x"}),
        (['name=a,desc="a b"'], "a", "a", {"description": "a b"}),
        # Defaults apart from the mode: clearing it leaves a plain allow rule.
        (["br", "mode="], "br", "br", {"type": "allow", "assign": {}}),
        (["a", "mode=600"], "a", "a", {"type": "by_rule", "assign": {**DEFAULT_ASSIGN, "mode": "600"}}),
        (["br", "block"], "br", "br", {"type": "block", "type_display": "block", "assign": {}}),
        (["br", "allow"], "br", "br", {"type": "allow", "assign": {}}),
        (["a", "active=,desc="], "a", "a", {"active": False, "description": ""}),
        (["b", "allow,active=no"], "b", "b", {"type": "allow", "type_display": "allow", "active": False}),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_modify_saves_the_rule_at_the_end(zolk_bed, args, old, new, changed):
    zolk_bed.write_devices(MODIFY_RULES)
    before = {r["name"]: r for r in saved(zolk_bed)}
    assert zolk_bed.run("rules", "modify", *args) == (new + "\n", "", 0)
    after = saved(zolk_bed)
    assert after[-1] == {**before[old], "name": new, **changed}
    assert [r["name"] for r in after[:-1]] == [n for n in before if n != old]


def test_modify_allow_keeps_no_settings_in_the_file(zolk_bed):
    zolk_bed.write_devices(MODIFY_RULES)
    assert zolk_bed.run("rules", "modify", "br", "allow").status == 0
    assert 'mode = "600"' not in zolk_bed.text(DEVICES_CFG)


PROTECTED_RULES = (
    rule("hid_allow", "allow", ["type==hid"])
    + rule("no_usb", "block", ["bus==usb"])
    + rule("hid_off", "allow", ["type==hid"], enabled=False)
    + rule("hid_block", "block", ["type==hid"], enabled=False)
)


# Protection is on without an admin file.
@pytest.mark.parametrize(
    "args, stdout, stderr",
    [
        (["hid_allow", "active=false"], "", error(BUS_BLOCKAGE)),
        # Checked on every change that leaves the rule disabled.
        (["hid_off", "desc=x"], "", error(BUS_BLOCKAGE)),
        # The check sees the working copy, a block rule, and passes.
        (["hid_allow", "block,active=false"], "hid_allow\n", ""),
        (["hid_block", "active=true"], "", error("devices of this type cannot be blocked: hid")),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_modify_critical_device_checks(zolk_bed, args, stdout, stderr):
    zolk_bed.write_devices(PROTECTED_RULES)
    with zolk_bed.keeps(*([DEVICES_CFG] if stderr else [])):
        assert zolk_bed.run("rules", "modify", *args) == (stdout, stderr, 8 if stderr else 0)


DELETE_RULES = (
    rule("t_hid", "allow", ["type==hid"])
    + rule("usb_hid", "allow", ["bus==usb", "type==hid"])
    + rule("st", "by_rule", ["type==storage"], extra=' mode = "600";')
    + rule("usb_block", "block", ["bus==usb"])
    + rule("pci_block", "block", ["bus==pci"], enabled=False)
    + rule("spaced", "allow", ['serial=="a b"'])
)
DELETE_NAMES = ["t_hid", "usb_hid", "st", "usb_block", "pci_block", "spaced"]


@pytest.mark.parametrize(
    "args, detail",
    [
        (["a", "allow"], "invalid argument: allow"),
        ([""], "no rule identification information specified"),
        (["type=hid"], "deleting multiple rules is prohibited: t_hid, usb_hid"),
        # by_rule rules are allow rules to the filter.
        (["allow"], "deleting multiple rules is prohibited: t_hid, usb_hid, st, spaced"),
        (["active=maybe"], "invalid value: maybe"),
        (["desc=x"], "properties cannot be used in this operation: desc=x"),
        (["owner=root,bus=usb"], "properties cannot be used in this operation: owner=root"),
        (["bus=isa"], "no rules found matching the filter"),
        (["block,active=true,bus=pci"], "no rules found matching the filter"),
        (["zz"], "rule not exists: zz"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else "",
)
def test_delete_refusals_change_nothing(zolk_bed, args, detail):
    zolk_bed.write_admin(PROTECT_OFF)
    zolk_bed.write_devices(DELETE_RULES)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "delete", *args) == ("", error(detail), 8)


@pytest.mark.parametrize(
    "args, deleted",
    [
        (["block,bus=usb"], ["usb_block"]),
        (["active=false"], ["pci_block"]),
        # Values compare without quotes and without the operator.
        (['serial="a b"'], ["spaced"]),
        (["st"], ["st"]),
        (["-f", "st"], ["st"]),
        (["-f", "allow"], ["t_hid", "usb_hid", "st", "spaced"]),
        (["-f", "bus=usb"], ["usb_block", "usb_hid"]),
    ],
    ids=lambda v: " ".join(v),
)
def test_delete_matching_rules(zolk_bed, args, deleted):
    zolk_bed.write_admin(PROTECT_OFF)
    zolk_bed.write_devices(DELETE_RULES)
    options = [a for a in args if a.startswith("-")]
    rest = [a for a in args if not a.startswith("-")]
    assert zolk_bed.run(*options, "rules", "delete", *rest) == ("".join(n + "\n" for n in deleted), "", 0)
    assert names(zolk_bed) == [n for n in DELETE_NAMES if n not in deleted]


def test_delete_verbose_prints_the_filter_and_each_deletion(zolk_bed):
    zolk_bed.write_admin(PROTECT_OFF)
    zolk_bed.write_devices(DELETE_RULES)
    assert zolk_bed.run("-f", "-V", "rules", "delete", "allow,type=hid") == (
        "remove operation filter:\n  allow\n  type=hid\n"
        "deleting rule t_hid\nt_hid\nrule t_hid deleted\n"
        "deleting rule usb_hid\nusb_hid\nrule usb_hid deleted\n", "", 0)


# Protection is on without an admin file.
def test_delete_critical_device_checks(zolk_bed):
    # A disabled allow rule goes without the check.
    zolk_bed.write_devices(PROTECTED_RULES)
    assert zolk_bed.run("rules", "delete", "hid_off") == ("hid_off\n", "", 0)
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "delete", "hid_allow") == ("", error(BUS_BLOCKAGE), 8)

    # Block rules go first: in file order the allow rule would be refused.
    zolk_bed.write_devices(rule("hid_usb", "allow", ["bus==usb", "type==hid"]) + rule("no_usb", "block", ["bus==usb"]))
    assert zolk_bed.run("-f", "rules", "delete", "bus=usb") == ("no_usb\nhid_usb\n", "", 0)
    assert names(zolk_bed) == []


def test_forced_delete_keeps_what_went_before_a_refusal(zolk_bed):
    zolk_bed.write_devices(rule("st_allow", "allow", ["type==storage"]) + rule("hid_allow", "allow", ["type==hid"])
                           + rule("no_usb", "block", ["bus==usb"]))
    assert zolk_bed.run("-f", "rules", "delete", "allow") == ("st_allow\n", error(BUS_BLOCKAGE), 8)
    assert names(zolk_bed) == ["hid_allow", "no_usb"]


def test_delete_without_metadata_for_a_critical_type(zolk_bed):
    zolk_bed.path(METADATA).write_text('type-storage : { priority = 1; expressions = ( "s" ); };\n')
    zolk_bed.write_devices(rule("hid_allow", "allow", ["type==hid"]))
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "delete", "hid_allow") == ("", error("no metadata for: hid (zolk-adm classification types lists the known types)"), 8)
