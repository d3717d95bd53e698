// Whole-file reads and writes for test fixtures.
#pragma once

#include <string>

namespace velto_test {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
// Replaces the file's contents (creates it when missing).
void write_file(const std::string &path, const std::string &contents);
bool path_exists(const std::string &path);

}  // namespace velto_test
