"""Destination plug-ins of the package."""
import enum


class Destination:
    """Base of the package's destinations."""


class SendResult(enum.Enum):
    """An answer of `send` beside True (written) and False (failed; the
    daemon tries again). REFUSED: the event can never be written; it has
    been logged and is dropped here, and the glue lets the daemon go on with
    the next event at once."""

    REFUSED = "refused"


def failure_result(error: BaseException):
    """False (try again) for a failure of the file system, which may come
    back; REFUSED for any other, which the same event meets on every try."""
    return False if isinstance(error, OSError) else SendResult.REFUSED
