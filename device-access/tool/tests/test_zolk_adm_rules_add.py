"""rules add: the checks before a rule is saved, devices given by node, the
refusal of equivalent rules, default names and the saved records."""
import pytest

from zolk_adm_harness import (  # noqa: F401 (fixture)
    ADMIN_CONF,
    DEVICES_CFG,
    LOCAL_RULES,
    METADATA,
    USB_DEVICES,
    ZOLK_ADM,
    bed_device,
    write_bed,
    zolk_bed,
)

PROTECTED = 'dac : { state = "enabled"; protect-critical-devices = "enabled"; };\n'
ENABLED = 'dac : { state = "enabled"; };\n'


def error(text: str) -> str:
    return f"{ZOLK_ADM}: {text}\n"


def saved_rule(name: str, expressions: list[str], type_="allow", enabled=True) -> str:
    listed = ", ".join('"' + e.replace('"', '\\"') + '"' for e in expressions)
    return (f'{name} : {{ type = "{type_}"; enabled = {"true" if enabled else "false"}; '
            f'description = ""; expressions = ( {listed} ); }};\n')


def group(name: str, members: str) -> str:
    """A rule as libconfig writes it, members one per line."""
    body = "".join(f"  {line}\n" for line in members.strip().splitlines())
    return f"{name} : \n{{\n{body}}};\n"


def add_fails(zolk_bed, arguments: str | tuple[str, ...], message: str, bed=USB_DEVICES) -> None:
    """The add fails with the message and leaves the devices file as it was."""
    arguments = (arguments,) if isinstance(arguments, str) else arguments
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "add", *arguments, bed=bed) == ("", error(message), 8)


@pytest.mark.parametrize("arguments, message", [
    ("allow", "unable to detect rule target"),
    ("block", "unable to detect rule target"),
    ("myrule", "rule action type (allow|block) must be specified"),
    ("allow,serial=0123,type=hid", "incompatible rule property: type"),
    ("allow,serial=0123,bus=usb", "incompatible rule property: bus"),
    ("allow,dev=/dev/sdb1,serial=0123", "properties cannot be used in this operation: serial=0123"),
    ("allow,vendor=12G4", "invalid property value: vendor=12G4"),
    ("allow,color=red", "unknown property name: color"),
    ("allow,serial=", "empty value not allowed: serial"),
    ("allow,type=nosuch", "no metadata for: nosuch (zolk-adm classification types lists the known types)"),
    ("allow,bus=nosuch", "no metadata for: nosuch (zolk-adm classification buses lists the known buses)"),
    ("allow,type=hid,owner=root", "rule target does not support assignations"),
    ("block,type=storage,owner=root", "properties cannot be used in this operation: owner=root"),
    ("allow,type=hid,bus=pci", "bus not allowed for type: pci"),
    ('allow,type=hid,bus="u sb"', "bus not allowed for type: u sb"),
    ("allow,type=storage,mode=999", "invalid property value: mode=999"),
    ("allow,serial=0123,active=maybe", "invalid property value: active=maybe"),
    (("allow,serial=0123", "block"), "invalid argument: block"),
    ("allow,serial=\"a\\\"b\"", 'invalid property value: serial=a"b'),
    # What was typed is shown as the listings show it: a control character
    # or a byte that is no UTF-8 as \xNN.
    ('allow,serial="a\tb"', "invalid property value: serial=a\\x09b"),
    ("allow,serial=a\nb", "invalid property format: allow,serial=a\\x0ab"),
    ("allow,dev=/dev/input/event5,owner=root", "rule target does not support assignations"),
])
def test_refused_targets_and_values(zolk_bed, arguments, message):
    add_fails(zolk_bed, arguments, message)


def test_loaders_and_names(zolk_bed):
    zolk_bed.write_devices(saved_rule("flash", ["serial==0123"]))
    add_fails(zolk_bed, ("flash", "allow,serial=4567"), "rule already exists: flash")
    add_fails(zolk_bed, "allow,serial=4567,name=flash", "rule already exists: flash")
    zolk_bed.path(METADATA).unlink()
    # Even a serial-only allow reads the metadata; loader texts pass unchanged.
    add_fails(zolk_bed, "allow,serial=4567", f"Can't read from file {METADATA}")


@pytest.mark.parametrize("arguments, message", [
    ("block,type=hid", "devices of this type cannot be blocked: hid"),
    ("block,bus=usb", "bus blockage can lead to complete inoperability of critical devices: hid, hub"),
    ("block,dev=/dev/input/event5", "devices of this type cannot be blocked: hid"),
])
def test_protected_critical_devices(zolk_bed, arguments, message):
    zolk_bed.write_admin(PROTECTED)
    add_fails(zolk_bed, arguments, message)


