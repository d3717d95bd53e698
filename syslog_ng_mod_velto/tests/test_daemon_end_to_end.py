"""An audit record through the real daemon, the audit parsers and BasicParser."""
import json
import os

import psutil
import pytest

from syslog_ng_mod_velto.config.mod_velto_events_loader import MAX_SETTINGS_BYTES
from syslog_ng_mod_velto.tests.e2e_setup import (
    FIELDS,
    GROUP_TITLE_RU,
    audit_event,
    daemon_config,
    syscall_record,
    write_tree,
)


def test_audit_record_becomes_two_events(syslog_ng_daemon, tmp_path):
    tree = write_tree(tmp_path)
    daemon = syslog_ng_daemon(daemon_config(tree, "syslog_ng_mod_velto.glue.BasicParser"),
                              sockets=["{dir}/in.sock"])
    daemon.send([syscall_record(os.getpid())])
    lines = daemon.wait_for_lines("{dir}/out.log", 2, settle=0.5)
    assert len(lines) == 2, lines
    rows = {}
    for line in lines:
        priority, r_isodate, *values = line.split("|")
        row = dict(zip(FIELDS, values), priority=priority, r_isodate=r_isodate)
        rows[row["message_id"]] = row
    info, warning = rows["exec_info"], rows["exec_warning"]
    own_name = psutil.Process(os.getpid()).name()
    for row, priority in ((info, "local0.info"), (warning, "local0.warning")):
        assert row["priority"] == priority
        assert (row["onsudo"], row["user"], row["parent_procname"]) == ("true", "root", own_name)
        assert (row["type_ru"], row["comm"], row["exe"]) == (GROUP_TITLE_RU, "bash",
                                                             "/usr/bin/bash")
        assert row["time"] == info["r_isodate"]
    assert info["unique_id"].endswith(":0") and warning["unique_id"].endswith(":1")
    internal = daemon.internal_log()
    assert "error" not in internal.lower() and "exception" not in internal.lower(), internal


def test_overlong_numbers_count_as_no_number(syslog_ng_daemon, tmp_path):
    tree = write_tree(tmp_path)
    daemon = syslog_ng_daemon(daemon_config(tree, "syslog_ng_mod_velto.glue.BasicParser"),
                              sockets=["{dir}/in.sock"])
    digits = "9" * 5000
    record = syscall_record(os.getpid()).replace(f"ppid={os.getpid()} ", f"ppid={digits} ")
    daemon.send([record.replace(" auid=0 ", f" auid={digits} ")])
    lines = daemon.wait_for_lines("{dir}/out.log", 2, settle=0.5)
    assert len(lines) == 2, lines
    for line in lines:
        values = dict(zip(FIELDS, line.split("|")[2:]))
        assert (values["user"], values["parent_procname"], values["comm"]) == ("", "", "bash")
    assert "Traceback" not in daemon.internal_log()


# Stray files beside the event (the daemon runs without LANG: its interpreter
# decodes file names as ASCII) and what its log names each of them.
STRAY_FILES = {
    b"j\xfe": (b"[1]", '"{group}/j\\xfe" holds no object'),
    "ok2Ж".encode(): (b"[1]", '"{group}/ok2Ж" holds no object'),
    b"bad-content": (b'{"a": "\xff"}', '"{group}/bad-content": UnicodeDecodeError: \'utf-8\' '
                                       "codec can't decode byte 0xff in position 7: invalid "
                                       "start byte"),
}


def only_the_good_event(syslog_ng_daemon, tree):
    """Runs the daemon on `tree`, sends one record, checks that only the
    tree's good event "exec_info" came of it; answers the daemon's log."""
    daemon = syslog_ng_daemon(daemon_config(tree, "syslog_ng_mod_velto.glue.BasicParser"),
                              sockets=["{dir}/in.sock"])
    daemon.send([syscall_record(os.getpid())])
    lines = daemon.wait_for_lines("{dir}/out.log", 1, settle=0.5)
    assert [dict(zip(FIELDS, line.split("|")[2:]))["message_id"] for line in lines] == [
        "exec_info"]
    return daemon.internal_log()


