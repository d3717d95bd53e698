// The four global switches in the admin configuration file (group "dac").
#pragma once

#include <string>

#include "records.h"

namespace zolk {

// The switches of the file; the defaults when it does not exist.
configuration_t load(std::string const& path);
// Writes all four switches and reports the state event after a good write.
void save(configuration_t const& configuration, std::string const& path);
// Settles an unresolved state: on when a local rule file exists.
void resolve_state(configuration_t& configuration);

}  // namespace zolk
