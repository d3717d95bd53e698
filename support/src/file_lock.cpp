#include "velto/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "file_names.h"

namespace velto_support {

exclusive_file_lock::exclusive_file_lock(exclusive_file_lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

exclusive_file_lock& exclusive_file_lock::operator=(exclusive_file_lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
  }
  return *this;
}

exclusive_file_lock::~exclusive_file_lock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
}

exclusive_file_lock exclusive_file_lock::acquire(const std::string& lock_path) {
  exclusive_file_lock lock;
  // O_NOFOLLOW: a link planted at the lock's name must not make the holder
  // create or open a file elsewhere.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    lock.error_ = errno;
    return lock;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    lock.error_ = errno;
    close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

std::string lock_path_beside(const std::string& store_path) {
  static constexpr char kSuffix[] = ".lock";
  const std::string base = detail::base_of(store_path);
  if (base.size() + sizeof kSuffix - 1 <= NAME_MAX) return store_path + kSuffix;
  // "<start of the name>-<tag of the whole name>.lock", NAME_MAX bytes long:
  // the tag keeps apart stores whose names share that start.
  const std::string tag = "-" + detail::name_tag(base) + kSuffix;
  // The store's folder as written, then the lock's name in place of the store's.
  return store_path.substr(0, store_path.size() - base.size()) + base.substr(0, NAME_MAX - tag.size()) + tag;
}

}  // namespace velto_support
