"""Reader of the event settings: the settings tree merged with the override file."""
import json
import logging
import math
import os
import re
import stat
from pathlib import Path
from typing import Any, Callable, Dict

from syslog_ng_mod_velto.common.failure_reason import failure_reason
from syslog_ng_mod_velto.common.mod_velto_types import VeltoEventId, VeltoEventSettings

# Far above what the events library writes for thousands of events.
MAX_SETTINGS_BYTES = 4 * 1024 * 1024
# The temporary file of the events library's shared writer beside the file
# it writes: "." + "velto-tmp-" + 8 hex digits naming the target + "-" + 8
# letters. Half written while the writer runs, whole but not yet in place
# when it was killed: no event either way. The library refuses ids of this
# shape, so no event is lost by skipping them.
WRITER_TEMPORARY = re.compile(r"\.velto-tmp-[0-9a-f]{8}-[a-z]{8}")


def is_writer_temporary(name: str) -> bool:
    """Whether a folder entry's name is that of the shared writer's
    temporary file, by the library's own rule."""
    return WRITER_TEMPORARY.fullmatch(name) is not None


def merge_settings(default_settings: VeltoEventSettings, current_settings: VeltoEventSettings):
    for key, value in current_settings.items():
        default_value = default_settings.get(key)
        if isinstance(value, dict) and isinstance(default_value, dict):
            merge_settings(default_value, value)
        else:
            default_settings[key] = value


# How many objects and arrays a settings file may hold nested in one
# another: the events library reads none deeper either (its
# kReadableJsonNesting), so that the two agree on every file.
MAX_JSON_NESTING = 31


def _no_json_constant(name: str) -> Any:
    raise ValueError(f"{name} is no JSON number")


