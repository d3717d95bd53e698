"""Account locking over fixture account files: each case runs as a child in a
private mount namespace with a fixture directory bound over /etc, so neither
the real `passwd` nor the stand-ins can reach the host's accounts."""
from __future__ import annotations

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT, STUBS_DIR, SYSTEM_PYTHON, nsrun_argv

from .conftest import running, unstamp

pytestmark = pytest.mark.usefixtures("needs_root")

HASH = "$6$salt$0123456789abcdef"
# name, uid, primary gid
ACCOUNTS = [
    ("root", 0, 0),
    ("sys1", 999, 999),
    ("alice", 1000, 1000),
    ("bob", 1001, 1001),
    ("admin1", 1500, 1500),
    ("prim1", 1600, 4242),
    ("nobody", 65534, 65534),
]
GROUP = "root:x:0:\nvelto-admin:x:4242:admin1\nusers:x:100:alice,bob\n"

# Runs first in every child: refuses to go on unless /etc is the fixture,
# keeps records off the system log and gives the cases their helpers.
PRELUDE = r'''
import asyncio, json, os, sys, syslog, time
marker = sys.argv[1]
if marker not in open("/etc/passwd").read().splitlines()[-1]:
    sys.exit("/etc is not the fixture")
syslog.openlog = syslog.syslog = lambda *args: None

from velto_event_diagnostics.logger import logger
from velto_event_diagnostics.utils.account_lock import AccountLock
logger.configure("DEBUG", "/nonexistent/report")

def run(*coroutines):
    """One event loop (and so one fresh lock) for the calls, made in turn."""
    AccountLock._AccountLock__lock = asyncio.Lock()
    async def in_turn():
        for coroutine in coroutines:
            await coroutine
    asyncio.run(in_turn())

def locked():
    names = [line.split(":")[0] for line in open("/etc/shadow")
             if line.split(":")[1].startswith("!")]
    print("LOCKED " + " ".join(sorted(names)), flush=True)
'''


class Accounts:
    """A fixture /etc, the odd account name that must never reach a shell,
    and the runner of namespace children."""

    def __init__(self, tmp_path: Path) -> None:
        self.tmp = tmp_path
        self.pwned = tmp_path / "pwned"
        self.odd = f"a$(touch${{IFS}}{self.pwned})"
        self.etc = tmp_path / "etc"
        self.etc.mkdir()
        self.write(ACCOUNTS + [(self.odd, 1003, 1003)], GROUP)
        for name in ("nsswitch.conf", "login.defs"):
            if os.path.exists(f"/etc/{name}"):
                (self.etc / name).write_bytes(Path(f"/etc/{name}").read_bytes())

    def write(self, accounts, group: str | None) -> None:
        # The odd account stays last: children look for it as the marker.
        accounts = sorted(accounts, key=lambda a: a[0] == self.odd)
        (self.etc / "passwd").write_text(
            "".join(f"{n}:x:{u}:{g}::/home/{u}:/bin/bash\n" for n, u, g in accounts))
        (self.etc / "shadow").write_text(
            "".join(f"{n}:{HASH}:19000:0:99999:7:::\n" for n, _, _ in accounts))
        (self.etc / "shadow").chmod(0o640)
        if group is None:
            (self.etc / "group").unlink(missing_ok=True)
        else:
            (self.etc / "group").write_text(group)

    def run(self, body: str, env: dict[str, str] | None = None) -> tuple[list[str], float]:
        """The child's output lines (records as "level: text") and its run time."""
        script = self.tmp / "child.py"
        script.write_text(PRELUDE + body)
        full_env = {"PATH": "/usr/bin:/bin", **(env or {}), "PYTHONPATH": str(REPO_ROOT)}
        start = time.monotonic()
        done = subprocess.run(nsrun_argv([SYSTEM_PYTHON, script, self.odd],
                                         bind={str(self.etc): "/etc"}),
                              capture_output=True, text=True, env=full_env, timeout=60)
        elapsed = time.monotonic() - start
        assert done.returncode == 0, done.stderr
        return [line.removeprefix("[T] ") for line in unstamp(done.stdout)], elapsed


