#include "rule_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <velto/atomic_file.h>

#include "zolk/errors.h"

namespace zolk::files {
namespace {

// The folders udev's package makes and reads rules from. On a system
// without that package the writers make them alike (0755, whatever the
// umask), so a first commit succeeds; a file anywhere else keeps failing in
// a missing folder.
constexpr std::string_view rule_folders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d",
                                             "/usr/lib/udev/rules.d"};

// Makes the missing folders down to the file's folder when that is a rule
// folder; false when it is none or a folder could not be made.
bool make_rule_folder_of(std::string const& path) {
  std::size_t const slash = path.rfind('/');
  if (slash == std::string::npos)
    return false;
  std::string_view const folder(path.data(), slash);
  if (std::find(std::begin(rule_folders), std::end(rule_folders), folder) == std::end(rule_folders))
    return false;
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string const part(folder.substr(0, end));
    if (::mkdir(part.c_str(), 0755) == 0)
      ::chmod(part.c_str(), 0755);
    else if (errno != EEXIST)
      return false;
    if (end == std::string_view::npos)
      return true;
  }
}

int open_rule_file(std::string const& path) {
  int const flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 && errno == ENOENT && make_rule_folder_of(path))
    fd = ::open(path.c_str(), flags, 0644);
  return fd;
}

}  // namespace

rule_file_writer_t::rule_file_writer_t(std::string path, on_open_failure on_open)
    : path_(std::move(path)), fd_(open_rule_file(path_)) {
  if (fd_ < 0) {
    int error = errno;
    if (on_open == on_open_failure::unlink_path)
      ::unlink(path_.c_str());
    throw_file_error("Unable to create file", path_, std::strerror(error));
  }
  buffer_.reserve(flush_size + 4096);
}

rule_file_writer_t::~rule_file_writer_t() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

void rule_file_writer_t::flush() {
  if (!velto_support::write_all(fd_, buffer_))
    fail(errno);
  buffer_.clear();
}

void rule_file_writer_t::finish() {
  flush();
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0)
    fail(errno);
}

void rule_file_writer_t::fail(int error) {
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
  ::unlink(path_.c_str());
  throw_file_error("Unable to write file", path_, std::strerror(error));
}

void rule_file_writer_t::write(std::string_view text) {
  flush();
  if (!velto_support::write_all(fd_, text))
    fail(errno);
}

void write_text_file(std::string const& path, std::string_view text, on_open_failure on_open) {
  rule_file_writer_t writer(path, on_open);
  writer.write(text);
  writer.finish();
}

void remove_tree(std::string const& path, std::string_view command) {
  if (path.empty())
    return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error)
    throw_error("Failed to execute", command);
}

}  // namespace zolk::files
