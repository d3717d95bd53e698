"""The event-setup checker, one fresh child per case (a loaded module stays
loaded), with a stand-in plug-in package on PYTHONPATH and the settings tree
bound over /usr/share/syslog-ng-mod-velto in a private mount namespace."""
from __future__ import annotations

import json
import os
import shutil
from pathlib import Path

import pytest

from tests.harness import REPO_ROOT
from tests.harness.event_settings_tree import EventSettingsTree

from .conftest import ESCAPED_REPAIR_HINT
from .ns_child import (
    GUARD_FIXTURE_ETC,
    ORDINARY,
    locked_accounts,
    printed,
    run_in_namespace,
    write_accounts,
)

pytestmark = pytest.mark.usefixtures("needs_root")

SHARE = "/usr/share/syslog-ng-mod-velto"

# argv: "lock" to allow locking, "guard" to require the fixture /etc.
CHILD = r'''
if "guard" in sys.argv:
''' + "\n".join("    " + line for line in GUARD_FIXTURE_ETC.strip().splitlines()) + r'''
from velto_event_diagnostics.logger import logger
logger.configure("DEBUG", "/nonexistent/report")
from velto_event_diagnostics.utils.account_lock import AccountLock
AccountLock.configure("lock" in sys.argv)
from velto_event_diagnostics.checkers.setup_probe import SetupProbe
asyncio.run(SetupProbe().check())
'''

# The stand-in plug-in modules behave as FAKE_COMMON / FAKE_EVENTS say;
# get_event_groups answers from FAKE_GROUPS and prints each query.
FAKE_COMMON = '''
import os
import shutil
mode = os.environ.get("FAKE_COMMON", "ok")
if mode == "runtime":
    raise RuntimeError("common top level failed")
if mode != "noclass":
    class ModVeltoCommon:
        pass
'''
FAKE_EVENTS = '''
import json, os
mode = os.environ.get("FAKE_EVENTS", "ok")
if mode == "runtime":
    raise RuntimeError("events top level failed")
if mode != "noclass":
    class ModVeltoEvents:
        def __init__(self):
            if mode == "ctor":
                raise ValueError("cannot build the events")

        def get_event_groups(self, event_type):
            print("QUERY " + event_type, flush=True)
            if mode == "groups-raise":
                raise KeyError(event_type)
            return json.loads(os.environ["FAKE_GROUPS"]).get(event_type)
'''

GROUPS = {"audit": {"login": [{}]}, "diagnostics": {"self": [{}]}}
BOTH_QUERIES = ["QUERY audit", "QUERY diagnostics"]
DISABLED = "debug: User blocking disabled"
NO_PACKAGE = "No module named 'syslog_ng_mod_velto'"


WRONG_CONFIGURATION = 'Wrong event configuration.\\nNo events of type "audit" are configured'


def hinted(text: str) -> str:
    return f"critical: {text}\\n{ESCAPED_REPAIR_HINT}"


class Setup:
    def __init__(self, tmp_path: Path) -> None:
        self.tmp = tmp_path
        self.share = tmp_path / "share"
        self.tree = EventSettingsTree(self.share / "event-settings")
        for group in ("authorization", "security-logs", "self-diagnostics"):
            self.tree.add_group(group)
        # The tool's package alone, so that the checkout's plug-in package
        # is not found through it.
        self.tool_only = tmp_path / "tool-only"
        self.tool_only.mkdir()
        (self.tool_only / "velto_event_diagnostics").symlink_to(
            REPO_ROOT / "velto_event_diagnostics")
        self.fake = tmp_path / "fake"
        package = self.fake / "syslog_ng_mod_velto"
        for sub, module, text in (("common", "mod_velto_common", FAKE_COMMON),
                                  ("config", "mod_velto_events", FAKE_EVENTS)):
            (package / sub).mkdir(parents=True)
            (package / sub / "__init__.py").write_text("")
            (package / sub / f"{module}.py").write_text(text)
        (package / "__init__.py").write_text("")
        self.etc = tmp_path / "etc"

    def remove(self, names) -> None:
        """Drop these directories of the tree ("" is the whole tree)."""
        for name in names:
            shutil.rmtree(self.share / "event-settings" / name)

    def run(self, env: dict[str, str], *, plugin: str = "fake", lock: bool = False) -> list[str]:
        paths = {"fake": [self.fake, self.tool_only], "absent": [self.tool_only],
                 "real": [REPO_ROOT]}[plugin]
        binds = [(str(self.share), SHARE)]
        args = []
        if lock:
            binds.append((str(self.etc), "/etc"))
            args = ["lock", "guard"]
        done = run_in_namespace(
            self.tmp, CHILD, binds, args=tuple(args),
            env={"FAKE_GROUPS": json.dumps(GROUPS), **env,
                 "PYTHONPATH": os.pathsep.join(map(str, paths))})
        assert done.returncode == 0, done.stderr
        return printed(done.stdout)


