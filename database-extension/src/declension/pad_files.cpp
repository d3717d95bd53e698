#include "pad_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <velto/atomic_file.h>

#include "declension.h"

namespace {

// Holds an exclusive lock on a directory while it lives; no lock when the
// directory cannot be opened.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
        : fd_(open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DirectoryLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

} // namespace

std::string userPadPath(const std::string& dir) { return dir + "/userreplacepad.txt"; }
std::string mainPadPath(const std::string& dir) { return dir + "/replacepad.txt"; }

std::string workingPad(const std::string& dir)
{
    return load_file(userPadPath(dir)) + "\n" + load_file(mainPadPath(dir)) + "\n";
}

bool addUserPadRule(const std::string& dir, const std::string& rule)
{
    const std::string path = userPadPath(dir);
    DirectoryLock lock(dir);
    const std::string pad = padWithRule(load_file(path), rule);
    velto_support::atomic_write_options options;
    // A pad the server may write in a directory it may not add to.
    options.in_place_fallback = true;
    return velto_support::write_file_atomically(path, pad, options).ok();
}
