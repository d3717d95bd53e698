/*
 * Supplies the two source-type names, the rule-file patterns each source removes, and the "*"
 * matcher that checks directory entries against those patterns. The local type yields three
 * patterns in one directory, and the sss type one pattern in another, with the qualifier in the
 * file name.
 */
#include "rule_file_names.h"

#include <string>

#include "zolk/rule_files.h"

namespace zolk {

std::string const& source_type_local() {
  static std::string const text("local");
  return text;
}

std::string const& source_type_sssd() {
  static std::string const text("sss");
  return text;
}

namespace rule_files {

std::optional<std::vector<pattern_t>> removal_patterns(std::string_view source_type,
                                                       std::string_view qualifier) {
  if (source_type == source_type_local())
    return std::vector<pattern_t>{{local_directory, "99velto-zolk-00-local-*.rules"},
                                  {local_directory, "99zz_ZOLK_LOCAL_*.rules"},
                                  {local_directory, "99velto-zolk-10-local.rules"}};
  if (source_type == source_type_sssd())
    return std::vector<pattern_t>{{sss_directory, "99velto-zolk-01-sss-" + std::string(qualifier) + "-*.rules"}};
  // An unknown type gives no list at all, unlike a known type with nothing to match.
  return std::nullopt;
}

// Greedy matching that backs up to the last "*" on a mismatch: linear in
// practice and never recursive.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The star takes one more character. For "a*b" against "axb", 'x' fails against 'b', so p
      // returns after the star and n moves to 2, where 'b' matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "99zz_*" matches the name "99zz_".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace rule_files
}  // namespace zolk
