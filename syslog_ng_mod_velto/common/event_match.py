"""Per-key matching of an event's filter settings against a message.

Shared by the event filter of `ModVeltoCommon` and the basic parser's own
filter; they differ only in which errors of a per-key step count as "no".
"""
from typing import Any, Optional, Tuple, Type, Union

ErrorTypes = Union[Type[BaseException], Tuple[Type[BaseException], ...]]


def hex_decoding(text: str) -> Optional[str]:
    """The text read as hexadecimal bytes and decoded as UTF-8, or None."""
    try:
        return bytes.fromhex(text).decode("utf-8")
    except ValueError:  # odd digit count, non-hex character, or not UTF-8
        return None


def value_matches(condition: Any, msg: Any, key: Any) -> Optional[bool]:
    """Whether the key's text (or its hex decoding) equals the condition.

    None when the condition is neither a text nor a list: it places no
    condition, and the message is not read.
    """
    if not isinstance(condition, (str, list)):
        return None
    accepted = [condition] if isinstance(condition, str) else condition
    text = msg[key]
    if text in accepted:
        return True
    decoded = hex_decoding(text)
    return decoded is not None and decoded in accepted


def pattern_matches(condition: Any, msg: Any, key: Any) -> bool:
    """Whether the compiled pattern matches the key's text or its hex decoding."""
    text = msg[key]
    if condition.match(text) is not None:
        return True
    decoded = hex_decoding(text)
    return decoded is not None and condition.match(decoded) is not None


def run_check(event: Any, msg: Any, setting: str, matcher, required: bool,
              errors: ErrorTypes) -> bool:
    """One filter check of an event against a message.

    A required check answers False at the first key that does not match, an
    excluding check at the first key that matches; an error of `errors` in a
    per-key step answers False too.
    """
    conditions = event.get(setting)
    if not conditions:
        return True
    for key, condition in conditions.items():
        try:
            matched = matcher(condition, msg, key)
        except errors:
            return False
        if matched is not None and matched != required:
            return False
    return True
