// The classification udev rules file: finds each device's types and bus from
// the classification metadata and records them in device properties.
#pragma once

#include <string>

#include "metadata.h"

namespace zolk::classification {

// The file's text; the audit switch takes no part in it.
std::string text(metadata::metadata_t const& metadata, bool force_deny);
// Puts the text in place of the file at the path whole, as rule_set::install
// writes it (with the line that records its set): written beside it under a
// name udev does not read, synced, and renamed over it.
void generate(metadata::metadata_t const& metadata, bool force_deny, bool audit, char const* path);
void remove(char const* path);

}  // namespace zolk::classification
