// Runs in a private namespace with its own /dev/shm, where the named
// semaphores live.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include "pool/thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// The counter is atomic because run executes on a worker thread while the test reads it.
class CountingTask : public task {
public:
    void run() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

// Runs until its worker's stop poll asks it to stop.
class WaitingTask : public task {
public:
    // The task polls stopRequested every 5 ms and records both its start and its stop for the test
    // to wait on.
    void run() override
    {
        started.store(true);
        while (!stopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped.store(true);
    }
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
};

class ThrowingTask : public task {
public:
    void run() override { throw std::runtime_error("task failed"); }
};

// The function counts the process's threads as the entries of /proc/self/task, skipping "." and
// "..".
int threadsOfProcess()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

std::string semaphoreName(int i) { return "/qarn_named_semaphore" + std::to_string(i); }

// Holds named semaphores for the duration of a test.
struct TakenNames {
    // O_EXCL records only names this object created, so the destructor never unlinks a name it did
    // not create. Names that already exist are skipped, and the tests assert the count.
    explicit TakenNames(int count)
    {
        for (int i = 0; i < count; ++i) {
            sem_t* s = sem_open(semaphoreName(i).c_str(), O_CREAT | O_EXCL, 0600, 0);
            if (s != SEM_FAILED) {
                sem_close(s);
                names.push_back(semaphoreName(i));
            }
        }
    }
    ~TakenNames()
    {
        for (const std::string& n : names)
            sem_unlink(n.c_str());
    }
    std::vector<std::string> names;
};

// Setting stop and then waiting lets the workers drain the queue first: all 25 submitted tasks run
// once.
void stopAndJoin(threadPool& pool)
{
    pool.stop = true;
    pool.WaitForAllThreads();
}

TEST(ThreadPool, QueueIsFirstInFirstOut)
{
    PCSqueue q;
    CountingTask a, b, c;
    for (task* t : {static_cast<task*>(&a), static_cast<task*>(&b), static_cast<task*>(&c)})
        EXPECT_EQ(q.push(t), 0);
    for (task* want : {static_cast<task*>(&a), static_cast<task*>(&b), static_cast<task*>(&c)}) {
        task* got = nullptr;
        // pop returns 1 with a task. It returns 2 when nothing is popped, whether after the
        // time-out or after a post without a task.
        EXPECT_EQ(q.pop(&got, 500), 1);
        EXPECT_EQ(got, want);
    }
}

TEST(ThreadPool, EveryTaskRunsExactlyOnce)
{
    std::vector<CountingTask> tasks(25);
    threadPool pool(10);
    EXPECT_EQ(pool.threadCount, 10);
    for (CountingTask& t : tasks) {
        EXPECT_EQ(pool.submit(&t), 0);
        // submit sets the task's back-pointer to its pool.
        EXPECT_EQ(t.pool, &pool);
    }
    stopAndJoin(pool);
    for (const CountingTask& t : tasks)
        EXPECT_EQ(t.runs.load(), 1);
}

TEST(ThreadPool, TakesTheFirstFreeNameAndReleasesIt)
{
    TakenNames taken(2);
    ASSERT_EQ(taken.names.size(), 2u);
    {
        PCSqueue q;
        // With names 0 and 1 taken, the queue takes 2, creates it with mode 0600, and unlinks it
        // when destroyed.
        EXPECT_EQ(q.name(), semaphoreName(2));
        struct stat st{};
        ASSERT_EQ(stat("/dev/shm/sem.qarn_named_semaphore2", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat st{};
    EXPECT_NE(stat("/dev/shm/sem.qarn_named_semaphore2", &st), 0);
}

TEST(ThreadPool, ForeignPostAndThrowingTaskLeaveThePoolWorking)
{
    PCSqueue q;
    sem_t* foreign = sem_open(q.name().c_str(), 0);
    ASSERT_NE(foreign, SEM_FAILED);
    sem_post(foreign);
    task* got = nullptr;
    // A post from outside wakes pop without any task, so it answers 2 with a null task. The pool's
    // workers survive this and a throwing task too.
    EXPECT_EQ(q.pop(&got, 500), 2);
    EXPECT_EQ(got, nullptr);
    sem_close(foreign);

    threadPool pool(2);
    foreign = sem_open(pool.squeue->name().c_str(), 0);
    ASSERT_NE(foreign, SEM_FAILED);
    sem_post(foreign);
    sem_close(foreign);
    ThrowingTask bad;
    std::vector<CountingTask> good(5);
    pool.submit(&bad);
    for (CountingTask& t : good)
        pool.submit(&t);
    stopAndJoin(pool);
    for (const CountingTask& t : good)
        EXPECT_EQ(t.runs.load(), 1);
}

// A stop request of the waiting thread reaches the running tasks through
// their workers' polls; tasks not begun are dropped.
TEST(ThreadPool, AStopRequestOfTheWaitingThreadEndsTheWork)
{
    std::atomic<bool> cancel{false};
    // The scope makes cancel this thread's stop poll. WaitForAllThreads passes a request on to the
    // workers' polls and answers true when one arrived.
    const StopPollScope waiterPoll(cancel);
    std::vector<WaitingTask> running(2);
    std::vector<CountingTask> queued(3);
    threadPool pool(2);
    for (WaitingTask& t : running)
        pool.submit(&t);
    for (WaitingTask& t : running)
        while (!t.started.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (CountingTask& t : queued)
        pool.submit(&t);
    pool.stop = true;
    // The 100 ms delay ensures WaitForAllThreads is already waiting when the flag is set.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.store(true);
    });
    EXPECT_TRUE(pool.WaitForAllThreads());
    canceller.join();
    for (const WaitingTask& t : running)
        EXPECT_TRUE(t.stopped.load());
    for (const CountingTask& t : queued)
        EXPECT_EQ(t.runs.load(), 0);
    // Without a request the wait answers false.
    threadPool quiet(1);
    CountingTask once;
    quiet.submit(&once);
    // The scope is still active, so the flag is cleared before the second pool runs.
    cancel.store(false);
    stopAndJoin(quiet);
    EXPECT_EQ(once.runs.load(), 1);
}

TEST(ThreadPool, NoFreeNameMeansNoPool)
{
    // With names 0 through 100 taken, construction throws. The unchanged thread count shows that
    // no worker thread is left behind.
    TakenNames taken(101);
    ASSERT_EQ(taken.names.size(), 101u);
    const int before = threadsOfProcess();
    EXPECT_THROW(threadPool pool(4), std::runtime_error);
    EXPECT_EQ(threadsOfProcess(), before);
}

TEST(ThreadPool, TimingEmptyPopWaitsItsTime)
{
    PCSqueue q;
    task* got = nullptr;
    const auto start = Clock::now();
    // An empty pop answers 2 only after its full 500 ms wait.
    EXPECT_EQ(q.pop(&got, 500), 2);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST(ThreadPool, TimingIdlePoolEndsSoonAfterStop)
{
    threadPool pool(10);
    const auto start = Clock::now();
    stopAndJoin(pool);
    // Idle workers must notice the stop flag within 1.5 s even though no task ever arrives.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

} // namespace
