"""Reports through the real events library on a machine without systemd and
without a running log daemon: the restart that a new event type asks for
cannot happen, and every report is still sent to the system log.

Runs in a namespace runner of its own (see CMakeLists.txt): /etc is an
overlay whose writes vanish (the events library's override and audit rules
files), /dev is private (the test listens on /dev/log), and
/var/lib/syslog-ng is empty (no daemon to tell to reload).
"""
import fcntl
import json
import os
import re
import select
import signal
import socket
import threading
import time
from pathlib import Path

import pytest

from kill_points import QUIET, kill_at_each_step, killed_at, killed_at_rename, renames_up_to
from runner_guard import outside_runner
from zolk_adm_harness import ADMIN_CONF, DEVICES_CFG, LOCAL_RULES, ZOLK_ADM, ZolkBed, finish, zolk_bed  # noqa: F401 (fixture)

# The real systemctl, which fails without systemd.
PLAIN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# Without a log daemon to restart, the whole of what a change prints about
# it: one line, in place of the events library's, the service manager's and
# the definition's own.
NOT_TAKEN = ("The change is saved, but its report did not reach the log daemon (systemctl restart syslog-ng "
             "exited with status 1; reload through /var/lib/syslog-ng/syslog-ng.ctl: No such file or directory): "
             "start it (systemctl start syslog-ng; without systemd, syslog-ng)\n")
WHY = ("systemctl restart syslog-ng exited with status 1; reload through /var/lib/syslog-ng/syslog-ng.ctl: No such file "
       "or directory")
START_IT = "start it (systemctl start syslog-ng; without systemd, syslog-ng)\n"
FAILED_NOT_TAKEN = f"The change failed, and its report did not reach the log daemon ({WHY}): {START_IT}"
# Two rules in the old format that convert -f rewrites one after the other.
OLD_RULES = (
    'old1 : { type = "block"; enabled = false; expressions = ( "ENV{ID_SERIAL_SHORT}==\\"0123\\"" ); };\n'
    'old3 : { type = "allow"; enabled = true; expressions = ( "ENV{ID_SERIAL_SHORT}==\\"4567\\"" ); };\n'
)


@pytest.fixture
def system_log():
    """A datagram listener on /dev/log, drained as records come (a sender
    waits once ten are queued); yields a function returning the (type,
    zolk_name) of every record received since its last call (with
    success=True, (type, zolk_name, success))."""
    refusal = outside_runner("/etc", "/dev")
    assert refusal is None, refusal
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind("/dev/log")
    listener.setblocking(False)
    records: list[tuple[str, str, str]] = []
    lock = threading.Lock()
    done = threading.Event()

    def drain() -> None:
        while True:
            try:
                record = listener.recv(65536).decode("utf-8", "surrogateescape")
            except BlockingIOError:
                return
            fields = dict(re.findall(r' (type|zolk_name|success)="([^"]*)"', record))
            records.append((fields.get("type", ""), fields.get("zolk_name", ""), fields.get("success", "")))

    def keep_draining() -> None:
        while not done.is_set():
            select.select([listener], [], [], 0.05)
            with lock:
                drain()

    thread = threading.Thread(target=keep_draining)
    thread.start()

    def received(success: bool = False) -> list[tuple[str, ...]]:
        with lock:
            drain()
            out = records[:]
            records.clear()
        return out if success else [record[:2] for record in out]

    yield received
    done.set()
    thread.join()
    listener.close()
    Path("/dev/log").unlink()


def events_tree(root: Path) -> Path:
    """The event settings folder with only the shipped custom events group."""
    group = root / "events" / "event-settings" / "custom-events"
    group.mkdir(parents=True)
    (group / "custom-events").write_text(json.dumps(
        {"is-custom": "1", "group-params": {"name_en": "Custom events", "name_ru": "Свои события"}}))
    return root / "events"


