"""What the install lays belongs to root with a package's modes, whoever owns
the checkout and whatever its modes and umask: a copy of the checkout as uid
1000 would clone it under umask 000 or 077 (files 0666 or 0600, programs
0777 or 0700, folders 0777 or 0700), then `make stage` of the packaging
tests' optimised build, run by root from that copy under the same umask.
Every entry of the staged tree is root's: folders 0755, programs in
/usr/bin 0755, every other file 0644 (shared libraries and Python modules
are no programs), as a Debian package lays them."""
from __future__ import annotations

import os
import stat
import subprocess
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT
from tests.packaging import STAGE_BUILD, own_make_env

OWNER = 1000
PROGRAM_FOLDERS = ("usr/bin",)


def copy_as_cloned(checkout: Path, umask: int) -> None:
    """The checkout's files as git lays them under `umask`, owned by OWNER."""
    listed = subprocess.run(["git", "-c", f"safe.directory={REPO_ROOT}", "-C", str(REPO_ROOT), "ls-files", "-z",
                             "--cached", "--others", "--exclude-standard"],
                            check=True, capture_output=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source = REPO_ROOT / name
        if not source.is_file() or source.is_symlink():
            continue
        target = checkout / name
        for folder in sorted({checkout, *(p for p in target.parents if checkout in p.parents)},
                             key=lambda p: len(p.parts)):
            if not folder.exists():
                folder.mkdir(0o777 & ~umask)
        mode = (0o777 if os.access(source, os.X_OK) else 0o666) & ~umask
        target.write_bytes(source.read_bytes())
        target.chmod(mode)
    for path in [checkout, *checkout.rglob("*")]:
        os.lchown(path, OWNER, OWNER)


def expected_mode(entry: Path, stage: Path) -> int | None:
    """The mode a package gives the entry (None: a link, which has none)."""
    if entry.is_symlink():
        return None
    if entry.is_dir() or str(entry.parent.relative_to(stage)) in PROGRAM_FOLDERS:
        return 0o755
    return 0o644


@pytest.mark.parametrize("umask", [0o000, 0o077], ids=["umask-000", "umask-077"])
def test_every_installed_file_is_roots_with_a_packages_mode(tmp_path, umask):
    checkout, stage = tmp_path / "checkout", tmp_path / "stage"
    old = os.umask(umask)
    try:
        copy_as_cloned(checkout, umask)
        done = subprocess.run(["make", "-s", "-C", str(checkout), "stage", f"FROM={STAGE_BUILD}",
                               f"DESTDIR={stage}"], env=own_make_env(), capture_output=True, text=True,
                              timeout=600)
    finally:
        os.umask(old)
    assert done.returncode == 0, done.stdout + done.stderr
    entries = sorted(stage.rglob("*"))
    # The Python packages and the components' own files, from the copy.
    laid = {str(e.relative_to(stage)) for e in entries}
    for name in ("usr/lib/python3/dist-packages/velto_event_diagnostics/main.py",
                 "usr/lib/python3/dist-packages/syslog_ng_mod_velto/glue.py",
                 "usr/bin/velto-event-diagnostics", "usr/bin/zolk-adm",
                 "etc/velto-event-diagnostics/diagnostics.yaml"):
        assert name in laid, name
    wrong = []
    for entry in entries:
        info = entry.lstat()
        mode, want = stat.S_IMODE(info.st_mode), expected_mode(entry, stage)
        if (info.st_uid, info.st_gid) != (0, 0) or (want is not None and mode != want):
            wrong.append(f"{info.st_uid}:{info.st_gid} {mode:04o} {entry.relative_to(stage)}")
    assert wrong == [], f"{len(wrong)} of {len(entries)}:\n" + "\n".join(wrong[:60])


def test_a_link_in_the_checkout_never_leads_an_installed_module_to_the_users_file(tmp_path):
    """A checkout of uid 1000 holding a symbolic link of its own in a package
    folder (to a file that user keeps writing): the install lays no link to
    that user's file, which would let the user change code that root runs
    after the install (nor a copy of what it points to, which may be a file
    only root may read): it lays the package without it, or refuses and
    says which link."""
    checkout, stage = tmp_path / "checkout", tmp_path / "stage"
    copy_as_cloned(checkout, 0o022)
    users_file = tmp_path / "users_hook.py"
    users_file.write_text("print('the user wrote this')\n")
    os.chown(users_file, OWNER, OWNER)
    hook = checkout / "velto_event_diagnostics" / "local_hook.py"
    hook.symlink_to(users_file)
    os.lchown(hook, OWNER, OWNER)
    done = subprocess.run(["make", "-s", "-C", str(checkout), "install-python", f"DESTDIR={stage}"],
                          env=own_make_env(), capture_output=True, text=True, timeout=600)
    # Laid without the link, or refused with a line that names it.
    if done.returncode != 0:
        assert "velto_event_diagnostics/local_hook.py" in done.stderr, done.stdout + done.stderr
    leading_out = []
    for entry in sorted(stage.rglob("*")):
        if entry.is_symlink():
            target = entry.resolve()
            if stage.resolve() not in target.parents or target.stat().st_uid != 0:
                leading_out.append(f"{entry.relative_to(stage)} -> {os.readlink(entry)}")
    assert leading_out == []
