// The classification udev rules file: finds each device's types and bus from
// the classification metadata and records them in device properties.
#pragma once

#include "metadata.h"

namespace zolk::classification {

// The audit switch takes no part in this file.
void generate(metadata::metadata_t const& metadata, bool force_deny, bool audit, char const* path);
void remove(char const* path);

}  // namespace zolk::classification