def test_stray_files_in_the_settings_tree_leave_out_only_themselves(syslog_ng_daemon, tmp_path):
    tree = write_tree(tmp_path, only_one=True)
    group = tree.root / "program-start"
    for name, (content, _) in STRAY_FILES.items():
        with open(os.path.join(os.fsencode(group), name), "wb") as stray:
            stray.write(content)
    internal = only_the_good_event(syslog_ng_daemon, tree)
    for _, named in STRAY_FILES.values():
        assert internal.count("failed to load json: " + named.format(group=group)) == 1, internal
    assert "failed to load event settings" not in internal


# Folders of the tree that the daemon may not read (it runs without the
# capability to pass file modes): one it may not list, and one it may list
# but not enter, so that no entry can be examined.
UNREADABLE_FOLDERS = {
    "not listable": (0o000, "PermissionError: [Errno 13] Permission denied"),
    "not searchable": (0o600, "PermissionError: [Errno 13] Permission denied"),
}


@pytest.mark.parametrize("mode, reason", UNREADABLE_FOLDERS.values(), ids=UNREADABLE_FOLDERS)
def test_a_folder_of_the_tree_the_daemon_cannot_read_leaves_out_only_itself(
        syslog_ng_daemon, tmp_path, mode, reason):
    tree = write_tree(tmp_path, only_one=True)
    tree.add_group("locked", "Locked", "Locked")
    tree.add_event("locked", "locked-event", {"message-type": "audit",
                                              "message-group-values": ["SYSCALL"]})
    locked = tree.root / "locked"
    os.chmod(locked, mode)
    internal = only_the_good_event(syslog_ng_daemon, tree)
    left_out = [line for line in internal.splitlines() if "left out" in line]
    assert len(left_out) == 1, internal
    assert f'"{locked}' in left_out[0] and reason in left_out[0], internal
    assert "failed to load event settings" not in internal


NO_REGULAR_FILE = "OSError: it is no regular file"


def pipe_at(path, outside):
    path.unlink(missing_ok=True)
    os.mkfifo(path)
    return NO_REGULAR_FILE


def link_to_pipe_at(path, outside):
    path.unlink(missing_ok=True)
    os.mkfifo(outside / "pipe")
    path.symlink_to(outside / "pipe")
    return NO_REGULAR_FILE


def dangling_link_at(path, outside):
    path.unlink(missing_ok=True)
    path.symlink_to(outside / "missing")
    return "FileNotFoundError: [Errno 2] No such file or directory"


def link_loop_at(path, outside):
    path.unlink(missing_ok=True)
    (outside / "loop-a").symlink_to(outside / "loop-b")
    (outside / "loop-b").symlink_to(outside / "loop-a")
    path.symlink_to(outside / "loop-a")
    return "OSError: [Errno 40] Too many levels of symbolic links"


def folder_at(path, outside):
    path.unlink(missing_ok=True)
    path.mkdir()
    return NO_REGULAR_FILE


def link_to_device_at(path, outside):
    path.unlink(missing_ok=True)
    path.symlink_to("/dev/zero")
    return NO_REGULAR_FILE


def link_to_huge_file_at(path, outside):
    path.unlink(missing_ok=True)
    with open(outside / "huge", "wb") as huge:
        huge.truncate(MAX_SETTINGS_BYTES + 1)
    path.symlink_to(outside / "huge")
    return f"OSError: larger than {MAX_SETTINGS_BYTES} bytes, which no settings file is"


