/*
 * Reads and sets a file's modification time as a shared mark. marked_within compares it with the
 * real-time clock, and the other functions set it through the path without following a link.
 */
#include "time_marks.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlev {

bool marked_within(const struct stat &st, std::chrono::seconds interval) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  using std::chrono::nanoseconds, std::chrono::seconds;
  const nanoseconds age = (seconds(now.tv_sec) + nanoseconds(now.tv_nsec)) -
                          (seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec));
  // The one-second margin lets a time just ahead of this clock still count. An mtime 5 s ahead
  // gives an age of -5 s, so the result is false.
  return age > -seconds(1) && age < interval;
}

bool mark_now(const std::string &file) {
  return utimensat(AT_FDCWD, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

bool mark_never(const std::string &file) {
  const timespec epoch[2]{};
  return utimensat(AT_FDCWD, file.c_str(), epoch, AT_SYMLINK_NOFOLLOW) == 0;
}

bool make_or_mark_now(const std::string &file) {
  // Not waited on should a FIFO be there; a link is not followed.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st {};
  // Times are set only on a regular file. Anything else that opened is closed unchanged.
  const bool marked = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && futimens(fd, nullptr) == 0;
  close(fd);
  return marked;
}

}  // namespace vlev
