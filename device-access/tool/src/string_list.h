// The shared header's list joiner, also reachable without the namespace, and
// the comma list of the listings.
#pragma once

#include <string>
#include <vector>

#include <zolk/zolk.h>

using zolk::build_string_list;

// The texts joined by "," without blanks, as the listings' cells show lists.
inline std::string comma_list(std::vector<std::string> const& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0)
      joined += ',';
    joined += texts[i];
  }
  return joined;
}
