// A test's child of fork() starts once the parent's other threads sleep, so
// that no lock they take while running is held in the child for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <velto_test/quiet_fork.h>
#include <velto_test/sanitizer_fork_locks.h>

namespace {

using namespace std::chrono_literals;

// A thread that runs (never sleeping) for `busy` or until released, says so,
// then sleeps on a condition until released.
class BusyThenAsleep {
 public:
  explicit BusyThenAsleep(std::chrono::milliseconds busy)
      : thread_([this, busy] {
          const auto until = std::chrono::steady_clock::now() + busy;
          while (std::chrono::steady_clock::now() < until && !stop_running_) {
          }
          done_running = true;
          std::unique_lock lock(mutex_);
          released_.wait(lock, [this] { return release_; });
        }) {}
  ~BusyThenAsleep() {
    stop_running_ = true;
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_one();
    thread_.join();
  }
  std::atomic<bool> done_running{false};

 private:
  std::atomic<bool> stop_running_{false};
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

// The child's exit status: 1 when it was made while the thread still ran.
int child_saw_the_thread_done(BusyThenAsleep &thread, std::chrono::milliseconds bound) {
  const pid_t child = velto_test::fork_when_other_threads_sleep(bound);
  if (child == 0) _exit(thread.done_running ? 0 : 1);
  int status = -1;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QuietFork, WaitsForARunningThreadToSleep) {
  BusyThenAsleep thread(300ms);
  EXPECT_EQ(child_saw_the_thread_done(thread, 30s), 0);
}

TEST(QuietFork, AThreadThatNeverSleepsHoldsTheForkNoLongerThanTheBound) {
  BusyThenAsleep thread(3600s);
  EXPECT_EQ(child_saw_the_thread_done(thread, 200ms), 1);
}

// Allocations of many sizes, as a thread starting up or a child's code makes.
void allocate_many_sizes() {
  std::vector<std::vector<char>> blocks;
  for (std::size_t size = 16; size <= (1 << 16); size = size * 9 / 8 + 16) blocks.emplace_back(size);
}

// Two threads that keep starting short-lived threads which allocate, as a
// ZeroMQ context does: whatever they do at the fork, the child allocates
// and starts a thread of its own. A child caught on a lock held for good
// is ended by its alarm.
TEST(QuietFork, AChildAllocatesWhateverOtherThreadsDidAtTheFork) {
#ifdef __SANITIZE_ADDRESS__
  ASSERT_TRUE(velto_test::sanitizer_locks_held_across_fork());
#endif
  std::atomic<bool> stop{false};
  std::vector<std::thread> starters;
  for (int s = 0; s < 2; ++s)
    starters.emplace_back([&stop] {
      while (!stop) std::thread(allocate_many_sizes).join();
    });
  int hung = 0;
  for (int i = 0; i < 20; ++i) {
    const pid_t child = velto_test::fork_when_other_threads_sleep(0ms);
    if (child == 0) {
      alarm(60);
      allocate_many_sizes();
      std::thread(allocate_many_sizes).join();
      _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    hung += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  stop = true;
  for (auto &starter : starters) starter.join();
  EXPECT_EQ(hung, 0) << "children that never ended";
}

}  // namespace
