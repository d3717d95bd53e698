#include "reload_due.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

#include <velto/file_lock.h>

#include <veltoevents/veltoevents.h>

#include "diagnostics.h"
#include "json_files.h"
#include "registry.h"
#include "syslog_ng_control.h"
#include "text_checks.h"

namespace vlev {

namespace {

// A mark is one short line.
constexpr FileBound kMark{256, "reload mark"};

// The mark; empty for one that cannot be read (no regular file, too long),
// none when there is no mark.
std::optional<std::string> read_mark() {
  std::optional<std::string> mark = read_regular_file(reload_due_path(), kMark);
  if (mark) return mark;
  struct stat st {};
  if (lstat(reload_due_path().c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  return std::string();
}

}  // namespace

std::string reload_due_path() { return velto_support::path_beside(override_path, ".reload-due"); }

bool mark_reload_due() {
  static std::mt19937_64 random{std::random_device{}()};
  const std::string mark = std::to_string(getpid()) + " " + std::to_string(boot_tick()) + " " +
                           std::to_string(random()) + "\n";
  const std::string file = reload_due_path();
  if (write_text_file(file, mark, kMark) == 0) return true;
  report("%s: %s\n", printable(file).c_str(), std::strerror(errno));
  return false;
}

std::optional<DueReload> due_reload(int &failed) {
  failed = 0;
  struct stat st {};
  if (lstat(reload_due_path().c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  SettingsLock lock;
  if (!lock.held()) {
    lock.report_failure();
    failed = -1;
    return std::nullopt;
  }
  std::optional<std::string> mark = read_mark();
  if (!mark) return std::nullopt;
  return DueReload{std::move(*mark), boot_tick()};
}

void clear_reload(const DueReload &due) {
  SettingsLock lock;
  if (lock.held() && read_mark() == due.mark) unlink(reload_due_path().c_str());
}

}  // namespace vlev
