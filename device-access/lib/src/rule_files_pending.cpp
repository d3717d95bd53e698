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

// "<path>.pending"; shortened, as every name made beside a store, where the
// configuration's name leaves no room for the suffix.
std::string record_path(std::string const& path) { return velto_support::path_beside(path, ".pending"); }

}  // namespace

void mark_rule_files_pending(std::string const& path) {
  std::string const record = record_path(path);
  if (rule_files_pending(path))
    return;
  auto const result = velto_support::write_file_atomically(record, "", 0600);
  // Where the folder is missing or read-only no switch can be saved either
  // (the configuration's lock is not taken there): nothing to record.
  if (!result.ok() && result.error != ENOENT && result.error != EROFS)
    throw_file_error(gettext("Can't write file"), record, std::strerror(result.error));
}

bool rule_files_pending(std::string const& path) {
  struct stat st {};
  return ::lstat(record_path(path).c_str(), &st) == 0;
}

void clear_rule_files_pending(std::string const& path) {
  std::string const record = record_path(path);
  if (::unlink(record.c_str()) != 0 && errno != ENOENT)
    throw_file_error(gettext("Can't write file"), record, std::strerror(errno));
}

}  // namespace zolk
