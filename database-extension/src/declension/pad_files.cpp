#include "pad_files.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <velto/atomic_file.h>

#include "declension.h"
#include "pool/stop_check.h"

namespace {

// How long a wait for the lock goes before it asks the thread's stop poll.
constexpr std::chrono::milliseconds kLockSlice{50};

// Holds an exclusive lock on a directory while it lives; no lock when the
// directory cannot be opened. The wait for it answers the thread's stop poll
// (throws WorkStopped): a blocking wait would not.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
        : fd_(open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            return;
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (stopRequested()) {
                close(fd_);
                throw WorkStopped();
            }
            std::this_thread::sleep_for(kLockSlice);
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
