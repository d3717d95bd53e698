// Reading a configuration file of many top-level settings in pieces.
#pragma once

#include <libconfig.h++>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"

namespace zolk::utils {

// The file parsed in pieces of a few hundred top-level settings each, in
// file order: the configuration library checks each new member of a group
// against every member before it, so one large group costs the square of
// its size. Nothing when the text cannot be cut for sure at the boundaries
// of its top-level settings, when a piece does not parse or when two pieces
// hold the same name: the caller then reads the file whole, which also
// reports what is wrong with it.
ZOLK_INTERNAL std::optional<std::vector<std::unique_ptr<libconfig::Config>>> load_in_pieces(std::string const& path);

}  // namespace zolk::utils
