// The exclusive lock of a store, held across one read-modify-write so that a
// second process changing the store waits instead of losing a change.
#pragma once

#include <string>

#include "internal.h"

namespace zolk {

// What a lock that cannot be taken for want of its folder (or on a
// read-only one) means: an error, or nothing to guard, since no change can
// be saved there either.
enum class lock_without_folder { fails, runs_unlocked };

// Holds the lock on "<store>.lock" beside the store until destroyed. A
// thread that holds a store's lock takes it again without waiting (the lock
// is released when the outermost holder ends), so a command can hold it
// across its whole read-check-write and still save through functions that
// lock the store themselves; another thread or process waits.
class ZOLK_INTERNAL store_lock_t {
 public:
  // Raises when the lock cannot be taken: "Can't read from file <store>"
  // when its folder is missing, "Can't write file <store>.lock: <system
  // text>" otherwise.
  explicit store_lock_t(std::string const& store_path,
                        lock_without_folder without_folder = lock_without_folder::fails);
  ~store_lock_t();
  store_lock_t(store_lock_t const&) = delete;
  store_lock_t& operator=(store_lock_t const&) = delete;

 private:
  std::string lock_path_;
  bool counted_{false};
};

}  // namespace zolk