def test_disabled_rule_skips_the_protection(zolk_bed):
    zolk_bed.write_admin(PROTECTED)
    assert zolk_bed.run("rules", "add", "block,type=hid,active=false") == ("hid_block\n", "", 0)
    assert zolk_bed.text(DEVICES_CFG) == group("hid_block", '''
type = "block";
enabled = false;
description = "";
expressions = ( "type==hid" );''')


def bed(tmp_path, *devices):
    return write_bed(tmp_path / "devices.umockdev", *devices)


STICK = "/devices/pci0000:00/0000:00:14.0/usb1/1-1"
CLASSIFIED = {"ZOLK_BUS": "usb", "ZOLK_TYPE": "storage"}


@pytest.mark.parametrize("devices, node, message", [
    ([bed_device(STICK, {"SUBSYSTEM": "usb"}, "bus/usb/001/002", (189, 1))],
     "/dev/bus/usb/001/002", "device is not classified: /dev/bus/usb/001/002"),
    ([bed_device(STICK, {"SUBSYSTEM": "usb", **CLASSIFIED}, "bus/usb/001/002", (189, 1))],
     "/dev/bus/usb/001/002", "unable to detect rule target"),
    ([bed_device(STICK, {"SUBSYSTEM": "usb", "ID_SERIAL_SHORT": "1", "ZOLK_BUS": "", "ZOLK_TYPE": "storage"},
                 "bus/usb/001/002", (189, 1))],
     "/dev/bus/usb/001/002", "property not found: bus"),
    ([bed_device(STICK, {"SUBSYSTEM": "usb", "ID_VENDOR_ID": "1f2e", "ID_MODEL_ID": 'a"b', **CLASSIFIED},
                 "bus/usb/001/002", (189, 1))],
     "/dev/bus/usb/001/002", 'invalid property value: model=a"b'),
    ([], "/dev/null", "Failed to get udev device from devpath /dev/null: No such device"),
    ([], "{tmp}/plain", "Failed to get udev device from devpath {tmp}/plain: Invalid argument"),
    ([], "{tmp}", "Failed to get udev device from devpath {tmp}: Invalid argument"),
    ([], "/dev/nosuch", "Unable to get file stat /dev/nosuch: No such file or directory"),
])
def test_device_file_failures(zolk_bed, tmp_path, devices, node, message):
    (tmp_path / "plain").write_text("x")
    devices = devices or [bed_device("/devices/platform/x", {"SUBSYSTEM": "platform"})]
    node, message = (text.replace("{tmp}", str(tmp_path)) for text in (node, message))
    add_fails(zolk_bed, f"allow,dev={node}", message, bed=bed(tmp_path, *devices))


def test_partition_takes_the_disk(zolk_bed):
    # The disk's storage type reaches the checks: storage takes assignments.
    assert zolk_bed.run("rules", "add", "allow,dev=/dev/sdb1,owner=root", bed=USB_DEVICES) == (
        "device_4C530001_allow\n", "", 0)
    text = zolk_bed.text(DEVICES_CFG)
    assert 'type = "by_rule";' in text
    assert 'expressions = ( "serial==4C530001" );' in text


def test_device_values_with_blanks_are_quoted(zolk_bed, tmp_path):
    stick = bed_device(STICK, {"SUBSYSTEM": "usb", "ID_SERIAL_SHORT": "A 1", **CLASSIFIED},
                       "bus/usb/001/002", (189, 1))
    assert zolk_bed.run("rules", "add", "allow,dev=/dev/bus/usb/001/002", bed=bed(tmp_path, stick)) == (
        "device_A-1_allow\n", "", 0)
    assert 'expressions = ( "serial==\\"A 1\\"" );' in zolk_bed.text(DEVICES_CFG)


@pytest.mark.parametrize("saved, arguments, outcome", [
    (saved_rule("flash", ["serial==0123"], "block", enabled=False), "allow,serial=0123",
     "there is an equivalent rule: flash (serial=0123)"),
    (saved_rule("sticks", ["vendor==1f2e", "model==3d4c"]), "block,dev=/dev/bus/usb/001/002",
     "there is an equivalent rule: sticks (model=3d4c, vendor=1f2e)"),
    (saved_rule("flash", ["serial==0123"]), "allow,vendor=1f2e,model=3d4c", "device_1f2e_3d4c_allow"),
    # The first serial of a saved rule counts, even an empty one.
    (saved_rule("odd", ["serial==", "serial==0123"]), "allow,serial=0123", "device_0123_allow"),
    (saved_rule("usb_allow", ["bus==usb"], enabled=False), "block,bus=usb",
     "there is an equivalent rule: usb_allow (bus=usb)"),
    (saved_rule("usb_hid", ["type==hid", "bus==usb"]), "allow,type=hid", "hid_allow"),
    (saved_rule("usb_hid", ["type==hid", "bus==usb"]), "block,bus=usb,type=hid",
     "there is an equivalent rule: usb_hid (bus=usb, type=hid)"),
])
def test_equivalent_rules(zolk_bed, saved, arguments, outcome):
    zolk_bed.write_devices(saved)
    if outcome.startswith("there is"):
        add_fails(zolk_bed, arguments, outcome)
    else:
        assert zolk_bed.run("rules", "add", arguments, bed=USB_DEVICES) == (outcome + "\n", "", 0)