def test_every_report_of_a_new_event_type_is_sent_though_the_log_daemon_cannot_restart(zolk_bed, system_log):
    tree = events_tree(zolk_bed.root)
    zolk_bed.write_devices(OLD_RULES)
    # One process: the first report defines the type, the second finds it.
    result = zolk_bed.run("-f", "rules", "convert", events=tree, env={"PATH": PLAIN_PATH})
    assert (result.stdout, result.raw_stderr, result.status) == ("", NOT_TAKEN, 0)
    assert system_log() == [("zolk-device-changed", "old1"), ("zolk-device-changed", "old3")]
    assert (tree / "event-settings/custom-events/zolk-device-changed").is_file()

    # Another process, another new type.
    result = zolk_bed.run("rules", "add", "r1", "allow,serial=ABC", events=tree, env={"PATH": PLAIN_PATH})
    assert (result.stdout, result.raw_stderr, result.status) == ("r1\n", NOT_TAKEN, 0)
    assert system_log() == [("zolk-device-added", "r1")]
    assert "r1 :" in zolk_bed.text(DEVICES_CFG)


def test_a_restart_of_the_log_daemon_that_hangs_holds_up_no_other_command(zolk_bed, system_log):
    """The first report of the state event type restarts the log daemon, and
    its systemctl hangs: the switch is saved and committed, and its lock let
    go, before that report, so a commit started meanwhile runs at once; the
    report still follows."""
    tree = events_tree(zolk_bed.root)
    zolk_bed.write_admin('dac : { state = "disabled"; };\n')
    # Hung past the library's own limit, which ends it.
    zolk_bed.stubs.set_sleep("systemctl", 300)
    first = zolk_bed.start("state", "enable", events=tree)
    try:
        deadline = time.monotonic() + 120
        while "systemctl restart" not in zolk_bed.stubs.log.read_text():
            assert first.poll() is None, finish(first)
            assert time.monotonic() < deadline, "systemctl never called"
            time.sleep(0.05)
        # While its report restarts the log daemon, its locks are free: judged
        # on the locks themselves, at once, not by how long another command
        # takes on a loaded machine.
        locks = [zolk_bed.path(fixed + ".lock") for fixed in (ADMIN_CONF, DEVICES_CFG)]
        assert locks[0].exists()
        for lock in (lock for lock in locks if lock.exists()):
            with open(lock, "rb") as held:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        assert first.poll() is None, "the first command ended before its locks were looked at"
        assert zolk_bed.run("commit", events=tree) == ("", "", 0)
        assert zolk_bed.run("state") == ("enabled\n", "", 0)
        assert finish(first).status == 0
    finally:
        if first.poll() is None:
            os.killpg(first.pid, signal.SIGKILL)
            first.wait()
    assert ("zolk-state-changed", "") in system_log()


def old_rules(count: int) -> str:
    return "".join(f'old{n:02} : {{ type = "allow"; enabled = true; '
                   f'expressions = ( "ENV{{ID_SERIAL_SHORT}}==\\"S{n:04}\\"" ); }};\n' for n in range(1, count + 1))


def test_a_switch_killed_after_its_save_is_reported_by_the_run_that_finishes_it(zolk_bed, tmp_path, system_log):
    """Killed as it puts the local rules file in place, the switch is saved
    and its report owed: the command run again finishes the change and sends
    the report, once."""
    tree = events_tree(zolk_bed.root)
    probe = ZolkBed(tmp_path / "probe")
    probe.write_admin('dac : { state = "disabled"; };\n')
    n = renames_up_to(probe, LOCAL_RULES, "state", "enable")
    zolk_bed.write_admin('dac : { state = "disabled"; };\n')
    killed = zolk_bed.run("state", "enable", events=tree, env=QUIET, wrapper=killed_at_rename(n))
    assert killed.status != 0 and not zolk_bed.exists(LOCAL_RULES), killed
    assert system_log() == []
    assert zolk_bed.run("state", "enable", events=tree).status == 0
    assert zolk_bed.exists(LOCAL_RULES)
    assert system_log() == [("zolk-state-changed", "")]
    assert zolk_bed.run("state", "enable", events=tree).status == 0
    assert system_log() == []