# Settings files that are named pipes with no writer (reading one would wait
# for ever, and with it the daemon's start), or links to nothing readable:
# (where, what) -> the reason of the line that names it.
NOT_READABLE = {
    "group file": (lambda tree: tree.root / "locked" / "locked", pipe_at),
    "override file": (lambda tree: tree.override_file, pipe_at),
    "event file": (lambda tree: tree.root / "locked" / "event", pipe_at),
    "event file linked to a pipe": (lambda tree: tree.root / "locked" / "event", link_to_pipe_at),
    "dangling event link": (lambda tree: tree.root / "locked" / "event", dangling_link_at),
    "event file linked to an endless device": (lambda tree: tree.root / "locked" / "event",
                                               link_to_device_at),
    "group file that is a folder": (lambda tree: tree.root / "locked" / "locked", folder_at),
    # A link whose end cannot be reached is no missing override file: its
    # overrides (events switched off, say) are lost, and that is said.
    "dangling override link": (lambda tree: tree.override_file, dangling_link_at),
    "override link loop": (lambda tree: tree.override_file, link_loop_at),
    "override file that is a folder": (lambda tree: tree.override_file, folder_at),
    # Every parser reads the settings at its start: not a file of any size.
    "event file linked to a huge file": (lambda tree: tree.root / "locked" / "event",
                                         link_to_huge_file_at),
    "override file linked to a huge file": (lambda tree: tree.override_file,
                                            link_to_huge_file_at),
}


@pytest.mark.parametrize("where, make", NOT_READABLE.values(), ids=NOT_READABLE)
def test_a_settings_file_that_cannot_be_read_leaves_out_only_itself_with_a_line(
        syslog_ng_daemon, tmp_path, where, make):
    tree = write_tree(tmp_path, only_one=True)
    tree.add_group("locked", "Locked", "Locked")
    path = where(tree)
    reason = make(path, tmp_path)
    internal = only_the_good_event(syslog_ng_daemon, tree)
    assert f'failed to load json: "{path}": {reason}' in internal, internal


@pytest.mark.parametrize("where", [
    lambda tree: tree.root / "program-start" / "exec-info",
    lambda tree: tree.override_file,
], ids=["event file", "override file"])
def test_a_settings_file_of_exactly_the_bound_is_read(syslog_ng_daemon, tmp_path, where):
    tree = write_tree(tmp_path, only_one=True)
    path = where(tree)
    text = path.read_text().rstrip()
    path.write_text(text + " " * (MAX_SETTINGS_BYTES - len(text.encode())))
    assert path.stat().st_size == MAX_SETTINGS_BYTES
    internal = only_the_good_event(syslog_ng_daemon, tree)
    assert "failed to load json" not in internal, internal


# Files that the events library's shared writer leaves in a group folder
# while it writes an event file (or when it was killed meanwhile): name ->
# what it holds. None of them is an event.
WRITER_TEMPORARIES = {
    ".velto-tmp-0123abcd-qwertyui": json.dumps(audit_event("whole_temporary", 6)),
    ".velto-tmp-89ef4567-zzzzzzzz": json.dumps(audit_event("half_temporary", 6))[:40],
}
# Names the library still takes for events: the writer never makes them.
NOT_TEMPORARIES = {
    ".velto-tmp-0123abcd-qwertyu": "seven_letters",
    ".velto-tmp-0123ABCD-qwertyui": "upper_case_tag",
    ".velto-tmp-0123abcd-qwertyuio": "nine_letters",
    "rules.lock": "lock_like",
}


def test_the_event_writer_s_temporary_files_are_no_events(syslog_ng_daemon, tmp_path):
    tree = write_tree(tmp_path, only_one=True)
    group = tree.root / "program-start"
    for name, text in WRITER_TEMPORARIES.items():
        (group / name).write_text(text)
    for name, message_id in NOT_TEMPORARIES.items():
        (group / name).write_text(json.dumps(audit_event(message_id, 6)))
    daemon = syslog_ng_daemon(daemon_config(tree, "syslog_ng_mod_velto.glue.BasicParser"),
                              sockets=["{dir}/in.sock"])
    daemon.send([syscall_record(os.getpid())])
    lines = daemon.wait_for_lines("{dir}/out.log", 1 + len(NOT_TEMPORARIES), settle=1.0)
    ids = sorted(dict(zip(FIELDS, line.split("|")[2:]))["message_id"] for line in lines)
    assert ids == sorted(["exec_info", *NOT_TEMPORARIES.values()]), ids
    assert "failed to load json" not in daemon.internal_log()
