/*
 * Opens files by name only when they are regular. The open does not block, so a FIFO cannot stall
 * it; fstat rejects anything else, and blocking mode is restored before the descriptor is used.
 * openRegularFile wraps the descriptor in a FILE, and readRegularFile reads the file whole through
 * readDescriptor.
 */
#include "files/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opened without waiting (a pipe without its other end opens at once or
// fails), kept only when regular, then blocking as usual.
int openRegular(const std::string& path, int flags)
{
    // 0666 is the mode of a newly created file before the umask applies.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int current = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

std::FILE* openRegularFile(const std::string& path, const char* mode)
{
    int flags = 0;
    // Only the first character decides the flags; a "b" suffix is passed on to fdopen, where POSIX
    // gives it no effect.
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    const int fd = openRegular(path, flags);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, mode);
    // The descriptor is closed here when no FILE took it over.
    if (file == nullptr)
        close(fd);
    return file;
}

int openRegularFileForReading(const std::string& path)
{
    return openRegular(path, O_RDONLY);
}

int openRegularFileForChange(const std::string& path)
{
    return openRegular(path, O_RDWR);
}

bool readDescriptor(int fd, std::string& bytes)
{
    char block[8192];
    for (off_t at = 0;;) {
        // pread reads from an explicit offset and never moves the descriptor's own offset, so the
        // whole file is read wherever that offset stood. bytes is appended to, not cleared.
        const ssize_t n = pread(fd, block, sizeof block, at);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(block, static_cast<size_t>(n));
        at += n;
    }
}

std::optional<std::string> readRegularFile(const std::string& path)
{
    const int fd = openRegularFileForReading(path);
    if (fd < 0)
        return std::nullopt;
    // It starts engaged with an empty string, so an empty file reads as "" rather than nullopt.
    std::optional<std::string> content(std::in_place);
    // A read error reads as no file at all.
    if (!readDescriptor(fd, *content))
        content.reset();
    close(fd);
    return content;
}
