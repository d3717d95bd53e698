"""Per-key matching of an event's filter settings against a message.

Shared by the event filter of `ModVeltoCommon` and the basic parser's own
filter; they differ only in which errors of a per-key step count as "no".
"""
import re
from typing import Any, Optional, Tuple, Type, Union

ErrorTypes = Union[Type[BaseException], Tuple[Type[BaseException], ...]]


class MemoizedReads:
    """A message whose values are read from the host once each; for checks
    that write nothing. Everything but item reads goes to the message."""

    def __init__(self, msg: Any, known: Optional[dict] = None):
        """`known`: values read from the message already, by key."""
        self.__msg = msg
        self.__values: dict = dict(known) if known else {}

    def __getitem__(self, key: Any) -> str:
        try:
            return self.__values[key]
        except KeyError:
            value = self.__values[key] = self.__msg[key]
            return value
        except TypeError:  # an unhashable key: the message answers for it
            return self.__msg[key]

    def __getattr__(self, name: str) -> Any:
        return getattr(self.__msg, name)


# Hex digits and the ASCII white space that fromhex() skips: a text with any
# other character is no hex text, which this tells sooner than a failed fromhex().
_MAY_BE_HEX = re.compile("[0-9A-Fa-f \t\n\r\x0b\x0c]*").fullmatch


def hex_decoding(text: str) -> Optional[str]:
    """The text read as hexadecimal bytes and decoded as UTF-8, or None."""
    if _MAY_BE_HEX(text) is None:
        return None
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
