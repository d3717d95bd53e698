"""Rule changes and switch commands started together: every one that
answers success stays, and the rule files follow the last state. A
command that finds another holding the lock says so at once, and that is
all it says besides its answer."""
import json
import re
from concurrent.futures import ThreadPoolExecutor

from zolk_adm_harness import (  # noqa: F401 (fixture)
    ADMIN_CONF,
    CLASSIFICATION_RULES,
    DEVICES_CFG,
    LOCAL_RULES,
    zolk_bed,
)

ROUNDS = 10
WRITERS = 8
# A store large enough that one command's read and write are far apart.
LARGE_STORE = "".join(
    f'pad{i} : {{ type = "allow"; enabled = true; expressions = ( "serial==PAD{i}" ); }};\n' for i in range(600))


WAITING = re.compile(r"Waiting for /etc/torvik/(zolk-adm\.conf|ZOLK/devices\.cfg)\.lock, "
                     r"locked by (pid [0-9]+ \(zolk-adm\)|another process)\n")


def answer(run) -> tuple[str, str, int]:
    """What the run answered: its output, its error output less the lines
    that say it waited for a lock (each of the form said), its status."""
    return run.stdout, WAITING.sub("", run.stderr), run.status


def saved_names(zolk_bed) -> set[str]:
    listing = zolk_bed.run("-J", "rules")
    assert listing.status == 0, listing
    return {rule["name"] for rule in json.loads(listing.stdout)}


def run_together(zolk_bed, commands: list[tuple[str, ...]]) -> list:
    with ThreadPoolExecutor(len(commands)) as pool:
        return list(pool.map(lambda args: zolk_bed.run(*args), commands))


def test_concurrent_adds_keep_every_rule(zolk_bed):
    expected: set[str] = set()
    with ThreadPoolExecutor(WRITERS) as pool:
        for round_ in range(ROUNDS):
            names = [f"r{round_}_{writer}" for writer in range(WRITERS)]
            runs = pool.map(lambda name: zolk_bed.run("rules", "add", name, f"allow,serial={name}"), names)
            assert [answer(run) for run in runs] == [(f"{n}\n", "", 0) for n in names]
            expected.update(names)
    assert saved_names(zolk_bed) == expected
    lock = zolk_bed.path(DEVICES_CFG + ".lock")
    assert lock.stat().st_mode & 0o777 == 0o600


def test_concurrent_renames_and_deletes_keep_every_change(zolk_bed):
    for round_ in range(3):
        assert saved_names(zolk_bed) == set()
        originals = [f"o{round_}_{i}" for i in range(WRITERS * 2)]
        for name in originals:
            assert zolk_bed.run("rules", "add", name, f"allow,serial={name}").status == 0
        renamed = {f"n{round_}_{i}" for i in range(WRITERS)}

        def change(i: int):
            if i < WRITERS:
                return zolk_bed.run("rules", "modify", originals[i], f"name=n{round_}_{i}")
            return zolk_bed.run("rules", "delete", originals[i])

        with ThreadPoolExecutor(WRITERS * 2) as pool:
            assert [run.status for run in pool.map(change, range(WRITERS * 2))] == [0] * (WRITERS * 2)
        assert saved_names(zolk_bed) == renamed
        for name in renamed:
            assert zolk_bed.run("rules", "delete", name).status == 0


SHARED = ('shared : { type = "by_rule"; enabled = true; description = ""; expressions = ( "serial==S1" ); '
          'user = "root"; group = "root"; mode = "660"; kmrl = "0:0:0x0:0x0!"; audit = "0x0:0x0"; };\n')
# Each writer changes another field of the one rule.
SHARED_CHANGES = ["desc=D", "mode=640", "audit=0x1:0x2", "active=false", "owner=daemon", "group=daemon"]


