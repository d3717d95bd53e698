#include "store_lock.h"

#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <velto/atomic_file.h>

#include "events/owed_reports.h"
#include "zolk/errors.h"

namespace zolk {
namespace {

struct held_lock_t {
  velto_support::exclusive_file_lock lock;
  unsigned depth;
  pid_t owner;
};

// The locks this thread holds, by lock path. Per thread: a second thread of
// the process takes the lock of its own and waits like another process. A
// child forked by a holder inherits the table but is another process: its
// copy of the lock is dropped and it waits too.
std::map<std::string, held_lock_t>& held_locks() {
  thread_local std::map<std::string, held_lock_t> held;
  return held;
}

// Work waiting for this thread's last store lock to go, in order.
std::vector<std::function<void()>>& deferred_work() {
  thread_local std::vector<std::function<void()>> work;
  return work;
}

void run_deferred_work() {
  auto& queued = deferred_work();
  while (!queued.empty()) {
    std::vector<std::function<void()>> now;
    now.swap(queued);
    for (auto& work : now)
      work();
  }
}

}  // namespace

store_lock_t::store_lock_t(std::string const& store_path, lock_without_folder without_folder,
                           std::chrono::milliseconds wait)
    : lock_path_(velto_support::lock_path_beside(velto_support::file_written_at(store_path))) {
  auto& held = held_locks();
  if (auto found = held.find(lock_path_); found != held.end()) {
    if (found->second.owner == ::getpid()) {
      ++found->second.depth;
      counted_ = true;
      return;
    }
    held.erase(found);
  }
  auto lock = velto_support::exclusive_file_lock::acquire(lock_path_, std::chrono::milliseconds(0));
  if (!lock.held() && lock.error() == ETIMEDOUT) {
    // Held by another: said at once, with whom, before the wait.
    std::fprintf(stderr, gettext("Waiting for %s, locked by %s\n"), lock_path_.c_str(), lock.holder().c_str());
    lock = velto_support::exclusive_file_lock::acquire(lock_path_, wait);
  }
  if (!lock.held()) {
    int const error = lock.error();
    if (error == ETIMEDOUT)
      throw_error(std::string(gettext("Can't lock file")) + " " + lock.describe_failure(lock_path_));
    if (without_folder == lock_without_folder::runs_unlocked && (error == ENOENT || error == EROFS))
      return;
    // Without its folder the store cannot be read either; any other failure
    // is the lock file's own: a user who may not write it is told that the
    // change needs root.
    if (error == ENOENT)
      throw_file_error(gettext("Can't read from file"), store_path);
    std::string cause = std::strerror(error);
    if ((error == EACCES || error == EPERM) && ::geteuid() != 0)
      cause.append(": ").append(gettext("this command needs root"));
    throw_file_error(gettext("Can't write file"), lock_path_, cause);
  }
  held.emplace(lock_path_, held_lock_t{std::move(lock), 1, ::getpid()});
  counted_ = true;
  // Before this holder changes the store: what an earlier process saved and
  // did not live to report.
  audit::settle_owed_reports(store_path);
}

store_lock_t::~store_lock_t() {
  if (!counted_)
    return;
  auto& held = held_locks();
  auto found = held.find(lock_path_);
  if (found != held.end() && found->second.owner == ::getpid() && --found->second.depth == 0)
    held.erase(found);  // closing the lock's descriptor releases it
  if (held.empty())
    run_deferred_work();
}

void after_store_locks_released(std::function<void()> work) {
  deferred_work().push_back(std::move(work));
  if (held_locks().empty())
    run_deferred_work();
}

}  // namespace zolk
