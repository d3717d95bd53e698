// Writing and removing generated udev rule files.
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace zolk::files {

enum class on_open_failure { keep_path, unlink_path };

// Creates or truncates the file and writes the text; a missing udev rules
// folder (/etc, /run, /lib or /usr/lib + /udev/rules.d) is made first, mode
// 0755, as udev's package would have made it. An open failure raises
// "Unable to create file <path>: <error>", a failed write, flush or close
// "Unable to write file <path>: <error>"; after a failed write the path is
// unlinked, so no truncated rule file is left for udev to read.
ZOLK_INTERNAL void write_text_file(std::string const& path, std::string_view text, on_open_failure on_open);

// Writes a rule file in pieces through a small buffer, so a large file is
// never held whole. The same failures as write_text_file; a writer dropped
// before finish() removes its file.
class ZOLK_INTERNAL rule_file_writer_t {
 public:
  rule_file_writer_t(std::string path, on_open_failure on_open);
  ~rule_file_writer_t();
  rule_file_writer_t(rule_file_writer_t const&) = delete;
  rule_file_writer_t& operator=(rule_file_writer_t const&) = delete;

  template <typename... Pieces>
  void line(Pieces const&... pieces) {
    (buffer_.append(pieces), ...);
    append("\n");
  }
  void append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= flush_size)
      flush();
  }
  // Writes the text straight through (after what is buffered), without
  // copying it into the buffer.
  void write(std::string_view text);
  void finish();

 private:
  static constexpr std::size_t flush_size = 64 * 1024;
  void flush();
  [[noreturn]] void fail(int error);

  std::string path_;
  int fd_;
  std::string buffer_;
};

// Removes the path and everything under it, as "rm -rf" does, without a
// shell; a missing path is no failure. Raises "Failed to execute: <command>"
// with the command text given.
ZOLK_INTERNAL void remove_tree(std::string const& path, std::string_view command);

}  // namespace zolk::files
