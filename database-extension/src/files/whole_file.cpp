#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace qarn_files {
namespace {

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file to replace: the path itself, or what a symlink there points to,
// in the real directory of that file (which may not exist yet).
std::string resolveTarget(const std::string& path)
{
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer))
        return buffer;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return path;
    std::string pointed(buffer, static_cast<size_t>(n));
    if (pointed.front() != '/')
        pointed = directoryOf(path) + "/" + pointed;
    const std::string dir = directoryOf(pointed);
    return (realpath(dir.c_str(), buffer) ? std::string(buffer) : dir) + "/" + baseOf(pointed);
}

// A new file beside the target, mode 0666 less the umask (the kernel applies
// it), opened for writing; -1 with errno set when none can be made.
int openTemporary(const std::string& target, std::string& name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long tag = (static_cast<unsigned long>(getpid()) << 20) ^
                                  static_cast<unsigned long>(now.tv_nsec) ^ (++counter * 2654435761u);
        name = target + ".tmp" + std::to_string(tag % 1000000007ul);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes, syncs and closes fd; errno of the first failure in `error`.
bool finish(int fd, std::string_view text, int& error)
{
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok;
}

atomic_write_result failure(atomic_write_result::status_t status, int error) { return {status, error}; }

atomic_write_result writeInPlace(const std::string& target, std::string_view text)
{
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return failure(atomic_write_result::cannot_open, errno);
    int error = 0;
    return finish(fd, text, error) ? atomic_write_result{} : failure(atomic_write_result::cannot_write, error);
}

void syncDirectory(const std::string& dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)fsync(fd); // best effort: the content is in place either way
    close(fd);
}

} // namespace

atomic_write_result write_file_atomically(const std::string& path, std::string_view text,
                                          const atomic_write_options& options)
{
    const std::string target = resolveTarget(path);
    struct stat old{};
    const bool replaces = stat(target.c_str(), &old) == 0;
    if (replaces) {
        // Replaced, not opened: refuse what opening it for writing would refuse.
        const int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return failure(atomic_write_result::cannot_open, errno);
        close(probe);
    }

    std::string temporary;
    const int fd = openTemporary(target, temporary);
    if (fd < 0) {
        const int error = errno;
        return options.in_place_fallback ? writeInPlace(target, text)
                                         : failure(atomic_write_result::cannot_open, error);
    }
    if (replaces) {
        // Owners as far as allowed; the mode always follows.
        if (fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    int error = 0;
    bool ok = !replaces || fchmod(fd, old.st_mode & 07777) == 0;
    if (!ok) {
        error = errno;
        close(fd);
    } else {
        ok = finish(fd, text, error);
    }
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return failure(atomic_write_result::cannot_write, error);
    }
    syncDirectory(directoryOf(target));
    return {};
}

} // namespace qarn_files
