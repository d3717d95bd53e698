// Writing and removing generated udev rule files.
#pragma once

#include <string>
#include <string_view>

#include "internal.h"

namespace zolk::files {

enum class on_open_failure { keep_path, unlink_path };

// Creates or truncates the file and writes the text. An open failure raises
// "Unable to create file <path>: <error>", a failed write, flush or close
// "Unable to write file <path>: <error>"; after a failed write the path is
// unlinked, so no truncated rule file is left for udev to read.
ZOLK_INTERNAL void write_text_file(std::string const& path, std::string_view text, on_open_failure on_open);

// Removes the path and everything under it, as "rm -rf" does, without a
// shell; a missing path is no failure. Raises "Failed to execute: <command>"
// with the command text given.
ZOLK_INTERNAL void remove_tree(std::string const& path, std::string_view command);

}  // namespace zolk::files
