#include "rule_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <velto/atomic_file.h>

#include "zolk/errors.h"

namespace zolk::files {
rule_file_writer_t::rule_file_writer_t(std::string path, on_open_failure on_open)
    : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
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