def test_a_conversion_killed_half_way_reports_every_rule_it_converted(zolk_bed, tmp_path, system_log):
    """Killed as it saves the 11th of 40 rules, the conversion has saved 10
    and owes their reports: the next run converts the other 30 and every
    rule is reported once."""
    tree = events_tree(zolk_bed.root)
    probe = ZolkBed(tmp_path / "probe")
    probe.write_devices(old_rules(40))
    n = renames_up_to(probe, DEVICES_CFG, "-f", "rules", "convert", nth=11)
    zolk_bed.write_devices(old_rules(40))
    killed = zolk_bed.run("-f", "rules", "convert", events=tree, env={**QUIET, "PATH": PLAIN_PATH},
                          wrapper=killed_at_rename(n))
    assert killed.status != 0
    assert zolk_bed.text(DEVICES_CFG).count("ENV{ID_SERIAL_SHORT}") == 30, "10 rules converted"
    assert system_log() == []
    assert zolk_bed.run("-f", "rules", "convert", events=tree, env={"PATH": PLAIN_PATH}).status == 0
    assert "ENV{ID_SERIAL_SHORT}" not in zolk_bed.text(DEVICES_CFG)
    reports = system_log()
    assert sorted(reports) == [("zolk-device-changed", f"old{n:02}") for n in range(1, 41)], reports


def test_a_switch_killed_at_any_step_is_reported_once_it_is_saved(zolk_bed, system_log):
    """Killed at each step at which it puts a file in place or removes one,
    a switch either was not saved (and the command run again saves and
    reports it) or was saved and is reported, by the killed run or the
    next: once, or twice where the kill came after the report was sent and
    before its record was removed."""
    tree = events_tree(zolk_bed.root)
    disabled = 'dac : { state = "disabled"; };\n'
    # The type is defined once, by a run that is not killed.
    zolk_bed.write_admin(disabled)
    assert zolk_bed.run("state", "enable", events=tree).status == 0
    assert system_log() == [("zolk-state-changed", "")]

    def killed_run(wrapper) -> bool:
        zolk_bed.write_admin(disabled)
        assert zolk_bed.run("commit", events=tree) == ("", "", 0)
        killed = zolk_bed.run("state", "enable", events=tree, env=QUIET, wrapper=wrapper)
        by_killed = system_log()
        if killed.status == 0:  # past its last step of the kind
            assert by_killed == [("zolk-state-changed", "")]
            return False
        assert zolk_bed.run("state", "enable", events=tree).status == 0, wrapper
        reports = by_killed + system_log()
        assert set(reports) == {("zolk-state-changed", "")}, (wrapper, reports)
        assert len(reports) == 1 or (len(reports) == 2 and by_killed), (wrapper, reports)
        return True

    # The record and the two rule files put in place, the switch saved, the
    # record removed: at least five steps.
    assert kill_at_each_step(killed_run) >= 5


@pytest.mark.parametrize("touch", [
    pytest.param(lambda store: store.chmod(0o600), id="mode narrowed"),
    pytest.param(lambda store: store.write_text(store.read_text() + "# checked\n"), id="edited by hand"),
])
def test_a_change_killed_before_its_save_is_never_reported_whatever_touches_the_store_since(
        zolk_bed, tmp_path, system_log, touch):
    """Killed just before its save put the devices file in place, `rules add`
    added nothing: no later run reports the rule, though the administrator
    touched the file in between."""
    tree = events_tree(zolk_bed.root)
    add = ("rules", "add", "r1", "allow,serial=ABC")
    n = renames_up_to(ZolkBed(tmp_path / "probe"), DEVICES_CFG, *add)
    assert zolk_bed.run("rules", "add", "r0", "allow,serial=XYZ", events=tree).status == 0
    assert system_log() == [("zolk-device-added", "r0")]
    killed = zolk_bed.run(*add, events=tree, env=QUIET, wrapper=killed_at_rename(n))
    assert killed.status != 0 and "r1 :" not in zolk_bed.text(DEVICES_CFG), killed
    touch(zolk_bed.path(DEVICES_CFG))
    assert zolk_bed.run("rules", "add", "r2", "allow,serial=DEF", events=tree).status == 0
    assert "r1 :" not in zolk_bed.text(DEVICES_CFG)
    assert system_log() == [("zolk-device-added", "r2")]


