/*
 * Whole-file helpers for fixtures; both streams are opened in binary mode so bytes pass unchanged,
 * and writing truncates first.
 */
#include "velto_test/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace velto_test {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

bool path_exists(const std::string &path) {
  struct stat st {};
  // lstat does not follow a final symlink, so a dangling link counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace velto_test
