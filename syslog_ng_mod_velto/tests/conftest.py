"""Unit tests run against the stand-in host module; daemon tests use the
shared syslog-ng fixture."""
import os
import sys
import time

from tests.harness import REPO_ROOT

STANDIN_DIR = str(REPO_ROOT / "platform" / "syslogng")
if sys.path[:1] != [STANDIN_DIR]:
    sys.path.insert(0, STANDIN_DIR)

import pytest  # noqa: E402

from tests.harness.syslog_ng_daemon import syslog_ng_daemon  # noqa: E402,F401


@pytest.fixture(autouse=True)
def restored_common_state():
    """Name caches, counter and recorded internal log lines as they were."""
    from syslog_ng_mod_velto.common.mod_velto_common import ModVeltoCommon
    import syslogng

    users = dict(ModVeltoCommon.uid_to_username_mapping)
    groups = dict(ModVeltoCommon.gid_to_group_name_mapping)
    count = ModVeltoCommon._ModVeltoCommon__message_count
    syslogng.Logger.lines.clear()
    yield
    ModVeltoCommon.uid_to_username_mapping.clear()
    ModVeltoCommon.uid_to_username_mapping.update(users)
    ModVeltoCommon.gid_to_group_name_mapping.clear()
    ModVeltoCommon.gid_to_group_name_mapping.update(groups)
    ModVeltoCommon._ModVeltoCommon__message_count = count
    syslogng.Logger.lines.clear()


@pytest.fixture
def event_settings(monkeypatch):
    """Call with an event-id -> settings collection to serve it to the event
    groups through the loader seam."""
    from syslog_ng_mod_velto.config.mod_velto_events import ModVeltoEvents

    def use(collection):
        monkeypatch.setattr(ModVeltoEvents, "load_settings", staticmethod(lambda: collection))
    return use


@pytest.fixture
def local_zone():
    """`local_zone(name)` makes `name` the local zone (TZ, then tzset) until
    the test ends."""
    saved = os.environ.get("TZ")

    def use(name):
        os.environ["TZ"] = name
        time.tzset()
    yield use
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()
