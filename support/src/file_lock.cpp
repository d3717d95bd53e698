#include "velto/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "file_names.h"

namespace velto_support {

exclusive_file_lock::exclusive_file_lock(exclusive_file_lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      waited_(other.waited_),
      holder_(std::move(other.holder_)) {}

exclusive_file_lock& exclusive_file_lock::operator=(exclusive_file_lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    waited_ = other.waited_;
    holder_ = std::move(other.holder_);
  }
  return *this;
}

exclusive_file_lock::~exclusive_file_lock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
}

namespace {

// Who may open a lock file may hold it, and so hold up every change of its
// store: the file is its owner's alone, mode 0600 whatever the umask, and
// one found wider (made by hand, say) is narrowed where this process owns
// it. O_NOFOLLOW: a link planted at the lock's name must not make the
// holder create or open a file elsewhere.
int open_lock_file(const std::string& lock_path) {
  constexpr mode_t kLockMode = 0600;
  for (;;) {
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockMode);
    if (fd >= 0) {
      (void)fchmod(fd, kLockMode);
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile by hand: made again
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~kLockMode) != 0)
      (void)fchmod(fd, st.st_mode & kLockMode);
    return fd;
  }
}

}  // namespace

exclusive_file_lock exclusive_file_lock::acquire(const std::string& lock_path,
                                                 std::chrono::milliseconds wait) {
  using clock = std::chrono::steady_clock;
  exclusive_file_lock lock;
  const int fd = open_lock_file(lock_path);
  if (fd < 0) {
    lock.error_ = errno;
    return lock;
  }
  // flock has no time-out of its own: tries without blocking, at growing
  // intervals short beside any holder's work, until the deadline.
  const auto start = clock::now();
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      lock.error_ = errno;
      close(fd);
      return lock;
    }
    const auto now = clock::now();
    if (now - start >= wait) {
      lock.error_ = ETIMEDOUT;
      lock.waited_ = wait;
      lock.holder_ = lock_holder_of(fd);
      close(fd);
      return lock;
    }
    std::this_thread::sleep_for(std::min<clock::duration>(pause, start + wait - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  lock.fd_ = fd;
  return lock;
}

std::string exclusive_file_lock::describe_failure(const std::string& lock_path) const {
  if (error_ != ETIMEDOUT) return lock_path + ": " + std::strerror(error_);
  std::ostringstream text;
  text << lock_path << ": still locked by " << holder_ << " after " << waited_.count() / 1000.0 << " s";
  return text.str();
}

namespace {

// "pid N (name)" of a process that is there; empty otherwise.
std::string process_text(const std::string& pid) {
  std::string name;
  if (!std::getline(std::ifstream("/proc/" + pid + "/comm"), name)) return "";
  return "pid " + pid + (name.empty() ? "" : " (" + name + ")");
}

// The pid that the kernel's lock table gives for a lock on the file: the
// process that took it, which may have ended while a child it handed the
// descriptor to holds it on ("0" or "-1" where the table cannot tell).
std::string locker_in_table(const std::string& file_id) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, id;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if ((fields >> mode >> access >> pid >> id) && id == file_id) return pid;
  }
  return "";
}

// A process with a descriptor that holds a lock on the file: a descriptor
// of the file (its dev and inode) whose fdinfo lists the lock ("lock:\t1:
// FLOCK ... <file id> ..."). Read where the table's locker is gone or
// unknown.
std::string holder_by_descriptors(const struct stat& file, const std::string& file_id) {
  DIR* processes = opendir("/proc");
  if (!processes) return "";
  std::string found;
  const std::string own = std::to_string(getpid());
  while (found.empty()) {
    const dirent* process = readdir(processes);
    if (!process) break;
    const std::string pid = process->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == own) continue;
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (!descriptors) continue;
    while (const dirent* descriptor = readdir(descriptors)) {
      struct stat st {};
      if (descriptor->d_name[0] == '.' || fstatat(dirfd(descriptors), descriptor->d_name, &st, 0) != 0 ||
          st.st_dev != file.st_dev || st.st_ino != file.st_ino)
        continue;
      std::ifstream info("/proc/" + pid + "/fdinfo/" + descriptor->d_name);
      std::string line;
      while (std::getline(info, line))
        if (line.rfind("lock:", 0) == 0 && line.find(" " + file_id + " ") != std::string::npos) break;
      if (info) {
        found = process_text(pid);
        break;
      }
    }
    closedir(descriptors);
  }
  closedir(processes);
  return found;
}

}  // namespace

std::string lock_holder_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "another process";
  char file_id[64];
  std::snprintf(file_id, sizeof file_id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  const std::string pid = locker_in_table(file_id);
  std::string holder = pid.empty() || pid[0] == '-' || pid == "0" ? "" : process_text(pid);
  if (holder.empty()) holder = holder_by_descriptors(st, file_id);
  return holder.empty() ? "another process" : holder;
}

std::string path_beside(const std::string& store_path, const std::string& suffix) {
  const std::string base = detail::base_of(store_path);
  if (base.size() + suffix.size() <= NAME_MAX) return store_path + suffix;
  // "<start of the name>-<tag of the whole name><suffix>", NAME_MAX bytes
  // long: the tag keeps apart stores whose names share that start.
  const std::string tag = "-" + detail::name_tag(base) + suffix;
  // The store's folder as written, then the file's name in place of the store's.
  return store_path.substr(0, store_path.size() - base.size()) + base.substr(0, NAME_MAX - tag.size()) + tag;
}

std::string lock_path_beside(const std::string& store_path) { return path_beside(store_path, ".lock"); }

}  // namespace velto_support
