// Helpers shared by the library's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zolk::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class temp_dir_t {
 public:
  temp_dir_t();
  ~temp_dir_t();
  temp_dir_t(temp_dir_t const&) = delete;
  temp_dir_t& operator=(temp_dir_t const&) = delete;

  std::string const& path() const { return path_; }
  // The path of a name inside the directory.
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }
  // Writes a file inside the directory (creating its parent directories) and
  // returns its path.
  std::string write(std::string const& name, std::string const& text) const;

 private:
  std::string path_;
};

std::string read_file(std::string const& path);
bool path_exists(std::string const& path);

// The text of the std::logic_error the call raises; fails the test when it
// raises nothing or something else.
std::string logic_error_text(std::function<void()> const& call);

// The same for the older interface's ZOLK::Exception.
std::string legacy_error_text(std::function<void()> const& call);

// Runs the body in a forked child and returns its exit status (or 128 plus
// the signal). The body's return value is the child's exit status.
int run_in_child(std::function<int()> const& body);

// The directory of the test fixtures.
std::string data_path(std::string const& name);

}  // namespace zolk::testing
