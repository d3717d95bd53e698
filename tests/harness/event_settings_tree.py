"""Writes an event-settings tree and override file as the events library does.

Every group is a directory holding its group file (named like the group) and
one file per event (named by the event id, no extension). Files are JSON,
pretty-printed with two-space indentation and every slash escaped as "\\/".
"""
from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Mapping


def library_json(value: Any) -> str:
    """JSON text in the events library's layout."""
    text = json.dumps(value, indent=2, ensure_ascii=False, separators=(",", ":"))
    # A slash only ever occurs inside a JSON string, where the library escapes it.
    return text.replace("/", "\\/")


def write_whole(path: Path, text: str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    temp = path.with_name(f".{path.name}.tmp")
    temp.write_text(text, encoding="utf-8")
    os.replace(temp, path)
    return path


class EventSettingsTree:
    """A settings tree under `root` and an override file beside it."""

    def __init__(self, root: Path, override_file: Path | None = None):
        self.root = Path(root)
        self.override_file = Path(override_file) if override_file else self.root.parent / "velto-syslog.conf"
        self.root.mkdir(parents=True, exist_ok=True)

    def add_group(self, group_id: str, name_en: str | None = None, name_ru: str | None = None,
                  *, group_file: bool = True, extra: Mapping[str, Any] | None = None) -> Path:
        """A group directory; its group file carries the titles that are given."""
        directory = self.root / group_id
        directory.mkdir(parents=True, exist_ok=True)
        if group_file:
            content: dict[str, Any] = dict(extra or {})
            titles = {k: v for k, v in (("name_en", name_en), ("name_ru", name_ru)) if v is not None}
            if titles or "group-params" not in content:
                content.setdefault("group-params", titles)
            write_whole(directory / group_id, library_json(content))
        return directory

    def add_event(self, group_id: str, event_id: str, settings: Mapping[str, Any]) -> Path:
        directory = self.root / group_id
        directory.mkdir(parents=True, exist_ok=True)
        return write_whole(directory / event_id, library_json(dict(settings)))

    def write_override(self, overrides: Mapping[str, Any]) -> Path:
        return write_whole(self.override_file, library_json(dict(overrides)))

    def write_raw(self, relative: str, text: str) -> Path:
        """Any file inside the tree, written as given (broken files, stray files)."""
        return write_whole(self.root / relative, text)