def test_a_change_owed_by_a_killed_run_is_reported_though_the_run_judging_it_is_killed_at_any_step(
        zolk_bed, system_log):
    """`rules add r1` killed once its save is in place owes its report; the
    next change, which judges that record, is killed at each of its steps in
    turn: a third change then finds every saved rule reported at least once
    and no rule that was never saved reported at all."""
    tree = events_tree(zolk_bed.root)
    first = ("rules", "add", "r1", "allow,serial=ABC")
    assert zolk_bed.run("rules", "add", "r0", "allow,serial=XYZ", events=tree).status == 0
    start = zolk_bed.text(DEVICES_CFG)
    system_log()

    def judged_by_a_killed_run(wrapper) -> bool:
        zolk_bed.write_devices(start)
        # At the record's second write: its reports marked due, once the save is in place.
        killed = zolk_bed.run(*first, events=tree, env=QUIET, wrapper=killed_at("pwrite64", 2))
        assert killed.status != 0 and "r1 :" in zolk_bed.text(DEVICES_CFG), killed
        judge = zolk_bed.run("rules", "add", "r2", "allow,serial=DEF", events=tree, env=QUIET, wrapper=wrapper)
        zolk_bed.run("rules", "delete", "r3", events=tree)
        assert zolk_bed.run("rules", "add", "r3", "allow,serial=GHI", events=tree).status == 0
        saved = {name for name in ("r1", "r2", "r3") if f"{name} :" in zolk_bed.text(DEVICES_CFG)}
        reported = [name for kind, name in system_log() if kind == "zolk-device-added"]
        assert set(reported) == saved, (wrapper, reported, saved)
        return judge.status != 0

    # At least its record and the devices file put in place, the killed
    # run's record and its own removed (a killed run may leave more to clear).
    assert kill_at_each_step(judged_by_a_killed_run) >= 4


def test_a_record_of_reports_owed_that_another_user_wrote_is_never_sent(zolk_bed, system_log):
    """The devices file kept behind a link in a folder where every user may
    make files (sticky, as /tmp): a record of reports owed made there by
    another user than the one who changes the file is neither sent nor
    removed by the next change."""
    tree = events_tree(zolk_bed.root)
    shared = zolk_bed.path("/usr/lib/torvik/shared")
    shared.mkdir(mode=0o1777)
    shared.chmod(0o1777)
    (shared / "devices.cfg").write_text("")
    zolk_bed.path(DEVICES_CFG).unlink()
    zolk_bed.path(DEVICES_CFG).symlink_to("/usr/lib/torvik/shared/devices.cfg")
    # A genuine record, of a run killed as it marks its reports due.
    killed = zolk_bed.run("rules", "add", "forged", "allow,serial=ABC", events=tree, env=QUIET,
                          wrapper=killed_at("pwrite64", 1))
    assert killed.status != 0, killed
    [genuine] = [p for p in shared.iterdir() if ".report-" in p.name]
    forged = genuine.read_bytes().replace(b"\nW\n", b"\nC\n", 1)
    genuine.unlink()
    # Made by uid 1000 (whose own run could not reach the test's folder).
    planted = shared / genuine.name
    planted.write_bytes(forged)
    os.chown(planted, 1000, 1000)
    assert zolk_bed.run("rules", "add", "r2", "allow,serial=DEF", events=tree).status == 0
    assert system_log() == [("zolk-device-added", "r2")]
    assert planted.exists()


@pytest.mark.parametrize("args", [("rules", "add", "b", "allow,serial=B"), ("rules", "delete", "a")],
                         ids=["add", "delete"])