def _finite(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(f"{text} is out of range")
    return value


# The integers the events library holds as written: its JSON library reads
# any other as the nearest of these two ends (and writes that back), so a
# file holding one is refused by both readers.
MIN_JSON_INTEGER = -2**63
MAX_JSON_INTEGER = 2**64 - 1
_MAX_INTEGER_DIGITS = len(str(MAX_JSON_INTEGER))


def _integer_of_64_bits(text: str) -> int:
    # Told by its length first: converting thousands of digits takes long,
    # and past 4,300 the interpreter refuses with a reason of its own.
    digits = len(text.lstrip("-"))
    if digits > _MAX_INTEGER_DIGITS:
        raise ValueError(f"an integer of {digits} digits is no integer of 64 bits")
    value = int(text)
    if not MIN_JSON_INTEGER <= value <= MAX_JSON_INTEGER:
        raise ValueError(f"{text} is no integer of 64 bits")
    return value


def _members(pairs: list) -> dict:
    """An object, the last of a name's members counting, as json builds it;
    a name holding a NUL is refused: the events library's JSON library keeps
    names cut at their NUL (another member's name, then), so it refuses such
    a file too."""
    for name, _ in pairs:
        if "\0" in name:
            raise ValueError(f"the member name {name!r} holds a NUL")
    return dict(pairs)


def _nested_deeper(value: Any, levels: int) -> bool:
    """Whether `value` holds objects and arrays nested more than `levels`
    deep (a flat object is one level)."""
    if isinstance(value, dict):
        inner = value.values()
    elif isinstance(value, list):
        inner = value
    else:
        return False
    return levels == 0 or any(_nested_deeper(item, levels - 1) for item in inner)


def _strict_json(text: str) -> Any:
    """The one value of a settings file's text, judged as the events library
    judges it: strict JSON (no NaN or infinite number either, no integer
    past 64 bits), nested no deeper than MAX_JSON_NESTING."""
    value = json.loads(text, parse_constant=_no_json_constant, parse_float=_finite,
                       parse_int=_integer_of_64_bits, object_pairs_hook=_members)
    if _nested_deeper(value, MAX_JSON_NESTING):
        raise ValueError(f"nested deeper than {MAX_JSON_NESTING} objects and arrays")
    return value


def _load_json_text(read_text: Callable[[], str], path: Any, missing_ok: bool = False) -> Any:
    # UTF-8 whatever the locale: the daemon runs without LANG and would read
    # ASCII. json.loads decodes the "\/" escapes of the events library itself.
    try:
        return _strict_json(read_text())
    except Exception as error:
        if missing_ok and isinstance(error, FileNotFoundError):
            return {}
        # One line naming the file: a tree may hold many files.
        logging.error('failed to load json: "%s": %s', path, failure_reason(error))
        return {}


def _read_regular(path: Any, flags: int = 0, directory_fd: Any = None) -> str:
    """The UTF-8 text of a regular file of at most MAX_SETTINGS_BYTES.
    Anything else (a named pipe, a device) is refused before a read that
    could wait for ever, a larger file before every parser reads it whole."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | flags, dir_fd=directory_fd)
    # Checked before open() wraps it, which refuses a folder with a reason
    # naming the descriptor's number.
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError("it is no regular file")
    with open(fd, "rb") as stream:
        data = stream.read(MAX_SETTINGS_BYTES + 1)  # it may grow meanwhile
        if len(data) > MAX_SETTINGS_BYTES:
            raise OSError(f"larger than {MAX_SETTINGS_BYTES} bytes, which no settings file is")
        return data.decode("utf-8")


def load_json(file_path: Path) -> dict:
    return _load_json_text(lambda: _read_regular(file_path), file_path)


def load_json_at(directory_fd: int, name: str, missing_ok: bool = False) -> Any:
    """`load_json` of the entry `name` of an open directory, never through a
    symbolic link (a link counts as unreadable); `missing_ok`: an entry
    that is not there is an empty mapping, without an error."""
    return _load_json_text(lambda: _read_regular(name, os.O_NOFOLLOW, directory_fd), name,
                           missing_ok)


def load_object(file_path: Path) -> dict:
    """The file's JSON object; any other top-level value counts as a broken
    file, so that one such file leaves out only itself."""
    value = load_json(file_path)
    if isinstance(value, dict):
        return value
    logging.error('failed to load json: "%s" holds no object', file_path)
    return {}


def override_entry(overrides: dict, event_id: VeltoEventId) -> VeltoEventSettings:
    entry = overrides.get(event_id, {})
    if isinstance(entry, dict):
        return entry
    logging.error('override of event "%s" left out: it is no object', event_id)
    return {}


def _event_settings(entry: Path, group_params: Any) -> VeltoEventSettings:
    """One event file's settings, with its group's titles."""
    settings = load_object(entry)
    settings.setdefault("enabled", "1")
    # As in the events library, a "message-params" that is no object (null,
    # say) counts as absent.
    if not isinstance(settings.get("message-params", {}), dict):
        del settings["message-params"]
    if group_params:
        message_params = settings.setdefault("message-params", {})
        message_params["type_en"] = group_params.get("name_en", "")
        message_params["type_ru"] = group_params.get("name_ru", "")
    return settings


class ModVeltoEventsLoader(object):
    default_settings_dir = Path("/usr/share/syslog-ng-mod-velto/event-settings")
    user_settings_file = Path("/etc/velto-syslog.conf")

    @staticmethod
    def load_user_event_settings() -> Dict[VeltoEventId, VeltoEventSettings]:
        """Loads user event settings from the 'user_settings_file'.

        A missing file means no overrides. A link to nothing, or a loop of
        links, is a file that cannot be read and is named like one: it may
        hold events switched off."""
        path = ModVeltoEventsLoader.user_settings_file
        try:
            os.lstat(path)
        except FileNotFoundError:
            return {}
        except OSError:
            pass  # the read below names it
        return load_object(path)

    @staticmethod
    def load_default_event_settings() -> Dict[VeltoEventId, VeltoEventSettings]:
        """Loads the default event settings.

        Every directory of the tree is a group; its file named like the group
        holds the titles, every other regular file is one event."""
        collection: Dict[VeltoEventId, VeltoEventSettings] = {}
        for group_dir in ModVeltoEventsLoader.default_settings_dir.iterdir():
            if not group_dir.is_dir():
                continue
            # A folder or entry the daemon may not read (it runs without the
            # capability to pass file modes) leaves out only itself.
            try:
                entries = list(group_dir.iterdir())
            except OSError as error:
                logging.error('event settings folder "%s" left out: %s', group_dir,
                              failure_reason(error))
                continue
            group_id = group_dir.name
            group_params = load_object(group_dir / group_id).get("group-params")
            if not isinstance(group_params, dict):
                group_params = None
            for entry in entries:
                if entry.name == group_id or is_writer_temporary(entry.name):
                    continue
                try:
                    # Only a folder is no event: a pipe, a device or a link
                    # to nothing readable is one that cannot be read, and
                    # says so.
                    if not entry.is_dir():
                        collection[entry.name] = _event_settings(entry, group_params)
                except Exception as error:
                    logging.error('event settings file "%s" left out: %s', entry,
                                  failure_reason(error))
        return collection

    @staticmethod
    def load_event_settings() -> Dict[VeltoEventId, VeltoEventSettings]:
        """Loads the actual event settings (default merged with user settings)."""
        collection = ModVeltoEventsLoader.load_default_event_settings()
        overrides = ModVeltoEventsLoader.load_user_event_settings()
        for event_id, settings in collection.items():
            merge_settings(settings, override_entry(overrides, event_id))
        return collection

    @staticmethod
    def load_single_event_settings(event_id: str) -> VeltoEventSettings:
        """Loads the actual settings (default merged with user settings) for the specified event."""
        settings = ModVeltoEventsLoader.load_default_event_settings().get(event_id, {})
        override = override_entry(ModVeltoEventsLoader.load_user_event_settings(), event_id)
        merge_settings(settings, override)
        if not settings:
            raise Exception(f'Event "{event_id}" has no settings')
        return settings
