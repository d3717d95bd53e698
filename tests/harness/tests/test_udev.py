"""The udev reader of the harness: Debian's udevadm on a umockdev device,
seeing only the files it is given."""
import pytest

from tests.harness.udev import LONGEST_LINE, udev_assignment, udev_test

pytestmark = pytest.mark.ns

DEVICE = "/devices/virtual/misc/probe"
BED = f"P: {DEVICE}\nE: SUBSYSTEM=misc\nE: ID_SERIAL=Maker_A\\B-0:0\n"


@pytest.fixture
def bed(tmp_path, needs_root):
    path = tmp_path / "probe.umockdev"
    path.write_text(BED)
    return path


def test_files_are_read_in_name_order_across_folders(tmp_path, bed):
    [run] = udev_test(tmp_path, bed, {
        "/lib/udev/rules.d/10-first.rules": 'ENV{ORDER}="lib"\n',
        "/etc/udev/rules.d/20-second.rules": 'ENV{ORDER}="$env{ORDER} etc", ENV{FROM_BED}="$env{ID_SERIAL}"\n',
        "/run/udev/rules.d/30-third.rules": 'ENV{ORDER}="$env{ORDER} run"\n',
    }, "/sys" + DEVICE)
    assert run.status == 0, run.log
    assert run.properties["ORDER"] == "lib etc run"
    assert run.properties["FROM_BED"] == "Maker_A\\B-0:0"
    assert run.complaints() == []


def test_the_machines_own_rules_take_no_part(tmp_path, bed):
    [run] = udev_test(tmp_path, bed, {}, "/sys" + DEVICE)
    assert run.status == 0, run.log
    assert "Reading rules file" not in run.log
    assert set(run.properties) <= {"DEVPATH", "SUBSYSTEM", "ID_SERIAL", "ACTION", "USEC_INITIALIZED"}


def test_refused_lines_and_dropped_files_are_reported(tmp_path, bed):
    tail = '", ENV{LONG}="1"'
    long_line = 'ENV{ID_SERIAL}!="' + "x" * (LONGEST_LINE - len('ENV{ID_SERIAL}!="') - len(tail)) + tail
    [run] = udev_test(tmp_path, bed, {
        "/etc/udev/rules.d/10-ok.rules": long_line + '\nENV{OK}="1"\n',
        "/etc/udev/rules.d/20-long.rules": long_line + ' \nENV{DROPPED}="1"\n',
        "/etc/udev/rules.d/30-quote.rules": 'ENV{ID_SERIAL}=="A\\", ENV{ESCAPED}="1"\nENV{AFTER}="1"\n',
    }, "/sys" + DEVICE)
    assert run.complaints("/etc/udev/rules.d/10-ok.rules") == []
    assert run.complaints("/etc/udev/rules.d/20-long.rules") == [
        "Failed to read rules file /etc/udev/rules.d/20-long.rules, ignoring: No buffer space available"]
    assert run.complaints("/etc/udev/rules.d/30-quote.rules") == [
        "/etc/udev/rules.d/30-quote.rules:1 Invalid key/value pair, ignoring."]
    assert [run.properties.get(key) for key in ("LONG", "OK", "AFTER")] == ["1", "1", "1"]
    assert "DROPPED" not in run.properties and "ESCAPED" not in run.properties


def test_a_lost_label_and_the_lines_it_empties_are_reported(tmp_path, bed):
    """A rule file cut before its end label: udev writes these complaints
    with a colon after the line number. A line whose only effect was the
    jump is dropped too."""
    [run] = udev_test(tmp_path, bed, {
        "/etc/udev/rules.d/10-cut.rules": 'ENV{ID_SERIAL}=="x", GOTO="END"\nGOTO="END"\nENV{REACHED}="1"\n',
        "/etc/udev/rules.d/20-whole.rules": 'GOTO="END"\nENV{SKIPPED}="1"\nLABEL="END"\n',
    }, "/sys" + DEVICE)
    assert run.complaints("/etc/udev/rules.d/20-whole.rules") == []
    assert run.complaints() == [
        '/etc/udev/rules.d/10-cut.rules:1: GOTO="END" has no matching label, ignoring',
        "/etc/udev/rules.d/10-cut.rules:1: The line takes no effect any more, dropping",
        '/etc/udev/rules.d/10-cut.rules:2: GOTO="END" has no matching label, ignoring',
        "/etc/udev/rules.d/10-cut.rules:2: The line takes no effect any more, dropping",
    ]
    assert run.properties.get("REACHED") == "1" and "SKIPPED" not in run.properties


def test_the_platforms_assignment_keys_are_read_as_properties(tmp_path, bed):
    [run] = udev_test(tmp_path, bed, {
        "/etc/udev/rules.d/10.rules": 'SUBSYSTEM=="misc", KMRL="1:0:0x0:0x0!", AUDIT="o:0x1:0x2", ENV{SEEN}="1"\n'}, "/sys" + DEVICE)
    assert run.complaints() == []
    assert (run.properties["KMRL"], run.properties["AUDIT"], run.properties["SEEN"]) == (
        "1:0:0x0:0x0!", "o:0x1:0x2", "1")


def test_assignments_give_exactly_the_value(tmp_path, bed):
    # Among them characters that Python, but not udev, takes for line ends.
    values = ["SER\\", "a\\nb", "a$b", "50%", 'x"y', " lead", "tail ", "\udcff\udcfe", "é", "e\"'", "a\u2028b",
              "a\x85b", "a\x1cb"]
    header = "".join(f"ENV{{V{i}}}={udev_assignment(v)}\n" for i, v in enumerate(values))
    [run] = udev_test(tmp_path, bed, {"/etc/udev/rules.d/00-header.rules": header}, "/sys" + DEVICE)
    assert run.complaints() == []
    assert [run.properties.get(f"V{i}") for i in range(len(values))] == values


def test_run_commands_and_accounts_are_those_udev_resolves(tmp_path, bed):
    passwd = tmp_path / "passwd"
    passwd.write_text("root:x:0:0::/root:/bin/sh\nprobe$:x:4242:4242::/:/bin/false\n")
    [run] = udev_test(tmp_path, bed, {
        "/etc/udev/rules.d/10.rules": 'OWNER="probe$$", RUN+="/bin/echo %k $env{ID_SERIAL} 5%%"\n'},
        "/sys" + DEVICE, files={"/etc/passwd": passwd})
    assert run.complaints() == []
    assert run.programs == ["/bin/echo probe Maker_A\\B-0:0 5%"]
    assert "OWNER probe$(4242)" in run.log
