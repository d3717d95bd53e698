"""Two rule sets of a metadata upgrade, and udev's verdict on the devices
of UDEV_DEVICES for a state of the rule folders: the helpers of the rule
set switch tests (test_zolk_adm_rule_set_switch.py, readers beside and
across commits; test_zolk_adm_rule_set_kills.py, kills at each step)."""
from __future__ import annotations

from zolk_adm_harness import METADATA, UDEV_DISK, UDEV_KEYBOARD, ZOLK_ADM, stored_rule

DEVICES = (UDEV_DISK, UDEV_KEYBOARD)
OUT_OF_STEP = (f"{ZOLK_ADM}: unable to get DAC parameters: the udev rule files do not follow the saved switches "
               "(a change was interrupted): run 'zolk-adm commit'\n")


def admin(state: str) -> str:
    return f'dac : {{ state = "{state}"; force-deny = "disabled"; protect-critical-devices = "disabled"; }};\n'


# The keyboard is let through by an allow rule for its type, everything else
# on the bus is blocked. The upgraded metadata gives input devices a new type
# of their own, and the administrator's rules follow it: read with the
# classification of the other set, the keyboard would be blocked.
KEYPAD = 'type-keypad : { expressions = ( "SUBSYSTEM==\\"input\\"" ); priority = 4; buses = ( "usb" ); };\n'
BUS_BLOCK = stored_rule("usb", "block", ["bus==usb"])
OLD_RULES = stored_rule("keys", "allow", ["type==hid"]) + BUS_BLOCK
NEW_RULES = stored_rule("pads", "allow", ["type==keypad"]) + BUS_BLOCK
# Rules no device here matches: they make the local file long enough that
# writing it takes a while.
FILLER = "".join(stored_rule(f"f{n}", "allow", [f"serial==FILL{n:05}"]) for n in range(200))


# What udev decides for a device: whether a rule decided, which kind of rule,
# and what it did.
VERDICT = ("ZOLK_BLOCKED", "ZOLK_PROCESSED", "ZOLK_TARGET", "UDISKS_AUTO", "KMRL", "AUDIT", "ZOLK_OWNER", "ZOLK_MODE")


def verdict(run) -> tuple[str | None, ...]:
    """udev's verdict for the device, and the lines it refused."""
    assert run.status == 0, run.log
    return (*(run.properties.get(key) for key in VERDICT), *run.complaints())


def judge(zolk_bed, states) -> dict:
    """udev's verdicts on DEVICES for each distinct state of the rule files,
    judged in one run."""
    distinct = list(dict.fromkeys(states))
    runs = zolk_bed.udev_sets(distinct, *DEVICES)
    return {files: tuple(map(verdict, device_runs)) for files, device_runs in zip(distinct, runs)}


def upgrade(zolk_bed) -> None:
    """The new metadata and the rules written for it, not yet committed."""
    metadata = zolk_bed.path(METADATA)
    metadata.write_text(metadata.read_text() + KEYPAD)
    zolk_bed.write_devices(NEW_RULES)

