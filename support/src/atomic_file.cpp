#include "velto/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "file_names.h"

namespace velto_support {
namespace {

using detail::base_of;
using detail::directory_of;

std::string real_directory(const std::string& dir) {
  char buffer[PATH_MAX];
  return realpath(dir.c_str(), buffer) ? std::string(buffer) : dir;
}

// As many links as the kernel follows in one lookup (past that: ELOOP).
constexpr int kMaxLinkHops = 40;

// The file to replace: the path itself, or the end of the chain of symlinks
// that starts there, in the real directory of that end (which may not exist
// yet). A chain longer than the kernel follows is left to stat to refuse.
std::string resolve_target(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer)) return buffer;
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return hops == 0 ? path : real_directory(directory_of(current)) + "/" + base_of(current);
    const ssize_t n = readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return path;
    std::string pointed(buffer, static_cast<size_t>(n));
    current = pointed.front() == '/' ? pointed : directory_of(current) + "/" + pointed;
  }
  return path;
}

// Temporary files are named "." + kTemporaryPrefix + a tag of the target's
// name + "-" + random letters: short whatever the target's length, hidden,
// and recognisable as this writer's for this target.
constexpr char kTemporaryPrefix[] = "velto-tmp-";
constexpr size_t kTagLength = 8;  // detail::name_tag's hex digits
constexpr size_t kRandomLetters = 8;
// A temporary file untouched this long belongs to a writer that died; so
// does one dated that far ahead (the clock was set back since).
constexpr time_t kStaleAfterSeconds = 60;

// "." + prefix + tag + "-": what every temporary file of the target starts with.
std::string temporary_stem(const std::string& target) {
  return "." + std::string(kTemporaryPrefix) + detail::name_tag(base_of(target)) + "-";
}

std::string random_letters() {
  unsigned char bytes[kRandomLetters];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy yet: the clock and the process still make clashes rare,
    // and O_EXCL turns the rest into another attempt.
    static unsigned counter = 0;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now.tv_nsec) ^
                   (++counter * 2654435761u);
    for (auto& byte : bytes) {
      byte = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::string letters;
  for (const unsigned char byte : bytes) letters += static_cast<char>('a' + byte % 26);
  return letters;
}

// A writer holds an exclusive flock on its temporary file from creating it
// until it is renamed (or removed), and a killed writer's lock goes with it:
// a temporary file nobody holds locked and nobody has written for a while
// was left by a writer that died.
bool held_by_a_live_writer(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK || errno == EINTR;
}

// A new file beside the target, readable and writable by its owner alone
// (nobody else may open it before it gets its mode), opened for writing; -1
// with errno set when none can be made.
int open_temporary(const std::string& target, std::string& name) {
  const std::string stem = directory_of(target) + "/" + temporary_stem(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = stem + random_letters();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Held until the file is renamed or removed (see remove_stale_temporary_files).
      // A file system without flock leaves the age alone to tell.
      (void)flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Only a folder that refuses new files to this process lets the target be
// rewritten in place; a full disk or any other failure must leave it whole.
bool folder_refuses_new_files(int error) { return error == EACCES || error == EPERM; }

// The caller's permission bits for a new file; mode_replacing's for one
// replaced.
mode_t mode_of(mode_t mode, const struct stat* old) { return old ? mode_replacing(mode, old->st_mode) : mode & 0777; }

enum class taken { over, owners_refused, failed };

// The owners, where allowed, of the file replaced (or of the one the new
// file is made as if it replaced); then the mode (after them: a change of
// owner may clear bits). A group this process may not give the file leaves
// it the writer's group, whose members never read the old file: it gets no
// group bit. With owners_or_nothing such a file is not taken over at all.
taken take_over(int fd, const struct stat* old, mode_t mode, bool owners_or_nothing) {
  mode_t bits = mode & 0777;
  if (old) {
    if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
      // A process without the right keeps what it may: told by the status below.
    }
    struct stat now {};
    if (fstat(fd, &now) != 0) return taken::failed;
    const bool group_given = now.st_gid == old->st_gid;
    if (owners_or_nothing && (!group_given || now.st_uid != old->st_uid)) return taken::owners_refused;
    bits = mode_replacing(mode, old->st_mode);
    if (!group_given) bits &= ~static_cast<mode_t>(S_IRWXG);
  }
  return fchmod(fd, bits) == 0 ? taken::over : taken::failed;
}

void sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the new content is in place and readable either way.
  (void)fsync(fd);
  close(fd);
}

atomic_write_result failure(atomic_write_result::status_t status, int error) {
  return {status, error};
}

atomic_write_result write_in_place(const std::string& target, std::string_view text, mode_t mode,
                                   const struct stat* old) {
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(atomic_write_result::cannot_open, errno);
  // Where this process owns the file; another's keeps its mode.
  (void)fchmod(fd, mode_of(mode, old));
  bool ok = write_all(fd, text) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  return ok ? atomic_write_result{} : failure(atomic_write_result::cannot_write, error);
}

