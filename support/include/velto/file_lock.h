// An exclusive lock held across a read-modify-write of a store, so that two
// processes changing it at once cannot lose each other's change. The lock
// lives on a file of its own beside the store (readers take no lock: stores
// are replaced whole).
#pragma once

#include <string>

namespace velto_support {

class exclusive_file_lock {
 public:
  exclusive_file_lock() = default;
  exclusive_file_lock(exclusive_file_lock&& other) noexcept;
  exclusive_file_lock& operator=(exclusive_file_lock&& other) noexcept;
  exclusive_file_lock(const exclusive_file_lock&) = delete;
  exclusive_file_lock& operator=(const exclusive_file_lock&) = delete;
  ~exclusive_file_lock();

  bool held() const { return fd_ >= 0; }
  // errno of the failure when the lock is not held.
  int error() const { return error_; }

  // Waits until lock_path is locked exclusively by this process. The file is
  // created with mode 0600 (less the umask) where missing and never removed:
  // removing it would let a waiter lock a file nobody else sees.
  static exclusive_file_lock acquire(const std::string& lock_path);

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The lock file of a store: "<store>.lock" in the store's folder; for a name
// too long to take the suffix, its start, a tag of the whole name and
// ".lock", so that every store of any name has a lock of its own.
std::string lock_path_beside(const std::string& store_path);

}  // namespace velto_support
