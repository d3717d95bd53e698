// The lock under which the extension's files in one directory are changed
// and read (the ini file, the user pad): every change reads the file,
// decides and writes it whole while it holds the lock exclusively, so two
// backends changing it at once lose nothing of each other's; a reader holds
// it shared, so it never reads a file that a change rewrites in place (where
// the directory takes no temporary file). A lock on the directory itself
// needs no file of its own, so it serves directories the server may read but
// not add to.
#pragma once

#include <chrono>
#include <string>

class DirectoryLock {
public:
    // Longest wait for another holder: holders only read and write a small
    // file, so a wait this long means one is stuck.
    static constexpr std::chrono::milliseconds kLongestWait{30000};

    enum class Use {
        Change, // exclusive
        Read,   // shared with other readers
    };

    // Waits for the lock of `dir` ("" for the file system's root, as the
    // pads' directory then is) in short slices, answering the thread's stop
    // poll between them (throws WorkStopped).
    explicit DirectoryLock(const std::string& dir, std::chrono::milliseconds wait = kLongestWait,
                           Use use = Use::Change);
    ~DirectoryLock();
    DirectoryLock(DirectoryLock&& other) noexcept;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    DirectoryLock& operator=(DirectoryLock&&) = delete;

    // Whether the lock is held: false when the directory cannot be opened or
    // another holder kept it for the whole wait.
    bool held() const { return held_; }
    // Whether another holder kept it for the whole wait.
    bool timedOut() const { return timedOut_; }

private:
    int fd_ = -1;
    bool held_ = false;
    bool timedOut_ = false;
};

// The directory of a file's path, as a lock takes it ("." for a bare name).
std::string directoryOf(const std::string& path);

// The directory in which the file is replaced, whose lock its changes and
// reads take: that of the file its links lead to (a change replaces the
// link's target, not the link), or the path's own while it leads to no file.
std::string directoryHolding(const std::string& path);
