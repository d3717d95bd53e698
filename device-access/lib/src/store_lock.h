// The exclusive lock of a store, held across one read-modify-write so that a
// second process changing the store waits instead of losing a change.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <velto/file_lock.h>

#include "internal.h"

namespace zolk {

// What a lock that cannot be taken for want of its folder (or on a
// read-only one) means: an error, or nothing to guard, since no change can
// be saved there either.
enum class lock_without_folder { fails, runs_unlocked };

// Holds the lock on "<store>.lock" beside the store until destroyed: beside
// the file a save replaces, which a link at the store's path leads to, so
// that the lock is in the folder a change must be able to write. A
// thread that holds a store's lock takes it again without waiting (the lock
// is released when the outermost holder ends), so a command can hold it
// across its whole read-check-write and still save through functions that
// lock the store themselves; another thread or process waits.
class ZOLK_INTERNAL store_lock_t {
 public:
  // Waits at most `wait` for another holder, saying at once on standard
  // error that it waits and for whom ("Waiting for <store>.lock, locked by
  // pid N (name)"). Raises when the lock cannot be taken: "Can't lock file
  // <store>.lock: still locked by pid N (name) after S s" when the wait ran
  // out, "Can't read from file <store>" when its folder is missing, "Can't
  // write file <store>.lock: <system text>" otherwise (followed by ": this
  // command needs root" for a user refused it).
  explicit store_lock_t(std::string const& store_path,
                        lock_without_folder without_folder = lock_without_folder::fails,
                        std::chrono::milliseconds wait = velto_support::kDefaultLockWait);
  ~store_lock_t();
  store_lock_t(store_lock_t const&) = delete;
  store_lock_t& operator=(store_lock_t const&) = delete;

 private:
  std::string lock_path_;
  bool counted_{false};
};

// Runs the work once this thread holds no store lock any more: at once when
// it holds none, else when the last one is let go (also when that happens
// through an exception). For work that may wait on another program, such as
// a report whose first sending restarts the log daemon: no such wait may
// hold up another process's change. The work must not throw.
ZOLK_INTERNAL void after_store_locks_released(std::function<void()> work);

}  // namespace zolk