@pytest.fixture
def accounts(tmp_path) -> Accounts:
    return Accounts(tmp_path)


# passwd that records each call as the recording stand-in does, then does
# what the real one does, unless the stand-in is told to fail: a locking is
# told only once the account is locked.
RECORDING_PASSWD = """#!/bin/sh
"$RECORDING_STAND_IN" "$@" || exit $?
exec /usr/bin/passwd "$@"
"""


def stub_env(stubs) -> dict[str, str]:
    wrapper = stubs.workdir / "recording-passwd"
    wrapper.mkdir(exist_ok=True)
    (wrapper / "passwd").write_text(RECORDING_PASSWD)
    (wrapper / "passwd").chmod(0o755)
    env = stubs.env({"PATH": "/usr/bin:/bin"})
    env["RECORDING_STAND_IN"] = str(STUBS_DIR / "passwd")
    env["PATH"] = f"{wrapper}:/usr/bin:/bin"
    return env


SELECTED = ["alice", "bob", "prim1"]


def test_real_passwd_locks_and_unlocks_ordinary_accounts(accounts):
    lines, _ = accounts.run(r'''
AccountLock.configure(True)
run(AccountLock.block_users(), AccountLock.block_users())
locked()
run(AccountLock.unblock_users())
locked()
run(AccountLock.block_users())
locked()
''')
    odd_locked = "LOCKED " + " ".join(sorted(SELECTED + [accounts.odd]))
    assert lines == [
        "info: Blocking 4 users",
        "info: Successfully blocked 4 users",
        "debug: User blocking was already requested",
        odd_locked,
        "info: Unblocking 4 users",
        "info: Successfully unblocked 4 users",
        "LOCKED ",
        "info: Blocking 4 users",
        "info: Successfully blocked 4 users",
        odd_locked,
    ]
    assert not accounts.pwned.exists()


def passwd_calls(stubs, option: str) -> list[list[str]]:
    return sorted(c for c in stubs.calls("passwd") if c[1] == option)


def expected_calls(option: str, names) -> list[list[str]]:
    return sorted(["passwd", option, "--", name] for name in names)


def test_disabled_then_concurrent_callers(accounts, recording_stubs):
    lines, _ = accounts.run(r'''
run(AccountLock.block_users(), AccountLock.unblock_users())
print("CONFIGURE", flush=True)
AccountLock.configure(True)
async def together():
    await asyncio.gather(AccountLock.block_users(), AccountLock.block_users())
run(together())
print("UNBLOCK", flush=True)
run(AccountLock.unblock_users())
''', stub_env(recording_stubs))
    assert lines == [
        "debug: User blocking disabled",
        "CONFIGURE",
        "info: Blocking 4 users",
        "info: Successfully blocked 4 users",
        "debug: User blocking was already requested",
        "UNBLOCK",
        "info: Unblocking 4 users",
        "info: Successfully unblocked 4 users",
    ]
    names = SELECTED + [accounts.odd]
    assert passwd_calls(recording_stubs, "-l") == expected_calls("-l", names)
    assert passwd_calls(recording_stubs, "-u") == expected_calls("-u", names)


HANGING_PASSWD = r'''#!/bin/sh
# passwd -l|-u -- NAME: the real one, but it hangs for one account.
if [ "$3" = "$HANG_ACCOUNT" ]; then
  echo $$ > "$HANG_PID_FILE"
  exec sleep 30
fi
exec /usr/bin/passwd "$@"
'''


