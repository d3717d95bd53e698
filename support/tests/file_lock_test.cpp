// The store lock: a second holder waits for the first, so concurrent
// read-modify-writes keep every change; the lock file is made private and a
// link at its name is not followed.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto/file_lock.h>
#include <velto_test/files.h>
#include <velto_test/temp_dir.h>

namespace {

using velto_support::exclusive_file_lock;
using velto_support::lock_path_beside;
using velto_test::read_file;
using velto_test::TempDir;
using velto_test::write_file;

TEST(FileLock, ConcurrentReadModifyWritesKeepEveryChange) {
  TempDir dir;
  const std::string counter = dir.path() + "/counter";
  write_file(counter, "0");
  constexpr int kProcesses = 8, kRounds = 100;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int r = 0; r < kRounds; ++r) {
        auto lock = exclusive_file_lock::acquire(lock_path_beside(counter));
        if (!lock.held()) _exit(1);
        const int value = std::stoi(read_file(counter));
        usleep(50);  // widens the window a missing lock would lose changes in
        write_file(counter, std::to_string(value + 1));
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_file(counter), std::to_string(kProcesses * kRounds));
}

TEST(FileLock, SecondHolderWaitsUntilTheFirstReleases) {
  TempDir dir;
  const std::string path = dir.path() + "/store.lock";
  auto first = exclusive_file_lock::acquire(path);
  ASSERT_TRUE(first.held());
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  first = exclusive_file_lock();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// A holder that never lets go: the waiter gives up at its deadline and
// names the holder; a holder that lets go within the wait is waited for.
TEST(FileLock, WaitIsBoundedAndNamesTheHolder) {
  TempDir dir;
  const std::string path = dir.path() + "/store.lock";
  int ready[2], let_go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(let_go), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(let_go[1]);
    auto lock = exclusive_file_lock::acquire(path);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    // Held until told (or until this process ends): however busy the
    // machine, the holder cannot let go before the first waiter gave up.
    char told;
    if (lock.held()) (void)!read(let_go[0], &told, 1);
    _exit(0);
  }
  close(let_go[0]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  auto given_up = exclusive_file_lock::acquire(path, std::chrono::milliseconds(150));
  EXPECT_FALSE(given_up.held());
  EXPECT_EQ(given_up.error(), ETIMEDOUT);
  std::string name = read_file("/proc/self/comm");
  name.pop_back();  // the line feed
  EXPECT_EQ(given_up.holder(), "pid " + std::to_string(holder) + " (" + name + ")");
  EXPECT_NE(given_up.describe_failure(path).find(path + ": still locked by pid " + std::to_string(holder)),
            std::string::npos)
      << given_up.describe_failure(path);

  // Told to let go while this one waits: the wait ends with the lock.
  ASSERT_EQ(write(let_go[1], "x", 1), 1);
  auto waited = exclusive_file_lock::acquire(path, std::chrono::seconds(120));
  EXPECT_TRUE(waited.held());
  close(let_go[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

// The process that took a lock may end while a child it handed the
// descriptor to holds it on: the holder named is the child, not the pid
// the lock table keeps (of a process that is gone).
TEST(FileLock, TheHolderNamedIsTheProcessThatHoldsTheLockNow) {
  TempDir dir;
  const std::string path = dir.path() + "/store.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t locker = fork();
  if (locker == 0) {
    auto lock = exclusive_file_lock::acquire(path);
    if (!lock.held()) _exit(1);
    if (fork() == 0) {  // holds the lock on after the locker ended
      const pid_t self = getpid();
      if (write(ready[1], &self, sizeof self) != sizeof self) _exit(1);
      pause();
    }
    _exit(0);
  }
  int status = 0;
  waitpid(locker, &status, 0);
  pid_t child = 0;
  ASSERT_EQ(read(ready[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  auto given_up = exclusive_file_lock::acquire(path, std::chrono::milliseconds(50));
  EXPECT_EQ(given_up.error(), ETIMEDOUT);
  std::string name = read_file("/proc/self/comm");
  name.pop_back();
  EXPECT_EQ(given_up.holder(), "pid " + std::to_string(child) + " (" + name + ")");
  kill(child, SIGKILL);
  EXPECT_TRUE(exclusive_file_lock::acquire(path, std::chrono::seconds(20)).held());
  close(ready[0]);
  close(ready[1]);
}

// Whoever may open a lock file may hold up every change of its store: the
// file is its owner's alone whatever the umask, and one found wider is
// narrowed.
TEST(FileLock, LockFileIsPrivateAndStaysAfterRelease) {
  struct Case {
    const char* what;
    mode_t umask;
    int before;  // the mode of a lock file already there; -1: none
    mode_t expected;
  } cases[] = {
      {"new, umask 022", 022, -1, 0600},
      {"new, umask 000", 0, -1, 0600},
      {"new, umask 277", 0277, -1, 0600},
      {"wide before", 022, 0666, 0600},
      {"narrower before", 022, 0400, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path() + "/store.lock";
    if (c.before >= 0) {
      write_file(path, "");
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    const mode_t old_mask = umask(c.umask);
    {
      auto lock = exclusive_file_lock::acquire(path);
      EXPECT_TRUE(lock.held() || (geteuid() != 0 && c.before == 0400)) << lock.error();
    }
    umask(old_mask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

TEST(FileLock, LinkAtTheLockNameIsNotFollowedAndFailuresAreReported) {
  TempDir dir;
  const std::string elsewhere = dir.path() + "/elsewhere";
  const std::string path = dir.path() + "/store.lock";
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  auto linked = exclusive_file_lock::acquire(path);
  EXPECT_FALSE(linked.held());
  EXPECT_EQ(linked.error(), ELOOP);
  EXPECT_NE(access(elsewhere.c_str(), F_OK), 0);

  auto missing = exclusive_file_lock::acquire(dir.path() + "/no/such/folder/store.lock");
  EXPECT_FALSE(missing.held());
  EXPECT_EQ(missing.error(), ENOENT);
}

TEST(FileLock, LockPathIsBesideTheStore) {
  EXPECT_EQ(lock_path_beside("/etc/torvik/ZOLK/devices.cfg"), "/etc/torvik/ZOLK/devices.cfg.lock");
}

}  // namespace
