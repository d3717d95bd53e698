// Owner and group names that the generated udev rules may hold.
#pragma once

#include <string>

#include "internal.h"

namespace zolk {

// A user or group name that is safe inside a quoted udev value and the shell
// command of a rule: letters, digits, ".", "_", "@", "-" (not first) and an
// optional final "$". The empty name counts as plain.
ZOLK_INTERNAL bool plain_account_name(std::string const& name);

// "Invalid user name: <user>" or "Invalid group name: <group>" for the first
// name that is not plain, or the empty text when both are.
ZOLK_INTERNAL std::string account_names_refusal(std::string const& user, std::string const& group);

}  // namespace zolk
