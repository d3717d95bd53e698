"""`make install` on the running system makes the boot-time folders at once,
as a package's maintainer script would; into a DESTDIR it makes none. Each
case lays the packaging tests' optimised build (`make stage`, the last part of
`make install`) in a namespace of its own: /usr and /etc overlaid, /run and
/torvik empty."""
from __future__ import annotations

import subprocess

import pytest

from tests.harness import REPO_ROOT, nsrun_argv
from tests.packaging import STAGE_BUILD, own_make_env

ECHO_FOLDER = "/run/velto-event-diagnostics"
TMPFILES = "/usr/bin/systemd-tmpfiles"

SCRIPT = """set -e
if [ "$WITHOUT_TMPFILES" = 1 ]; then rm "$TMPFILES"; ! command -v systemd-tmpfiles; fi
make -s -C "$REPO" stage FROM="$FROM" DESTDIR="$DESTDIR" >/dev/null
stat -c '%a %U:%G' "$FOLDER" 2>/dev/null || echo absent
ls "${DESTDIR:-/nonexistent}/run" 2>/dev/null || true
"""


def installed(destdir: str, without_tmpfiles: bool) -> list[str]:
    """What the namespace shows after `make stage`: the echo folder's mode
    and owner (or "absent"), then the stage's /run entries."""
    env = own_make_env(REPO=str(REPO_ROOT), FROM=str(STAGE_BUILD), DESTDIR=destdir,
                       FOLDER=ECHO_FOLDER, TMPFILES=TMPFILES,
                       WITHOUT_TMPFILES=str(int(without_tmpfiles)))
    done = subprocess.run(nsrun_argv(["bash", "-c", SCRIPT], overlay=["/usr", "/etc"],
                                     tmpfs=["/run", "/torvik"]),
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.split()


@pytest.mark.parametrize("without_tmpfiles", [False, True], ids=["systemd-tmpfiles", "install -d"])
def test_install_on_the_system_makes_the_echo_folder(without_tmpfiles):
    assert installed("", without_tmpfiles) == ["700", "root:root"]


def test_install_into_destdir_makes_no_boot_folder(tmp_path):
    assert installed(str(tmp_path / "stage"), False) == ["absent"]
