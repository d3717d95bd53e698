// The device types critical to blocking, fixed in the library.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "internal.h"

namespace zolk {

// "hid" and "hub", in byte order.
ZOLK_INTERNAL std::set<std::string, std::less<>> const& critical_type_names();

}  // namespace zolk
