#include "velto/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

std::string lock_path_beside(const std::string& store_path) { return store_path + ".lock"; }

}  // namespace velto_support
