// The record of a switch of the rule files that has not been completed.
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <velto/atomic_file.h>
#include <velto/file_lock.h>

#include "zolk/errors.h"
#include "zolk/switches.h"

namespace zolk {
namespace {

// "<file>.pending" beside the file a save of the configuration replaces (a
// link at the path followed): in the folder a switch must be able to write.
// Shortened, as every name made beside a store, where the file's name leaves
// no room for the suffix.
std::string record_path(std::string const& path) {
  return velto_support::path_beside(velto_support::file_written_at(path), ".pending");
}

bool exists(std::string const& record) {
  struct stat st {};
  return ::lstat(record.c_str(), &st) == 0;
}

}  // namespace

bool mark_rule_files_pending(std::string const& path) {
  std::string const record = record_path(path);
  if (exists(record))
    return false;
  // Only root reads it for more than its being there.
  auto const result = velto_support::write_file_atomically(record, "", 0600);
  // Where that folder is missing or read-only no switch can be saved either
  // (the configuration's lock is not taken there): nothing to record.
  if (!result.ok() && result.error != ENOENT && result.error != EROFS)
    throw_file_error(gettext("Can't write file"), record, std::strerror(result.error));
  return result.ok();
}

bool rule_files_pending(std::string const& path) { return exists(record_path(path)); }

void clear_rule_files_pending(std::string const& path) {
  std::string const record = record_path(path);
  // No record, nothing to clear: a commit in a folder it cannot write (read
  // only, the rule files elsewhere) has nothing to change there.
  if (::unlink(record.c_str()) != 0 && errno != ENOENT && exists(record))
    throw_file_error(gettext("Can't write file"), record, std::strerror(errno));
}

}  // namespace zolk
