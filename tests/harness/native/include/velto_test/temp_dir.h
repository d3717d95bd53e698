// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <string>

namespace velto_test {

class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "velto-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // The path of a name inside the directory.
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  std::string operator/(const std::string &name) const { return file(name); }
  // Writes a file inside the directory (creating its parent directories) and
  // returns its path.
  std::string write(const std::string &name, const std::string &text) const;

 private:
  std::string path_;
};

}  // namespace velto_test
