// One-pass forms of scans of pattern texts that patterns with a greedy run
// in them made quadratic on long templates.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// (position, length) of each successive match of the pattern \(\?:.*\)\+
// ("." matching every character): from the first "(?:" to the end of the
// last ")+" that begins at least three characters after it; at most one.
std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> repeatedGroupSpans(const std::string& text);

// Every occurrence of `from` (not empty) replaced by `to`, from left to
// right, the inserted text never looked at again.
std::string replacedAll(const std::string& text, const std::string& from, const std::string& to);
