"""Drives the previous-login destination inside the namespace runner (a tmpfs
over /var/log holds the default store) and describes what it left behind.

A plan holds the wall-clock time the destination sees and scenarios. A
scenario names its settings tree, files to plant under /var/log before the
destination is built (an "age" gives a file's age in seconds on that clock), and steps: an event (a mapping of field suffixes to
values under the key family "family", "audit" by default; names that begin
with "MSG." are taken whole), or one of the
actions "small store" (a 256 KiB tmpfs over the store), "fill" (fill it up)
and "free" (remove the filler).
"""
import os
import shutil
import subprocess
from pathlib import Path
from types import SimpleNamespace
from typing import Any, Dict, List

from syslog_ng_mod_velto.common.mod_velto_log_message import ModVeltoLogMessage
from syslog_ng_mod_velto.config.mod_velto_events_loader import ModVeltoEventsLoader
from syslog_ng_mod_velto.destinations import mod_velto_prevlogin_destination as module

VAR_LOG = Path("/var/log")
STORE = VAR_LOG / "velto" / "login"
FILLER = STORE / ".filler"


def snapshot(root: Path = VAR_LOG) -> Dict[str, Any]:
    """Every entry below `root`: mode, owner, group and content or link target."""
    entries = {}
    for path in sorted(root.rglob("*")):
        info = path.lstat()
        if path.is_symlink():
            body = "-> " + os.readlink(path)
        elif path.is_dir():
            body = None
        else:
            body = path.read_bytes().decode("utf-8", errors="replace")
        entries[str(path.relative_to(root))] = [oct(info.st_mode), info.st_uid, info.st_gid, body]
    return entries


def plant(files: Dict[str, Any], now: float) -> None:
    for relative, spec in files.items():
        path = VAR_LOG / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if "link" in spec:
            path.symlink_to(spec["link"])
            continue
        path.write_text(spec["text"])
        os.chmod(path, int(spec.get("mode", "0o644"), 8))
        os.chown(path, spec.get("uid", 0), 0)
        if "age" in spec:
            os.utime(path, (now - spec["age"], now - spec["age"]))


def answer(result: Any) -> Any:
    """A send result as JSON can hold it: REFUSED and NOT_CONNECTED by name."""
    return result if isinstance(result, bool) else getattr(result, "name", result)


def message(event: Dict[str, str]) -> Any:
    fields = dict(event)
    family = fields.pop("family", "audit")
    pairs = {k if k.startswith("MSG.") else f"MSG.velto-{family}.{k}": v for k, v in fields.items()}
    return ModVeltoLogMessage.from_dict(pairs).msg


def act(action: str) -> None:
    if action == "small store":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "prevlogin-small", str(STORE)],
                       check=True)
    elif action == "fill":
        with open(FILLER, "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 4096)
            except OSError:
                pass
    elif action == "free":
        FILLER.unlink()


def run_scenario(scenario: Dict[str, Any], errors: List[str], now: float) -> Dict[str, Any]:
    subprocess.run(["umount", str(STORE)], capture_output=True)
    for entry in VAR_LOG.iterdir():
        shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()
    ModVeltoEventsLoader.default_settings_dir = Path(scenario["tree"])
    ModVeltoEventsLoader.user_settings_file = Path(scenario["tree"]) / "no-override"
    plant(scenario.get("plant", {}), now)
    errors.clear()
    destination = module.ModVeltoPrevloginDestination({})
    outcome: Dict[str, Any] = {
        "period": destination._ModVeltoPrevloginDestination__rotation_period_sec,
        "construction errors": list(errors), "results": [], "texts": [], "stores": []}
    errors.clear()
    record = STORE / scenario.get("user", "bob")
    outcome["before"] = snapshot()
    for step in scenario.get("steps", []):
        if isinstance(step, str):
            act(step)
            continue
        outcome["results"].append(answer(destination.send(message(step))))
        outcome["texts"].append(record.read_text() if record.is_file() and not record.is_symlink()
                                else None)
        outcome["stores"].append(sorted(p.name for p in STORE.iterdir()))
    outcome["after"] = snapshot()
    outcome["errors"] = list(errors)
    return outcome


def run(plan: Dict[str, Any], errors: List[str]) -> Dict[str, Any]:
    module.time = SimpleNamespace(time=lambda: plan["now"])
    return {s["id"]: run_scenario(s, errors, plan["now"]) for s in plan["scenarios"]}
