/*
 * Runs shell command lines for tests through popen, collecting what they print, and lists a shared
 * object's defined dynamic symbols by parsing nm's output.
 */
#include "velto_test/command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace velto_test {

std::string command_output(const std::string &command, int *status) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose yields the command's wait status, which callers compare with 0.
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

std::set<std::string> defined_dynamic_symbols(const std::string &library,
                                              const std::string &nm_options) {
  std::set<std::string> names;
  int status = 0;
  std::istringstream lines(
      command_output("nm -D --defined-only " + nm_options + " '" + library + "'", &status));
  EXPECT_EQ(status, 0) << "nm failed on " << library;
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"; demangled names may hold blanks.
    const size_t type_end = line.find(' ', line.find(' ') + 1);
    if (type_end != std::string::npos) names.insert(line.substr(type_end + 1));
  }
  return names;
}

}  // namespace velto_test