@pytest.fixture
def setup(tmp_path) -> Setup:
    return Setup(tmp_path)


GROUP_FILES = ("authorization", "security-logs")


@pytest.mark.parametrize("remove, env, plugin, expected", [
    pytest.param((), {}, "fake", BOTH_QUERIES, id="all-present"),
    pytest.param(("",), {}, "fake",
                 [hinted("The following required event groups are missing:"
                         " ['authorization', 'security-logs']")] + BOTH_QUERIES,
                 id="no-event-settings"),
    pytest.param(("security-logs",), {}, "fake",
                 [hinted("The following required event groups are missing: ['security-logs']")]
                 + BOTH_QUERIES, id="one-group-missing"),
    pytest.param((), {}, "absent",
                 [f"critical: Failed to import ModVeltoCommon: {NO_PACKAGE}", DISABLED,
                  f"critical: {NO_PACKAGE}", DISABLED], id="package-absent"),
    pytest.param((), {"FAKE_COMMON": "noclass"}, "fake",
                 ["critical: Failed to import ModVeltoCommon: ModVeltoCommon class not found"
                  " in module", DISABLED] + BOTH_QUERIES, id="common-class-missing"),
    pytest.param((), {"FAKE_COMMON": "runtime"}, "fake", BOTH_QUERIES, id="common-runtime-error"),
    pytest.param((), {"FAKE_EVENTS": "runtime"}, "fake",
                 ["critical: events top level failed", DISABLED], id="events-runtime-error"),
    pytest.param((), {"FAKE_EVENTS": "noclass"}, "fake",
                 ["critical: ModVeltoEvents class not found in module", DISABLED],
                 id="events-class-missing"),
    pytest.param((), {"FAKE_EVENTS": "ctor"}, "fake",
                 ["critical: cannot build the events", DISABLED], id="events-construction"),
    pytest.param((), {"FAKE_GROUPS": '{"audit": {}, "diagnostics": {"x": 1}}'}, "fake",
                 ["QUERY audit", hinted(WRONG_CONFIGURATION)], id="audit-empty"),
    pytest.param((), {"FAKE_GROUPS": '{"audit": null}'}, "fake",
                 ["QUERY audit", hinted(WRONG_CONFIGURATION)], id="audit-none"),
    pytest.param(("self-diagnostics",), {"FAKE_GROUPS": '{"audit": [1]}'}, "fake",
                 BOTH_QUERIES + [hinted("Self diagnostics event configs are missing"), DISABLED],
                 id="self-diagnostics-nowhere"),
    pytest.param((), {"FAKE_GROUPS": '{"audit": [1], "diagnostics": null}'}, "fake",
                 BOTH_QUERIES, id="self-diagnostics-directory"),
    pytest.param(("self-diagnostics",), {}, "fake", BOTH_QUERIES, id="diagnostics-groups"),
    pytest.param((), {"FAKE_EVENTS": "groups-raise"}, "fake", ["QUERY audit"],
                 id="group-query-raises"),
])
def test_findings_and_locking_requests(setup, remove, env, plugin, expected):
    setup.remove(remove)
    # The two module checks run concurrently: their records may interleave.
    assert sorted(setup.run(env, plugin=plugin)) == sorted(expected)


def test_real_plugin_package_without_audit_events(setup):
    setup.tree.add_event("authorization", "login", {"message-type": "custom",
                                                    "message-group-values": ["x"]})
    assert setup.run({}, plugin="real") == [hinted(WRONG_CONFIGURATION)]


@pytest.mark.parametrize("remove, plugin, locked", [
    pytest.param((), "absent", ORDINARY, id="package-absent"),
    pytest.param(("self-diagnostics",), "fake", ORDINARY, id="self-diagnostics-nowhere"),
    pytest.param(GROUP_FILES, "fake", [], id="group-directories-only"),
])
def test_locking_with_real_passwd(setup, remove, plugin, locked):
    write_accounts(setup.etc)
    setup.remove(remove)
    env = {"FAKE_GROUPS": '{"audit": [1]}'} if "self-diagnostics" in remove else {}
    lines = setup.run(env, plugin=plugin, lock=True)
    assert locked_accounts(setup.etc) == locked
    blocked = [line for line in lines if line.startswith("info: Successfully blocked")]
    assert blocked == ([f"info: Successfully blocked {len(locked)} users"] if locked else [])
