"""Destination plug-ins of the package."""
import enum
import sys
from typing import Any, Callable, NamedTuple


class Destination:
    """Base of the package's destinations."""


class SendResult(enum.Enum):
    """An answer of `send` beside True (written) and False (failed; the
    daemon tries three times, then drops the event). REFUSED: the event can
    never be written; it has been logged and is dropped here, and the glue
    lets the daemon go on with the next event at once. NOT_CONNECTED: what
    the event is written to is not there for now (a full or missing file
    system); the daemon keeps the event queued and tries again a second
    later (whatever time-reopen() says), for as long as it takes."""

    REFUSED = "refused"
    NOT_CONNECTED = "not connected"


def failure_result(error: BaseException):
    """NOT_CONNECTED for a failure of the file system, which may pass;
    REFUSED for any other, which the same event meets on every try."""
    return SendResult.NOT_CONNECTED if isinstance(error, OSError) else SendResult.REFUSED


class Partly(NamedTuple):
    """An answer of `deliver_many`: the first `written` items were written,
    the rest got the answer `rest` (a full file system took no more)."""

    written: int
    rest: Any


class FollowUpStep(NamedTuple):
    """One step of what a destination runs after the lines it wrote
    (`follow_up_steps`, in order). One that `asks_daemon` itself cannot be
    answered while the daemon replaces its configuration or stops; a daemon
    that starts needs none (it opens its files anew)."""

    name: str
    run: Callable[[], None]
    asks_daemon: bool = False


class Parcel(NamedTuple):
    """What a destination prepared of one message to write later
    (`deliver`), and the bytes it holds while it waits."""

    payload: Any
    size: int


def text_bytes(*texts: Any) -> int:
    """The memory that texts (and bytes) take while a parcel holds them: a
    text with one character outside the basic plane takes four bytes for
    each of its characters, four times its UTF-8 length."""
    return sum(sys.getsizeof(t) for t in texts)
