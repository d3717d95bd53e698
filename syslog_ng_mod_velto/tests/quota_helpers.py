"""A stand-in for the quota system call that records each call and serves
quota records per device, type and id, in a layout of its own."""
import ctypes
import struct

from syslog_ng_mod_velto.utils import diskquota

QUOTACTL_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int,
                                 ctypes.c_void_p)
GETQUOTA, GETNEXTQUOTA = 0x800007, 0x800009
RECORD_SIZE = 72
FIELDS = ("bhardlimit", "bsoftlimit", "curspace", "ihardlimit", "isoftlimit", "curinodes",
          "btime", "itime")


def record(**values):
    """A served quota record: the eight 64-bit fields and the valid mask."""
    return {name: values.get(name, 0) for name in FIELDS + ("valid",)}


class RecordingQuotactl:
    """`records[(device, type)]` maps ids to records; GETNEXTQUOTA serves the
    smallest id at or above the one asked, -1 when none is left."""

    def __init__(self, records=None):
        self.records = records or {}
        self.calls = []
        # Kept referenced: ctypes frees the trampoline with its last reference.
        self.function = QUOTACTL_TYPE(self.__call)

    def __call(self, command, device, entity_id, address):
        word = command & 0xFFFFFFFF
        self.calls.append((word, device, entity_id))
        by_id = self.records.get((device.decode(errors="surrogateescape"), word & 0xFF), {})
        sub_command = word >> 8
        if sub_command == GETQUOTA and entity_id in by_id:
            served_id = entity_id
        elif sub_command == GETNEXTQUOTA:
            served_id = min((i for i in by_id if i >= entity_id), default=None)
        else:
            served_id = None
        if served_id is None:
            return -1
        fields = by_id[served_id]
        buffer = (ctypes.c_char * RECORD_SIZE).from_address(address)
        struct.pack_into("=8QII", buffer, 0, *(fields[name] for name in FIELDS),
                         fields["valid"], served_id)
        return 0

    def install(self, monkeypatch):
        monkeypatch.setattr(diskquota, "_quotactl", self.function)
        return self


def write_mtab(path, lines):
    path.write_text("".join(line + "\n" for line in lines))
    return str(path)
