"""Destination plug-ins of the package."""
import enum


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