@pytest.mark.parametrize("position", ["first", "middle", "last"])
def test_hung_account_leaves_no_other_unlocked(accounts, tmp_path, position):
    """The real passwd, which hangs for one account: that one is killed at
    its own limit and named; every other account is locked in the same call,
    and the next call tries the hung one again. The limit leaves the real
    passwd room on a busy machine."""
    # The accounts go to the shell in name order: odd, alice, bob, prim1.
    hung = {"first": accounts.odd, "middle": "bob", "last": "prim1"}[position]
    wrapper = tmp_path / "wrapper"
    wrapper.mkdir()
    (wrapper / "passwd").write_text(HANGING_PASSWD)
    (wrapper / "passwd").chmod(0o755)
    pid_file = tmp_path / "hung.pid"
    again = "run(AccountLock.block_users())" if position == "middle" else ""
    lines, _ = accounts.run(r'''
AccountLock.configure(True)
AccountLock.COMMAND_TIMEOUT = 3.0
run(AccountLock.block_users())
locked()
''' + again, {"PATH": f"{wrapper}:/usr/bin:/bin", "HANG_ACCOUNT": hung,
                "HANG_PID_FILE": str(pid_file)})
    others = sorted(set(SELECTED + [accounts.odd]) - {hung})
    assert lines[:4] == [
        "info: Blocking 4 users",
        "info: Successfully blocked 3 users",
        f"error: User blocking failed: Command timed out: {hung}",
        "LOCKED " + " ".join(others),
    ]
    assert lines[4:] == ([] if not again else [
        "info: Blocking 1 users", f"error: User blocking failed: Command timed out: {hung}"])
    assert not running(int(pid_file.read_text()))
    assert not accounts.pwned.exists()


# A name whose report, were it read by name, would forge alice's: "\x1c"
# ends a line for str.splitlines(), and so do U+2028 and the form feed.
FORGING = "x\x1c0 alice"
ODD_BREAKS = [(FORGING, 1004, 1004), ("carol\u2028", 1005, 1005), ("dave\x0c", 1006, 1006)]


def test_no_name_can_forge_another_accounts_report(accounts, tmp_path):
    """alice's passwd hangs and is killed; after her comes an account whose
    name, read by lines as str.splitlines() reads them, would end in the
    line "0 alice". alice stays unlocked, is named as such and tried again.
    passwd refuses the names with control characters, and locks the one
    with a U+2028: each is counted as passwd answered for it."""
    accounts.write(ACCOUNTS + ODD_BREAKS + [(accounts.odd, 1003, 1003)], GROUP)
    wrapper = tmp_path / "wrapper"
    wrapper.mkdir()
    (wrapper / "passwd").write_text(HANGING_PASSWD)
    (wrapper / "passwd").chmod(0o755)
    lines, _ = accounts.run(r'''
AccountLock.configure(True)
AccountLock.COMMAND_TIMEOUT = 3.0
run(AccountLock.block_users())
names = [line.split(":")[0] for line in open("/etc/shadow", encoding="utf-8").read().split("\n")
         if line and line.split(":")[1].startswith("!")]
print("LOCKED", json.dumps(sorted(names)), flush=True)
run(AccountLock.block_users())
''', {"PATH": f"{wrapper}:/usr/bin:/bin", "HANG_ACCOUNT": "alice",
        "HANG_PID_FILE": str(tmp_path / "hung.pid")})
    refused = "error: Failed to block users: dave\\x0c, x\\x1c0 alice"
    hung = "error: User blocking failed: Command timed out: alice"
    assert lines == [
        "info: Blocking 7 users",
        "info: Successfully blocked 4 users",
        hung,
        refused,
        "LOCKED " + json.dumps(sorted(["bob", "carol\u2028", "prim1", accounts.odd])),
        "info: Blocking 3 users",
        hung,
        refused,
    ]


REFUSED = [("-r1", 1100, 1100), ("-r2", 1101, 1101)]


def test_refused_accounts_are_named_and_tried_again(accounts):
    """The real passwd refuses a name that begins with "-": only the others
    count as locked, and a later call tries the refused ones again."""
    accounts.write(ACCOUNTS + REFUSED + [(accounts.odd, 1003, 1003)], GROUP)
    lines, _ = accounts.run(BLOCK_TWICE + r'''
run(AccountLock.unblock_users())
locked()
run(AccountLock.block_users())
''')
    assert lines == [
        "info: Blocking 6 users",
        "info: Successfully blocked 4 users",
        "error: Failed to block users: -r1, -r2",
        "info: Blocking 2 users",
        "error: Failed to block users: -r1, -r2",
        "LOCKED " + " ".join(sorted(SELECTED + [accounts.odd])),
        "info: Unblocking 6 users",
        "info: Successfully unblocked 4 users",
        "error: Failed to unblock users: -r1, -r2",
        "LOCKED ",
        "info: Blocking 6 users",
        "info: Successfully blocked 4 users",
        "error: Failed to block users: -r1, -r2",
    ]