def test_a_save_that_fails_is_never_told_as_saved(zolk_bed, system_log, args):
    """/etc/torvik full and no log daemon: the change fails, and the line
    about its report says so, not that it was saved."""
    tree = events_tree(zolk_bed.root)
    with zolk_bed.small_etc("256k"):
        zolk_bed.path(DEVICES_CFG).parent.mkdir()
        # Two rules: a save of either one is no empty file.
        zolk_bed.write_devices('a : { type = "allow"; enabled = true; expressions = ( "serial==A" ); };\n'
                               'c : { type = "allow"; enabled = true; expressions = ( "serial==C" ); };\n')
        zolk_bed.path("/etc/torvik/ZOLK/rules.cfg").write_text("")
        zolk_bed.fill_up()
        result = zolk_bed.run(*args, events=tree, env={"PATH": PLAIN_PATH})
    assert (result.stdout, result.raw_stderr, result.status) == (
        "", FAILED_NOT_TAKEN + f"{ZOLK_ADM}: Can't write file {DEVICES_CFG}: No space left on device\n", 8)
    reports = system_log(success=True)
    assert reports and all(success == "0" for _, _, success in reports), reports


def test_a_report_owed_by_a_killed_command_names_whose_change_it_is(zolk_bed, system_log):
    """`rules add r1` killed once its save is in place: the next command
    sends its report, and where the log daemon could not take it in, says
    whose change that report tells, apart from its own."""
    tree = events_tree(zolk_bed.root)
    killed = zolk_bed.run("rules", "add", "r1", "allow,serial=ABC", events=tree, env=QUIET,
                          wrapper=killed_at("pwrite64", 2))
    assert killed.status != 0 and "r1 :" in zolk_bed.text(DEVICES_CFG), killed
    judge = zolk_bed.run("rules", "add", "r2", "allow,serial=DEF", events=tree, env={"PATH": PLAIN_PATH})
    assert (judge.stdout, judge.status) == ("r2\n", 0), judge
    earlier, own = judge.raw_stderr.splitlines(keepends=True)
    assert re.fullmatch(
        r"An earlier command's change \(zolk-device-added r1, root, \S+/zolk-adm, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\), "
        r"saved before that command ended, is reported now, but its report did not reach the log daemon "
        + re.escape(f"({WHY}): {START_IT}"), earlier), earlier
    assert own == NOT_TAKEN
    assert system_log() == [("zolk-device-added", "r1"), ("zolk-device-added", "r2")]


def listed_rules(zolk_bed) -> dict[str, dict]:
    listed = zolk_bed.run("-J", "rules")
    assert listed.status == 0, listed
    return {rule["name"]: rule for rule in json.loads(listed.stdout)}


def converted(zolk_bed) -> set[str]:
    return {name for name, rule in listed_rules(zolk_bed).items() if not rule["old"]}


def deleted(zolk_bed) -> set[str]:
    return {f"del{n}" for n in range(3)} - set(listed_rules(zolk_bed))


@pytest.mark.parametrize("args, old, saved_by", [
    (("-f", "rules", "convert"), old_rules(3), converted),
    (("-f", "rules", "delete", "allow"), "".join(
        f'del{n} : {{ type = "allow"; enabled = true; expressions = ( "serial==S{n}" ); }};\n' for n in range(3)),
     deleted),
], ids=["convert", "delete"])
def test_a_batch_killed_at_any_step_reports_every_rule_it_saved(zolk_bed, system_log, args, old, saved_by):
    """A batch of saves under one lock shares one record of the reports it
    owes: killed at any step (a file put in place or removed, a write into
    the record), every rule the killed run saved is reported, by it or by
    the run that follows, and no rule it did not save."""
    tree = events_tree(zolk_bed.root)
    # The types are defined once, by a run that is not killed.
    zolk_bed.write_devices(old)
    assert zolk_bed.run(*args, events=tree).status == 0
    system_log()

    def killed_run(wrapper) -> bool:
        zolk_bed.write_devices(old)
        killed = zolk_bed.run(*args, events=tree, env=QUIET, wrapper=wrapper)
        saved = saved_by(zolk_bed)
        by_killed = {name for _, name in system_log()}
        assert by_killed <= saved, (wrapper, by_killed, saved)
        # The next change judges what the killed run left.
        assert zolk_bed.run("rules", "add", "next", "allow,serial=NEXT", events=tree).status == 0
        reported = by_killed | {name for _, name in system_log()} - {"next"}
        assert reported == saved, (wrapper, reported, saved)
        return killed.status != 0

    assert kill_at_each_step(killed_run) >= 4
    for n in range(1, 8):
        if not killed_run(killed_at("pwrite64", n)):
            break


