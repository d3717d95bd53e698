/*
 * Takes a flock on a directory's own descriptor without blocking, retrying every 20 ms until it
 * gets the lock, the wait runs out, or the thread is asked to stop. The lock lasts as long as the
 * object, and closing the descriptor releases it. directoryHolding resolves links before
 * directoryOf cuts off the last component.
 */
#include "files/directory_lock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "pool/stop_check.h"

namespace {

// How long a wait for the lock goes before it asks the thread's stop poll.
constexpr std::chrono::milliseconds kLockSlice{20};

} // namespace

DirectoryLock::DirectoryLock(const std::string& dir, std::chrono::milliseconds wait, Use use)
    : fd_(open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (fd_ < 0)
        return;
    const int operation = (use == Use::Change ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd_, operation) == 0) {
            held_ = true;
            return;
        }
        // Any other error ends the wait with held and timedOut both false.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (stopRequested()) {
            // A constructor that throws never runs its destructor, so the descriptor is closed
            // here.
            close(fd_);
            fd_ = -1;
            throw WorkStopped();
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            timedOut_ = true;
            return;
        }
        std::this_thread::sleep_for(kLockSlice);
    }
}

// The source is left with -1, so its destructor closes nothing and the moved lock stays held.
DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)), timedOut_(other.timedOut_)
{
}

DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0)
        close(fd_); // releases the lock
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // Examples: "a/b/c" gives "a/b" and "/c" gives "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string directoryHolding(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath fails for a path that leads to no file, and the path is then used as given.
    return directoryOf(realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path);
}
