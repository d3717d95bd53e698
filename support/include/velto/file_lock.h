// An exclusive lock held across a read-modify-write of a store, so that two
// processes changing it at once cannot lose each other's change. The lock
// lives on a file of its own beside the store (readers take no lock: stores
// are replaced whole).
#pragma once

#include <chrono>
#include <string>

namespace velto_support {

// How long a writer waits for another holder before it gives up. Holders do
// no more than read, decide and write under a lock (they never wait on
// another program there), so a wait this long means a holder is stuck.
inline constexpr std::chrono::milliseconds kDefaultLockWait{30000};

class exclusive_file_lock {
 public:
  exclusive_file_lock() = default;
  exclusive_file_lock(exclusive_file_lock&& other) noexcept;
  exclusive_file_lock& operator=(exclusive_file_lock&& other) noexcept;
  exclusive_file_lock(const exclusive_file_lock&) = delete;
  exclusive_file_lock& operator=(const exclusive_file_lock&) = delete;
  ~exclusive_file_lock();

  bool held() const { return fd_ >= 0; }
  // errno of the failure when the lock is not held: ETIMEDOUT when another
  // process held it for the whole wait.
  int error() const { return error_; }
  // For a wait that timed out: who held the lock when it was given up
  // ("pid 1234 (zolk-adm)"), or "another process" where that cannot be told.
  const std::string& holder() const { return holder_; }
  // One line for the caller's error: what failed, on which lock file, and
  // for a time-out how long and who holds it.
  std::string describe_failure(const std::string& lock_path) const;

  // Waits at most `wait` until lock_path is locked exclusively by this
  // process. The file is created with mode 0600, whatever the umask, where
  // missing (one found wider is narrowed to it where this process owns it)
  // and never removed: removing it would let a waiter lock a file nobody
  // else sees.
  static exclusive_file_lock acquire(const std::string& lock_path,
                                     std::chrono::milliseconds wait = kDefaultLockWait);

 private:
  int fd_ = -1;
  int error_ = 0;
  std::chrono::milliseconds waited_{0};
  std::string holder_;
};

// A file that goes with a store: "<store><suffix>" in the store's folder;
// for a name too long to take the suffix, its start, a tag of the whole name
// and the suffix, so that every store of any name has one of its own.
std::string path_beside(const std::string& store_path, const std::string& suffix);

// The lock file of a store: path_beside(store, ".lock").
std::string lock_path_beside(const std::string& store_path);

// Who holds a lock on the open file fd now: "pid N (name)" of the process
// the kernel's lock table names, or where it has ended (a child it handed
// the descriptor to holds the lock on) or the table cannot tell, of a
// process whose descriptor holds it; "another process" when none is found.
std::string lock_holder_of(int fd);

}  // namespace velto_support