def pwrites(log: Path) -> list[tuple[bytes, int, int]]:
    """The data, size and offset of every pwrite64 in a trace made with
    `-xx -s` large enough, the call a kill came at included."""
    calls = []
    for match in re.finditer(r'pwrite64\(\d+, "((?:\\x[0-9a-f]{2})*)", (\d+), (\d+)', log.read_text()):
        calls.append((bytes.fromhex(match[1].replace("\\x", "")), int(match[2]), int(match[3])))
    return calls


def test_a_batch_killed_while_it_adds_to_its_record_keeps_what_the_record_owed(zolk_bed, system_log):
    """`-f rules delete` of 3 rules killed inside a write into its record,
    the kill having left only a part of it: the entry the last deletion adds
    (any part of it), or the digest of the text it is about to save (any
    part). The record still reads as it was before that write: the next
    change reports both rules deleted, once each, and never the third,
    which was not deleted; and the record goes."""
    tree = events_tree(zolk_bed.root)
    old = "".join(f'del{n} : {{ type = "allow"; enabled = true; expressions = ( "serial==S{n}" ); }};\n'
                  for n in range(3))
    args = ("-f", "rules", "delete", "allow")
    zolk_bed.write_devices(old)
    assert zolk_bed.run(*args, events=tree).status == 0  # the types defined once
    system_log()
    # Its writes into the record: each later deletion adds its entry (the
    # writes larger than a digest), then writes its digest.
    zolk_bed.write_devices(old)
    trace = zolk_bed.root / "pwrite.log"
    traced = ("strace", "-f", "-qq", "-xx", "-s", "1000000", "-o", str(trace), "-e", "trace=pwrite64")
    assert zolk_bed.run(*args, events=tree, env=QUIET, wrapper=traced).status == 0
    system_log()
    sizes = [size for _, size, _ in pwrites(trace)]
    last_entry = max(n for n, size in enumerate(sizes, 1) if size > 16)
    assert sizes[last_entry] == 16, sizes  # its digest

    # Killed as it writes that digest: the entry in place, whole.
    zolk_bed.write_devices(old)
    killed = zolk_bed.run(*args, events=tree, env=QUIET,
                          wrapper=(*traced, "-e", f"inject=pwrite64:signal=KILL:when={last_entry + 1}"))
    assert killed.status != 0, killed
    assert system_log() == []
    calls = pwrites(trace)
    assert len(calls) == last_entry + 1, calls
    _, entry_size, entry_at = calls[last_entry - 1]
    digest, _, digest_at = calls[last_entry]
    [record] = [p for p in zolk_bed.path(DEVICES_CFG).parent.iterdir() if ".report-" in p.name]
    whole = record.read_bytes()
    assert len(whole) == entry_at + entry_size and whole[digest_at:digest_at + 16] == b"-" * 16
    store = zolk_bed.text(DEVICES_CFG)
    assert deleted(zolk_bed) == {"del0", "del1"}

    # Into each of its first lines (the state, the digest, the number of
    # reports, the first report's id and its number of parameters): a part
    # of it, all but its line feed, all of it.
    ends = [n for n, byte in enumerate(whole[entry_at:]) if byte == ord("\n")][:6]
    cuts = sorted({1, entry_size - 1, entry_size} | {cut for start, end in zip([0, *ends], ends)
                                                     for cut in ((start + end) // 2, end, end + 1)})
    torn = [(f"entry cut at {cut} of {entry_size}", whole[:entry_at + cut]) for cut in cuts]
    torn += [(f"digest cut at {cut}", whole[:digest_at] + digest[:cut] + whole[digest_at + cut:])
             for cut in (1, 8, 15)]
    for what, text in torn:
        zolk_bed.write_devices(store)
        record.write_bytes(text)
        record.chmod(0o600)
        judged = zolk_bed.run("rules", "add", "next", "allow,serial=NEXT", events=tree)
        assert judged.status == 0, (what, judged)
        assert sorted(system_log()) == [("zolk-device-added", "next"), ("zolk-device-deleted", "del0"),
                                        ("zolk-device-deleted", "del1")], what
        assert not record.exists(), what
