"""The listing of saved device rules as a text table and as JSON."""
import json

import pytest

from zolk_adm_harness import DATA_DIR, DEVICES_CFG, RULES_CFG, ZOLK_ADM, zolk_bed  # noqa: F401 (fixture)

LEGACY = (DATA_DIR / "legacy.cfg").read_text()
LONG_DESCRIPTION = "Flash drives of the accounting department, second floor"
# A default by_rule rule, a rule naming the legacy rule "leg", and one whose
# expressions overflow their column.
MORE = (
    'a : { type = "by_rule"; enabled = true; expressions = ( "type==storage" ); };\n'
    'b : { type = "allow"; enabled = true; expressions = ( "serial==1" ); access_rules = ( "leg" ); };\n'
    f'c : {{ type = "block"; expressions = ( "vendor==0781", "model==5567", "bus==usb" ); '
    f'description = "{LONG_DESCRIPTION}"; }};\n'
)
LEG = 'leg : { enabled = true; expressions = ( "ENV{ID_VENDOR_ID}==\\"0781\\"" ); };\n'

HEADER = ("TYPE        ACTIVE NAME            EXPRESSIONS                              "
          "ASSIGNATIONS                                       DESCRIPTION\n")


def row(action, active, name, expressions, assignments, description):
    return f"{action:<11} {active:<6} {name:<15} {expressions:<40} {assignments:<50} {description}\n"


# The default settings' text is 52 characters: cut to 49 and "~".
ROWS = (
    row("allow", "yes", "usb_allow", "bus==usb", "", "USB devices")
    + row("block", "no", "old1", "serial==0123", "", "")
    + row("allow", "yes", "old2", "ATTRS{idVendor}==0781", "", "")
    + row("allow", "yes", "a", "type==storage", "kmrl=0:0:0x0:0x0!,audit=0x0:0x0,rights=root,root,~", "")
    + row("allow", "yes", "b", 'serial==1,ENV{ID_VENDOR_ID}=="0781"', "", "")
    + row("block", "no", "c", "vendor==0781,model==5567,bus==usb", "", LONG_DESCRIPTION)
)


def rule(name, active, old, action, expressions, templates=(), assign=None, description=""):
    return {"name": name, "active": active, "old": old, "type": action,
            "type_display": "block" if action == "block" else "allow", "description": description,
            "expressions": expressions, "access_expression_templates": list(templates), "assign": assign or {}}


JSON = [
    rule("usb_allow", True, False, "allow", ["bus==usb"], description="USB devices"),
    rule("old1", False, True, "block", ["serial==0123"]),
    rule("old2", True, True, "allow", ["ATTRS{idVendor}==0781"]),
    rule("a", True, False, "by_rule", ["type==storage"],
         assign={"kmrl": "0:0:0x0:0x0!", "audit": "0x0:0x0", "owner": "root", "group": "root", "mode": "660"}),
    rule("b", True, False, "allow", ["serial==1", 'ENV{ID_VENDOR_ID}=="0781"'], templates=["leg"]),
    rule("c", False, False, "block", ["vendor==0781", "model==5567", "bus==usb"], description=LONG_DESCRIPTION),
]


@pytest.fixture
def listed(zolk_bed):
    zolk_bed.write_devices(LEGACY + MORE)
    zolk_bed.path(RULES_CFG).write_text(LEG)
    return zolk_bed


def test_table(listed):
    assert listed.run("rules") == (HEADER + ROWS, "", 0)
    assert listed.run("-H", "rules") == (ROWS, "", 0)


def test_long_expressions_are_cut_and_descriptions_never(zolk_bed):
    zolk_bed.write_devices(
        f'd : {{ type = "allow"; expressions = ( "vendor==0781", "model==5567", "type==storage", "bus==usb" ); '
        f'description = "{LONG_DESCRIPTION * 2}"; }};\n')
    assert zolk_bed.run("-H", "rules") == (
        row("allow", "no", "d", "vendor==0781,model==5567,type==storage,~", "", LONG_DESCRIPTION * 2), "", 0)


