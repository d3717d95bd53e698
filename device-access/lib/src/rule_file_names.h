// The rule directories, file names and removal patterns of each source.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"

namespace zolk::rule_files {

ZOLK_INTERNAL inline constexpr char local_directory[] = "/etc/udev/rules.d";
ZOLK_INTERNAL inline constexpr char sss_directory[] = "/run/udev/rules.d";
ZOLK_INTERNAL inline constexpr char local_rules_file[] = "/etc/udev/rules.d/99velto-zolk-10-local.rules";

// One removal pattern: "*" in the name stands for any run of characters.
struct ZOLK_INTERNAL pattern_t {
  std::string directory;
  std::string name;
  std::string text() const { return directory + "/" + name; }
};

// The patterns of a source type, in order; none for an unknown type.
ZOLK_INTERNAL std::optional<std::vector<pattern_t>> removal_patterns(std::string_view source_type,
                                                                     std::string_view qualifier);
// Whether the whole name matches the pattern ("*" any run, all else literal).
ZOLK_INTERNAL bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace zolk::rule_files
