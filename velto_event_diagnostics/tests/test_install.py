"""What `make install-python` lays for the program: the launcher and a
configuration to start from, which the installed program takes as it stands
and a later install never replaces."""
from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from tests.harness import nsrun_argv

from .ns_child import install_python

pytestmark = [pytest.mark.usefixtures("needs_root"), pytest.mark.ns]

SHIPPED = Path(__file__).resolve().parents[1] / "data" / "diagnostics.yaml"
CONFIG = "etc/velto-event-diagnostics/diagnostics.yaml"
NOT_LISTENING = "Echoprobe failed: logging service not started or misconfigured"


def test_installed_configuration_is_taken_and_kept(tmp_path):
    stage = tmp_path / "stage"
    install_python(stage)
    installed = stage / CONFIG
    assert installed.read_text() == SHIPPED.read_text()
    assert installed.stat().st_mode & 0o777 == 0o644

    # The installed program with the installed file, the pipes' folder of
    # its own: the probe finds no log daemon reading, so the configuration
    # was taken. Its threshold passes no DEBUG record: the reason comes
    # with the verdict.
    argv = nsrun_argv([stage / "usr/bin/velto-event-diagnostics", "-c", f"/{CONFIG}", "-e"],
                      bind={stage / "etc/velto-event-diagnostics": "/etc/velto-event-diagnostics"},
                      tmpfs=["/run/velto-event-diagnostics"], dev=True)
    env = {"PATH": "/usr/bin:/bin",
           "PYTHONPATH": str(stage / "usr/lib/python3/dist-packages")}
    done = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", f"{NOT_LISTENING}\n")

    installed.write_text("# the administrator's own\n")
    install_python(stage)
    assert installed.read_text() == "# the administrator's own\n"