@pytest.mark.parametrize("saved, arguments, name", [
    ("", "allow,serial=0123ABC", "device_0123ABC_allow"),
    ("", "block,vendor=1f2e,model=3d4c", "device_1f2e_3d4c_block"),
    ("", "allow,model=3d4c", "device_3d4c_allow"),
    ("", "allow,serial=a.b", "device_a-b_allow"),
    ("", "allow,serial=ab+", "device_ab-_allow"),
    (saved_rule("usb_hid_allow", ["serial==1"]), "allow,type=hid,bus=usb", "usb_hid_allow_0"),
    (saved_rule("usb_hid_allow", ["serial==1"]) + saved_rule("usb_hid_allow_0", ["serial==2"]),
     "allow,type=hid,bus=usb", "usb_hid_allow_1"),
    ("", "block,bus=pci", "pci_block"),
    ("", ("mine", "allow,bus=pci"), "mine"),
])
def test_default_names(zolk_bed, saved, arguments, name):
    zolk_bed.write_devices(saved)
    arguments = (arguments,) if isinstance(arguments, str) else arguments
    assert zolk_bed.run("rules", "add", *arguments) == (name + "\n", "", 0)
    assert f"\n{name} : \n" in "\n" + zolk_bed.text(DEVICES_CFG)


def test_saved_records(zolk_bed):
    assert zolk_bed.run("-V", "rules", "add", "allow,serial=ab+") == ("device_ab-_allow\n", "", 0)
    assert zolk_bed.run("rules", "add", "block,type=storage,desc=\"one, two\"") == ("storage_block\n", "", 0)
    assert zolk_bed.run("rules", "add", "disks", "allow,type=storage,bus=usb,owner=root,mode=0640") == (
        "disks\n", "", 0)
    assert zolk_bed.text(DEVICES_CFG) == group("device_ab-_allow", '''
type = "allow";
enabled = true;
description = "";
expressions = ( "serial==ab+" );''') + group("storage_block", '''
type = "block";
enabled = true;
description = "one, two";
expressions = ( "type==storage" );''') + group("disks", '''
type = "by_rule";
enabled = true;
description = "";
expressions = ( "bus==usb", "type==storage" );
user = "root";
group = "root";
mode = "640";
kmrl = "0:0:0x0:0x0!";
audit = "0x0:0x0";''')


def test_quoted_serial_stays_readable(zolk_bed):
    zolk_bed.write_admin(ENABLED)
    assert zolk_bed.run("rules", "add", 'allow,serial="a b"') == ("device_a-b_allow\n", "", 0)
    assert 'expressions = ( "serial==\\"a b\\"" );' in zolk_bed.text(DEVICES_CFG)
    add_fails(zolk_bed, 'block,serial="a b"', "there is an equivalent rule: device_a-b_allow (serial=a b)")
    assert zolk_bed.run("commit") == ("", "", 0)
    assert 'ENV{ID_SERIAL_SHORT}=="a b"' in zolk_bed.text(LOCAL_RULES)


def test_rule_names_follow_the_locale(zolk_bed):
    # Under C.UTF-8 only ASCII letters count: the name is read as the list.
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run("rules", "add", "имя", "allow,serial=1", env={"LC_ALL": "C.UTF-8"}) == (
            "", error("invalid property format: имя"), 8)


@pytest.mark.parametrize("command, message", [
    (("rules", "add", "x", "allow,serial=a\udcfe\nb"), "invalid property format: allow,serial=a\\xfe\\x0ab"),
    (("rules", "add", "x", "allow,serial=\"a\udcfe\x1b[2J\""), "invalid property value: serial=a\\xfe\\x1b[2J"),
])
def test_bytes_that_are_no_utf8_are_shown_escaped_in_errors(zolk_bed, command, message):
    """What was typed comes back on standard error as the listings show it."""
    with zolk_bed.keeps(DEVICES_CFG):
        assert zolk_bed.run(*command) == ("", error(message), 8)
