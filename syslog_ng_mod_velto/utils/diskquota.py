"""Read access to Linux disk quotas: the quota-enabled mounts of the mount
table, and single or next quota records through the quotactl system call."""
import ctypes
import ctypes.util
import enum
import re
from typing import Dict, Optional, Set, Union


class MountQuotaOption(enum.StrEnum):
    USER_QUOTA = "usrquota"
    GROUP_QUOTA = "grpquota"


class QuotaType(enum.IntEnum):
    USER = 0
    GROUP = 1
    PROJECT = 2


class QuotaCommand(enum.IntEnum):
    SYNC = 0x800001
    QUOTAON = 0x800002
    QUOTAOFF = 0x800003
    GETFMT = 0x800004
    GETINFO = 0x800005
    SETINFO = 0x800006
    GETQUOTA = 0x800007
    SETQUOTA = 0x800008
    GETNEXTQUOTA = 0x800009


SUBCMD_SHIFT = 8
# The mount table separates its fields by blanks and tabs only; other white
# space (a no-break space, a form feed) belongs to the field.
MTAB_FIELD_SEPARATOR = re.compile("[ \t]+")
MTAB_LINE_ENDS = " \t\n"
NO_QUOTA_DEVICE_ERROR = "File system doesn't exist or doesn't contain any quotas"


def _complex_quota_command(quota_cmd: QuotaCommand, quota_type: QuotaType) -> int:
    return (quota_cmd << SUBCMD_SHIFT) | quota_type


_DQBLK_FIELDS = [
    ("dqb_bhardlimit", ctypes.c_uint64),
    ("dqb_bsoftlimit", ctypes.c_uint64),
    ("dqb_curspace", ctypes.c_uint64),
    ("dqb_ihardlimit", ctypes.c_uint64),
    ("dqb_isoftlimit", ctypes.c_uint64),
    ("dqb_curinodes", ctypes.c_uint64),
    ("dqb_btime", ctypes.c_uint64),
    ("dqb_itime", ctypes.c_uint64),
    ("dqb_valid", ctypes.c_uint32),
]


class _Dqblk(ctypes.Structure):
    _fields_ = _DQBLK_FIELDS


class _NextDqblk(ctypes.Structure):
    _fields_ = _DQBLK_FIELDS + [("dqb_id", ctypes.c_uint32)]


def _bind_quotactl():
    function = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True).quotactl
    function.argtypes = (ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p)
    function.restype = ctypes.c_int
    return function


# Read at call time, so that tests can put a recording function in its place.
_quotactl = _bind_quotactl()


def _field_property(name: str) -> property:
    return property(lambda self: int(getattr(self._record, "dqb_" + name)))


class Dqblk(object):
    """One quota record, read-only."""

    def __init__(self, record: _Dqblk):
        self._record = record

    bhardlimit = _field_property("bhardlimit")
    bsoftlimit = _field_property("bsoftlimit")
    curspace = _field_property("curspace")
    ihardlimit = _field_property("ihardlimit")
    isoftlimit = _field_property("isoftlimit")
    curinodes = _field_property("curinodes")
    btime = _field_property("btime")
    itime = _field_property("itime")
    valid = _field_property("valid")


class NextDqblk(Dqblk):
    """The quota record of the next id that has one, read-only."""

    def __init__(self, record: _NextDqblk):
        super().__init__(record)

    id = _field_property("id")


_QUERIES = {
    QuotaCommand.GETQUOTA: (_Dqblk, Dqblk),
    QuotaCommand.GETNEXTQUOTA: (_NextDqblk, NextDqblk),
}

Mounts = Dict[str, Set[str]]


class Quota(object):
    """The quotas of the mounts that had quota options when it was made."""

    mtab_path = "/etc/mtab"

    def __init__(self):
        self.__mounts = self.get_mounts_with_quotas()

    @property
    def mounts(self) -> Mounts:
        return self.__mounts

    @classmethod
    def get_mounts_with_quotas(cls) -> Mounts:
        mounts: Mounts = {}
        # Fields are bytes as the kernel wrote them; surrogateescape keeps any
        # of them whatever the process locale, and encodes back unchanged.
        with open(cls.mtab_path, encoding="utf-8", errors="surrogateescape") as table:
            for line in table:
                stripped = line.strip(MTAB_LINE_ENDS)
                fields = MTAB_FIELD_SEPARATOR.split(stripped) if stripped else []
                if len(fields) < 4:
                    continue
                options = set(fields[3].split(","))
                if MountQuotaOption.USER_QUOTA in options or MountQuotaOption.GROUP_QUOTA in options:
                    mounts[fields[0]] = options
        return mounts

    def execute_quota_command(self, quota_command: QuotaCommand, quota_type: QuotaType,
                              device_path: Optional[str] = None,
                              entity_id: Optional[int] = None) -> Optional[Union[Dqblk, NextDqblk]]:
        if device_path and device_path not in self.__mounts:
            raise ValueError(NO_QUOTA_DEVICE_ERROR)
        query = _QUERIES.get(quota_command)
        if query is None:
            return None
        if device_path is None or entity_id is None:
            raise ValueError("a quota query needs a device path and an id")
        record_type, wrapper = query
        record = record_type()
        word = _complex_quota_command(quota_command, quota_type)
        device = device_path.encode("utf-8", errors="surrogateescape")
        if _quotactl(word, device, entity_id, ctypes.addressof(record)) == -1:
            return None
        return wrapper(record)

    def get_quota(self, quota_type: QuotaType, device_path: str, entity_id: int) -> Optional[Dqblk]:
        return self.execute_quota_command(QuotaCommand.GETQUOTA, quota_type, device_path, entity_id)

    def get_quota_next(self, quota_type: QuotaType, device_path: str,
                       entity_id: int = 0) -> Optional[NextDqblk]:
        return self.execute_quota_command(QuotaCommand.GETNEXTQUOTA, quota_type, device_path,
                                          entity_id)