def test_json(listed):
    compact = listed.run("-J", "rules")
    assert compact.status == 0 and compact.stdout.count("\n") == 1
    assert compact.stdout.startswith('[ { "name": "usb_allow", "active": true, "old": false, "type": "allow", ')
    assert json.loads(compact.stdout) == JSON
    pretty = listed.run("-J", "-V", "rules")
    assert pretty.stdout.startswith('[\n  {\n    "name": "usb_allow",\n')
    assert json.loads(pretty.stdout) == JSON


def test_empty_devices_file(zolk_bed):
    assert zolk_bed.run("rules") == (HEADER, "", 0)
    assert zolk_bed.run("-H", "rules") == ("", "", 0)
    assert zolk_bed.run("-J", "rules") == ("[ ]\n", "", 0)


def error(detail):
    return f"{ZOLK_ADM}: unable to get device rules: {detail}\n"


ALLOW_A = 'a : { type = "allow"; enabled = true; expressions = ( "type==storage" ); };\n'
BAD_MODE_B = 'b : { type = "by_rule"; mode = "999"; expressions = ( "type==storage" ); };\n'
BY_RULE_A = 'a : { type = "by_rule"; expressions = ( "type==storage" ); };\n'


# Neither form prints anything on standard output before a failure: no
# header, no row of the rules read before it.
@pytest.mark.parametrize(
    "devices, legacy, env, detail",
    [
        (None, "", None, f"Can't read from file {DEVICES_CFG}"),
        # The legacy store is read for every rule, even one naming none.
        (ALLOW_A, None, None, f"Can't read from file {RULES_CFG}"),
        (ALLOW_A + BAD_MODE_B, "", None, "Unable to parse mode value: invalid format: 999"),
        (BY_RULE_A, "", {"KMRL_TEST_FAIL": "get_text=1"}, "kmrl_get_text() failed"),
        # Where and why, as the configuration library says.
        (ALLOW_A + "b : {\n  type = allow;\n};\n", "", None, f"Can't parse file {DEVICES_CFG}: line 3: syntax error"),
    ],
    ids=["no devices file", "no legacy rules file", "bad mode in the second rule", "label text fails",
         "broken by hand"],
)
def test_failures(zolk_bed, devices, legacy, env, detail):
    for fixed, text in ((DEVICES_CFG, devices), (RULES_CFG, legacy)):
        if text is None:
            zolk_bed.path(fixed).unlink()
        else:
            zolk_bed.path(fixed).write_text(text)
    assert zolk_bed.run("rules", env=env) == ("", error(detail), 8)
    assert zolk_bed.run("-J", "rules", env=env) == ("", error(detail), 8)


def test_control_bytes_of_descriptions_are_shown_escaped(zolk_bed):
    """A description that would clear the terminal or ring it is written as
    \\xNN in the table; JSON keeps its bytes."""
    description = "\x1b[2J\x07 and \x7f, \u009b1m"
    assert zolk_bed.run("rules", "add", "esc", f'allow,serial=1,desc="{description}"') == ("esc\n", "", 0)
    assert zolk_bed.run("-H", "rules") == (
        row("allow", "yes", "esc", "serial==1", "", "\\x1b[2J\\x07 and \\x7f, \\xc2\\x9b1m"), "", 0)
    [listed] = json.loads(zolk_bed.run("-J", "rules").stdout)
    assert listed["description"] == description


def test_bytes_that_are_no_utf8_are_shown_escaped_in_both_forms(zolk_bed):
    """A byte like 0xfe of a description or an expression: \\xfe in the table
    as in JSON, never the raw byte."""
    zolk_bed.path(DEVICES_CFG).write_bytes(
        b'raw : { type = "allow"; enabled = true; description = "caf\xfe"; '
        b'expressions = ( "ATTRS{product}==\\"x\xfe\\"" ); };\n')
    assert zolk_bed.run("-H", "rules") == (
        row("allow", "yes", "raw", "ATTRS{product}==x\\xfe", "", "caf\\xfe"), "", 0)
    [listed] = json.loads(zolk_bed.run("-J", "rules").stdout)
    assert (listed["description"], listed["expressions"]) == ("caf\\xfe", ["ATTRS{product}==x\\xfe"])
