#include "reload_due.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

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

// What is where the mark goes: nothing (or nothing this process can see),
// the mark, or something else.
enum class AtMark { none, mark, other };

AtMark at_mark() {
  struct stat st {};
  if (lstat(reload_due_path().c_str(), &st) != 0) return AtMark::none;
  return S_ISREG(st.st_mode) ? AtMark::mark : AtMark::other;
}

// The mark; empty for one that cannot be read (too long, say), none when
// there is no mark. What is there and is no regular file is none either:
// taken for a due reload, it would have every call restart the daemon.
std::optional<std::string> read_mark() {
  switch (at_mark()) {
    case AtMark::none:
      return std::nullopt;
    case AtMark::other: {
      static bool reported = false;
      if (!reported) report("%s: not a regular file: no reload taken as due from it\n", printable(reload_due_path()).c_str());
      reported = true;
      return std::nullopt;
    }
    case AtMark::mark:
      break;
  }
  std::optional<std::string> mark = read_regular_file(reload_due_path(), kMark);
  return mark ? mark : std::string();
}

std::optional<DueReload> read_under(const SettingsLock &lock) {
  if (!lock.held()) return std::nullopt;
  std::optional<std::string> mark = read_mark();
  if (!mark) return std::nullopt;
  return DueReload{std::move(*mark), boot_tick()};
}

}  // namespace

std::string reload_due_path() { return velto_support::path_beside(override_path, ".reload-due"); }

bool reload_can_be_marked() {
  if (at_mark() != AtMark::other) return true;
  report("%s: not a regular file: no reload can be marked due: nothing created\n", printable(reload_due_path()).c_str());
  return false;
}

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
  if (at_mark() == AtMark::none) return std::nullopt;
  SettingsLock lock;
  // A process that may not take the lock cannot clear the mark either, and
  // made no creation (one needs the lock): the reload is left to a process
  // that may (root's), not failed here.
  if (lock.not_permitted()) return std::nullopt;
  if (!lock.held()) {
    lock.report_failure();
    failed = -1;
    return std::nullopt;
  }
  return read_under(lock);
}

std::optional<DueReload> due_reload_now() {
  if (at_mark() == AtMark::none) return std::nullopt;
  return read_under(SettingsLock(std::chrono::milliseconds(0)));
}

void clear_reload(const DueReload &due, std::chrono::milliseconds wait) {
  SettingsLock lock(wait);
  if (lock.held() && read_mark() == due.mark) unlink(reload_due_path().c_str());
}

}  // namespace vlev
