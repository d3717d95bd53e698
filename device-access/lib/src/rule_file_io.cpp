#include "rule_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "zolk/errors.h"

namespace zolk::files {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void write_text_file(std::string const& path, std::string_view text, on_open_failure on_open) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    int error = errno;
    if (on_open == on_open_failure::unlink_path)
      ::unlink(path.c_str());
    throw_file_error("Unable to create file", path, std::strerror(error));
  }
  bool ok = write_all(fd, text);
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    throw_file_error("Unable to write file", path, std::strerror(error));
  }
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
