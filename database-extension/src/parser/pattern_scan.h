// A one-pass form of a scan of pattern texts that a pattern with a greedy
// run in it made quadratic on long templates.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// (position, length) of each successive match of the pattern \(\?:.*\)\+
// ("." matching every character): from the first "(?:" to the end of the
// last ")+" that begins at least three characters after it; at most one.
std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> repeatedGroupSpans(const std::string& text);