BLOCK_TWICE = r'''
AccountLock.configure(True)
run(AccountLock.block_users(), AccountLock.block_users())
locked()
'''


ALREADY = "debug: User blocking was already requested"


@pytest.mark.parametrize("status, group, accounts_kept, printed, tried, locked", [
    pytest.param(1, GROUP, None,
                 ["info: Blocking 4 users", "error: Failed to block users: {failed}"] * 2,
                 SELECTED + ["odd"], [], id="failing-passwd-fails-and-is-tried-again"),
    pytest.param(0, None, None,
                 ["error: Failed to get admin users: "
                  "\"getgrnam(): name not found: 'velto-admin'\"",
                  "info: Blocking 5 users", "info: Successfully blocked 5 users", ALREADY],
                 SELECTED + ["odd", "admin1"], None, id="no-admin-group-spares-no-one"),
    pytest.param(0, GROUP.replace(":admin1", ":"), None,
                 ["info: Blocking 5 users", "info: Successfully blocked 5 users", ALREADY],
                 SELECTED + ["odd", "admin1"], None, id="empty-admin-group"),
    pytest.param(0, GROUP, ["root", "sys1", "nobody"], ["debug: No users to block"] * 2, [], [],
                 id="no-ordinary-account"),
])
def test_selection_with_passwd_stub(accounts, recording_stubs, status, group, accounts_kept,
                                    printed, tried, locked):
    """Two calls; `locked` None: all that were tried."""
    if accounts_kept is not None:
        accounts.write([a for a in ACCOUNTS if a[0] in accounts_kept] + [(accounts.odd, 5, 5)],
                       group)
    else:
        accounts.write(ACCOUNTS + [(accounts.odd, 1003, 1003)], group)
    recording_stubs.set_status("passwd", status)
    lines, _ = accounts.run(BLOCK_TWICE, stub_env(recording_stubs))
    names = [accounts.odd if n == "odd" else n for n in tried]
    failed = ", ".join(sorted(names))
    assert lines[:-1] == [line.format(failed=failed) for line in printed]
    assert lines[-1] == "LOCKED " + " ".join(sorted(names if locked is None else locked))
    attempts = 1 if locked is None else 2
    assert passwd_calls(recording_stubs, "-l") == expected_calls("-l", names * attempts)


def test_shell_failures_and_listing_failure(accounts, tmp_path):
    fake = tmp_path / "fake-bin"
    fake.mkdir()
    (fake / "bash").write_text(
        '#!/bin/sh\nprintf "%s" "$FAKE_STDERR" >&2\nexit "$FAKE_STATUS"\n')
    (fake / "bash").chmod(0o755)
    lines, _ = accounts.run(rf'''
os.environ["PATH"] = "{fake}:" + os.environ["PATH"]
AccountLock.configure(True)
for status, stderr, operation in [("2", "x\n", "block_users"), ("2", "", "block_users"),
                                  ("1", "", "unblock_users")]:
    os.environ.update(FAKE_STATUS=status, FAKE_STDERR=stderr)
    AccountLock._AccountLock__block_requested = False
    run(getattr(AccountLock, operation)())
print("LISTING", flush=True)
import pwd
getpwall = pwd.getpwall
def broken():
    raise OSError("password database unreadable")
pwd.getpwall = broken
AccountLock._AccountLock__block_requested = False
try:
    run(AccountLock.block_users())
except OSError as exc:
    print("RAISED", exc, flush=True)
# Tried again: the real bash and passwd lock the fixture's accounts.
pwd.getpwall = getpwall
os.environ["PATH"] = os.environ["PATH"].split(":", 1)[1]
run(AccountLock.block_users())
''')
    assert lines == [
        "info: Blocking 4 users",
        "error: Failed to block users: x",
        "    ",
        "info: Blocking 4 users",
        "error: Failed to block users: ",
        "info: Unblocking 4 users",
        "error: Failed to unblock users: Command failed with return code 1: ",
        "LISTING",
        "RAISED password database unreadable",
        "info: Blocking 4 users",
        "info: Successfully blocked 4 users",
    ]
