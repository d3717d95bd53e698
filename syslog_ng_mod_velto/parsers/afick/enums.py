"""Words of the file-integrity checker's report; the pre-parser builds its
patterns from them unescaped, so they stay plain words."""
import enum

__all__ = ["AfickAction", "AfickIntegrityObjectEvent", "AfickIntegrityObjectType",
           "AfickHashMethod", "AfickEventReactionType"]


class AfickAction(enum.StrEnum):
    INIT = "init"
    CHECK = "check"
    COMPARE = "compare"
    UPDATE = "update"


class AfickIntegrityObjectEvent(enum.StrEnum):
    NEW = "new"
    DELETED = "deleted"
    CHANGED = "changed"
    DANGLING = "dangling"


class AfickIntegrityObjectType(enum.StrEnum):
    FILE = "file"
    DIRECTORY = "directory"
    LINK = "link"


class AfickHashMethod(enum.StrEnum):
    MD5 = "md5"
    SHA1 = "sha1"
    SHA256 = "sha256"
    SHA512 = "sha512"


class AfickEventReactionType(enum.StrEnum):
    """How the events of a report are handled; written into every message."""

    Registration = "registration"
