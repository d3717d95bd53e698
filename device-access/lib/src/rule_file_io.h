// Writing, reading and removing generated udev rule files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal.h"

namespace zolk::files {

// Puts the text in place of the file whole: it is written to a temporary
// file beside it, under a name udev does not read (no ".rules" ending),
// synced, and renamed over the file, so a reader finds the old file or the
// new one and never a part. The file gets mode 0644 (less where the file
// replaced had less), whatever the umask. A missing udev rules folder (/etc, /run, /lib or
// /usr/lib + /udev/rules.d) is made first, mode 0755, as udev's package would
// have made it. Raises "Unable to create file <path>: <error>" when no
// temporary file can be made there, "Unable to write file <path>: <error>"
// when writing, syncing or renaming fails; the file is then as it was.
ZOLK_INTERNAL void write_text_file(std::string const& path, std::string_view text);

// The content of a file; nothing when it does not exist. Raises "Can't read
// from file <path>: <error>" for any other failure.
ZOLK_INTERNAL std::optional<std::string> read_text_file(std::string const& path);

// Removes the path and everything under it, as "rm -rf" does, without a
// shell; a missing path is no failure. Raises "Failed to execute: <command>"
// with the command text given.
ZOLK_INTERNAL void remove_tree(std::string const& path, std::string_view command);

}  // namespace zolk::files
