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
#include "time_marks.h"

namespace vlev {

namespace {

// A mark is one short line.
constexpr FileBound kMark{256, "reload mark"};

// What is where the mark goes: nothing (or nothing this process can see),
// the mark, or something else.
enum class AtMark { none, mark, other };

AtMark at_mark(struct stat &st) {
  if (lstat(reload_due_path().c_str(), &st) != 0) return AtMark::none;
  return S_ISREG(st.st_mode) ? AtMark::mark : AtMark::other;
}

AtMark at_mark() {
  struct stat st {};
  return at_mark(st);
}

// A try of the due reload begins: the mark's time says so. Under the
// settings lock, with the mark read.
bool record_try() { return mark_now(reload_due_path()); }

// Tried by some process in the last kReloadRetryInterval.
bool tried_lately(const struct stat &mark) { return marked_within(mark, kReloadRetryInterval); }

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
  // Written, the mark is a reload no process has tried yet: its time (that
  // of the last try) says never, so the first sender tries it at once.
  // Still under the settings lock, which a sender's try needs too.
  if (write_text_file(file, mark, kMark) == 0 && mark_never(file)) return true;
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
  std::optional<DueReload> due = read_under(lock);
  if (due) record_try();
  return due;
}

std::optional<DueReload> claim_due_reload_try() {
  struct stat mark {};
  // Most looks end here: no mark, or one tried within the interval.
  if (const AtMark at = at_mark(mark); at == AtMark::none || (at == AtMark::mark && tried_lately(mark)))
    return std::nullopt;
  const SettingsLock lock(std::chrono::milliseconds(0));
  std::optional<DueReload> due = read_under(lock);
  // Decided again under the lock: another process may have claimed it
  // since, and a try that cannot be recorded would be every process's.
  if (!due || at_mark(mark) != AtMark::mark || tried_lately(mark) || !record_try()) return std::nullopt;
  return due;
}

void clear_reload(const DueReload &due, std::chrono::milliseconds wait) {
  SettingsLock lock(wait);
  if (lock.held() && read_mark() == due.mark) unlink(reload_due_path().c_str());
}

}  // namespace vlev
