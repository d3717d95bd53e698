#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "zolk/legacy.h"

namespace zolk::testing {

temp_dir_t::temp_dir_t() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/zolk-test.XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir_t::~temp_dir_t() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir_t::write(std::string const& name, std::string const& text) const {
  std::string file = *this / name;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string read_file(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool path_exists(std::string const& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string logic_error_text(std::function<void()> const& call) {
  try {
    call();
  } catch (std::logic_error const& e) {
    return e.what();
  } catch (std::exception const& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception raised";
  return {};
}

std::string legacy_error_text(std::function<void()> const& call) {
  try {
    call();
  } catch (ZOLK::Exception const& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ZOLK::Exception raised";
  return {};
}

int run_in_child(std::function<int()> const& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string data_path(std::string const& name) { return std::string(ZOLK_TEST_DATA) + "/" + name; }

}  // namespace zolk::testing
