/*
 * Maps an audit event name to its single bit in the audit masks by a linear search of a fixed
 * table; a null or unlisted name yields no bit.
 */
#include "audit_event_bits.h"

#include <cstring>

namespace vlev {

namespace {

struct AuditEventBit {
  const char *name;
  uint32_t bit;
};

constexpr AuditEventBit kAuditEventBits[] = {
    {"open", 0x1},      {"create", 0x2},   {"exec", 0x4},    {"delete", 0x8},
    {"chmod", 0x10},    {"chown", 0x20},   {"mount", 0x40},  {"module", 0x80},
    {"uid", 0x100},     {"gid", 0x200},    {"audit", 0x400}, {"acl", 0x800},
    {"mac", 0x1000},    {"cap", 0x2000},   {"chroot", 0x4000}, {"rename", 0x8000},
    {"net", 0x10000},
};

}  // namespace

std::optional<uint32_t> audit_event_bit(const char *name) {
  // A null name is answered before the loop because strcmp must not be given null.
  if (!name) return std::nullopt;
  for (const auto &entry : kAuditEventBits)
    if (std::strcmp(entry.name, name) == 0) return entry.bit;
  return std::nullopt;
}

}  // namespace vlev