// Writes all of text at the descriptor's offset (at < 0) or at `at`.
bool write_all_from(int fd, std::string_view text, off_t at) {
  while (!text.empty()) {
    const ssize_t n = at < 0 ? write(fd, text.data(), text.size()) : pwrite(fd, text.data(), text.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
    if (at >= 0) at += n;
  }
  return true;
}

}  // namespace

mode_t mode_replacing(mode_t mode, mode_t old) {
  constexpr mode_t kReadBits = 0444;
  // The owner's write bit and the execute bits: the caller's, as far as the
  // file replaced had them.
  constexpr mode_t kNarrowedBits = 0311;
  return (old & kReadBits) | (mode & old & kNarrowedBits);
}

bool write_all(int fd, std::string_view text) { return write_all_from(fd, text, -1); }

bool write_all_at(int fd, std::string_view text, off_t at) { return write_all_from(fd, text, at); }

bool is_temporary_file_name(std::string_view name) {
  const std::string_view prefix = kTemporaryPrefix;
  if (name.size() != 1 + prefix.size() + kTagLength + 1 + kRandomLetters || name[0] != '.' ||
      name.substr(1, prefix.size()) != prefix)
    return false;
  name.remove_prefix(1 + prefix.size());
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (const char c : name.substr(0, kTagLength))
    if (!hex(c)) return false;
  if (name[kTagLength] != '-') return false;
  for (const char c : name.substr(kTagLength + 1))
    if (c < 'a' || c > 'z') return false;
  return true;
}

namespace {

// Removes the temporary files that earlier writers of any file of the folder
// left (a killed writer's, or one whose file is never written again): those
// nobody holds locked, and, unless any_age, untouched for a while; what
// cannot be examined or removed stays.
void remove_temporary_files_left(const std::string& dir, bool any_age) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) return;
  const time_t now = time(nullptr);
  const auto stale = [&](time_t written) {
    return any_age || written < now - kStaleAfterSeconds || written > now + kStaleAfterSeconds;
  };
  while (const dirent* entry = readdir(listing)) {
    if (!is_temporary_file_name(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        !stale(st.st_mtime))
      continue;
    const int fd = openat(dirfd(listing), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // Still the file examined, and nobody writing it: its lock is this
    // process's until it is gone, so no writer can start on it meanwhile.
    if (!held_by_a_live_writer(fd) && fstat(fd, &held) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev)
      unlinkat(dirfd(listing), entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

}  // namespace

void remove_stale_temporary_files(const std::string& dir) { remove_temporary_files_left(dir, false); }

void remove_unheld_temporary_files(const std::string& dir) { remove_temporary_files_left(dir, true); }

std::string file_written_at(const std::string& path) { return resolve_target(path); }

atomic_write_result write_file_atomically(const std::string& path, std::string_view text, mode_t mode,
                                          const atomic_write_options& options) {
  const std::string target = resolve_target(path);
  struct stat old {};
  const bool replaces = stat(target.c_str(), &old) == 0;
  // A link loop, a folder that cannot be searched and the like: nothing to
  // replace or create.
  if (!replaces && errno != ENOENT) return failure(atomic_write_result::cannot_open, errno);
  if (replaces && options.create_only) return failure(atomic_write_result::exists, EEXIST);
  if (replaces && !S_ISREG(old.st_mode))
    return failure(atomic_write_result::cannot_open, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
  if (replaces) {
    // Replaced, not opened: refuse what opening it for writing would refuse.
    const int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) return failure(atomic_write_result::cannot_open, errno);
    close(probe);
  }

  remove_stale_temporary_files(directory_of(target));
  std::string temporary;
  const int fd = open_temporary(target, temporary);
  if (fd < 0) {
    const int error = errno;
    if (options.in_place_fallback && !options.create_only && folder_refuses_new_files(error))
      return write_in_place(target, text, mode, replaces ? &old : nullptr);
    return failure(atomic_write_result::cannot_open, error);
  }
  const taken owners = take_over(fd, replaces ? &old : options.as_if_replacing, mode, options.owners_or_nothing);
  if (owners == taken::owners_refused) {
    unlink(temporary.c_str());
    close(fd);
    return failure(atomic_write_result::cannot_open, EPERM);
  }
  const bool ok = owners == taken::over && write_all(fd, text) && fsync(fd) == 0;
  const int error = errno;
  // The descriptor, and with it the lock on the temporary file, stays until
  // the file is in place or removed. The text is synced by then: closing
  // loses nothing more.
  atomic_write_result result;
  if (!ok) {
    result = failure(atomic_write_result::cannot_write, error);
  } else if (options.create_only) {
    if (link(temporary.c_str(), target.c_str()) != 0)
      result = failure(errno == EEXIST ? atomic_write_result::exists : atomic_write_result::cannot_write, errno);
  } else if (rename(temporary.c_str(), target.c_str()) != 0) {
    result = failure(atomic_write_result::cannot_write, errno);
  }
  if (!result.ok() || options.create_only) unlink(temporary.c_str());
  close(fd);
  if (result.ok()) sync_directory(directory_of(target));
  return result;
}

}  // namespace velto_support
