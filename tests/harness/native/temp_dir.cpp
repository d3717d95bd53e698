/*
 * Creates a uniquely named directory under the system temp path, removes it with everything inside
 * on destruction, and writes named files into it.
 */
#include "velto_test/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "velto_test/files.h"

namespace velto_test {

TempDir::TempDir(const std::string &prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  // mkdtemp rewrites the trailing XXXXXX in place, so pattern then holds the created directory's
  // path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &name, const std::string &text) const {
  const std::string path = file(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, text);
  return path;
}

}  // namespace velto_test