def test_concurrent_modifies_of_one_rule_keep_every_change(zolk_bed):
    for round_ in range(3):
        zolk_bed.write_devices(LARGE_STORE + SHARED)
        runs = run_together(zolk_bed, [("rules", "modify", "shared", change) for change in SHARED_CHANGES])
        assert [answer(run) for run in runs] == [("shared\n", "", 0)] * 6, round_
        listing = zolk_bed.run("-J", "rules")
        [shared] = [rule for rule in json.loads(listing.stdout) if rule["name"] == "shared"]
        assert (shared["description"], shared["active"], shared["type"]) == ("D", False, "by_rule"), round_
        assert shared["assign"] == {"kmrl": "0:0:0x0:0x0!", "audit": "0x1:0x2", "owner": "daemon",
                                    "group": "daemon", "mode": "640"}, round_


SWITCHES = {"state": "disabled", "force-deny": "enabled", "audit": "enabled", "protect-critical-devices": "enabled"}


def test_concurrent_switch_commands_and_commits_keep_every_switch(zolk_bed):
    """The four switch commands at once, with two commits among them: every
    switch keeps its new value, and no commit leaves rule files behind the
    state's disable."""
    commands = [(switch, "disable" if value == "disabled" else "enable") for switch, value in SWITCHES.items()]
    for round_ in range(3):
        zolk_bed.write_admin('dac : { state = "enabled"; force-deny = "disabled"; audit = "disabled"; '
                             'protect-critical-devices = "disabled"; };\n')
        zolk_bed.write_devices(LARGE_STORE + 'hid_block : { type = "block"; enabled = true; '
                                             'expressions = ( "type==hid" ); };\n')
        assert zolk_bed.run("commit") == ("", "", 0)
        assert zolk_bed.exists(LOCAL_RULES) and zolk_bed.exists(CLASSIFICATION_RULES)
        runs = run_together(zolk_bed, [commands[0], ("commit",), *commands[1:], ("commit",)])
        assert [answer(run) for run in runs] == [("", "", 0)] * 6, round_
        shown = {switch: zolk_bed.run(switch) for switch in SWITCHES}
        assert {switch: run.stdout.strip() for switch, run in shown.items()} == SWITCHES, round_
        assert [f for f in (LOCAL_RULES, CLASSIFICATION_RULES) if zolk_bed.exists(f)] == [], round_
    lock = zolk_bed.path(ADMIN_CONF + ".lock")
    assert lock.stat().st_mode & 0o777 == 0o600


# Only the allow rule of hid keeps a block of the usb bus from cutting off a
# critical type.
CRITICAL_ALLOWED = ('hid_allow : { type = "allow"; enabled = true; expressions = ( "type==hid" ); };\n'
                    'hub_allow : { type = "allow"; enabled = true; expressions = ( "type==hub" ); };\n')
DELETE_REFUSED = ("rule deletion or deactivation may cause a critical device's blockage because there is a bus "
                  "blocking rule: usb")
BLOCK_REFUSED = "bus blockage can lead to complete inoperability of critical devices: hid"


def test_protection_checks_decide_on_what_is_then_written(zolk_bed):
    """Deleting the allow rule that keeps hid open and adding a block of its
    bus, together: one of them is refused, never both saved."""
    zolk_bed.write_admin('dac : { state = "enabled"; protect-critical-devices = "enabled"; };\n')
    for round_ in range(3):
        zolk_bed.write_devices(LARGE_STORE + CRITICAL_ALLOWED)
        delete, add = run_together(zolk_bed, [("rules", "delete", "hid_allow"),
                                              ("rules", "add", "no_usb", "block,bus=usb")])
        outcomes = {(delete.stdout, delete.status), (add.stdout, add.status)}
        assert outcomes in ({("hid_allow\n", 0), ("", 8)}, {("no_usb\n", 0), ("", 8)}), (round_, delete, add)
        refused = delete if delete.status else add
        assert refused.stderr.endswith((DELETE_REFUSED + "\n", BLOCK_REFUSED + "\n")), refused.stderr
        # Either the allow rule is gone and no block was added, or both stay.
        names = saved_names(zolk_bed)
        assert ("hid_allow" in names) == ("no_usb" in names), round_
