// Audit event names and their bits in the audit masks.
#pragma once

#include <cstdint>
#include <optional>

namespace vlev {

// The bit of a known audit event name; none for any other name.
std::optional<uint32_t> audit_event_bit(const char *name);

}  // namespace vlev
