/*
 * Runs tasks on a fixed set of pthreads. Submitted tasks go to the front of a mutex-guarded deque
 * and are taken from the back, so the oldest runs first, while a named POSIX semaphore counts
 * posts so that idle workers sleep in timed waits. Each worker loops on pop and runs what it takes
 * under a poll of the pool's abort flag; after a timeout it ends once stop is set and the queue is
 * empty. WaitForAllThreads adds extra semaphore posts to WorkEnd's counting to rouse sleeping
 * workers, then joins them.
 */
#include "pool/thread_pool.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>

namespace {

constexpr int kSemaphoreNames = 101;
constexpr unsigned long kWorkerWaitMs = 500;
const char* const kSemaphorePrefix = "/qarn_named_semaphore";

} // namespace

PCSqueue::PCSqueue() : queue(new std::deque<task*>())
{
    pthread_mutex_init(&mutex, nullptr);
    // O_EXCL makes sem_open fail on a name already in use, so the loop tries suffixes 0 to 100 in
    // turn and keeps the first one it creates.
    for (int i = 0; i < kSemaphoreNames; ++i) {
        semName = kSemaphorePrefix + std::to_string(i);
        sem = sem_open(semName.c_str(), O_CREAT | O_EXCL, 0600, 0);
        if (sem != SEM_FAILED)
            return;
    }
    // Every name failed, so the mutex and deque made above are released here: a destructor does
    // not run for a constructor that throws.
    semName.clear();
    pthread_mutex_destroy(&mutex);
    delete queue;
    throw std::runtime_error("no free semaphore name for the worker queue");
}

PCSqueue::~PCSqueue()
{
    delete queue;
    pthread_mutex_destroy(&mutex);
    sem_close(sem);
    sem_unlink(semName.c_str());
}

int PCSqueue::push(task* t)
{
    pthread_mutex_lock(&mutex);
    queue->push_front(t);
    pthread_mutex_unlock(&mutex);
    return sem_post(sem);
}

void PCSqueue::wake()
{
    sem_post(sem);
}

bool PCSqueue::empty()
{
    pthread_mutex_lock(&mutex);
    const bool none = queue->empty();
    pthread_mutex_unlock(&mutex);
    return none;
}

int PCSqueue::pop(task** out, unsigned long milliseconds)
{
    timespec deadline{};
    if (clock_gettime(CLOCK_REALTIME, &deadline) != 0)
        return 0;
    // sem_timedwait takes an absolute realtime deadline. For example, 500 ms added to tv_nsec
    // 700000000 gives 1200000000, which is carried into one more second and 200000000.
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(sem, &deadline) == 0)
            break;
        // A signal that ends the wait retries against the same deadline, so the total wait is not
        // stretched.
        if (errno == EINTR)
            continue;
        return errno == ETIMEDOUT ? 2 : 0;
    }
    pthread_mutex_lock(&mutex);
    if (queue->empty()) {
        // Someone else posted the semaphore: nothing to take.
        pthread_mutex_unlock(&mutex);
        return 2;
    }
    *out = queue->back();
    queue->pop_back();
    pthread_mutex_unlock(&mutex);
    return 1;
}

threadPool::threadPool(int threads) : squeue(new PCSqueue())
{
    // Workers must never run the host process's signal handlers.
    sigset_t all, previous;
    // New threads inherit their creator's signal mask, so blocking everything around
    // pthread_create gives every worker a full mask; the creator's own mask is restored afterward.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (int i = 0; i < threads; ++i) {
        pthread_t id;
        // The worker is counted before it starts, so its finished() cannot bring the count to zero
        // early; a failed create takes the count back.
        workersEnd.started();
        if (pthread_create(&id, nullptr, staticThreadRun, this) == 0) {
            this->threads.push_back(id);
            ++threadCount;
        } else {
            workersEnd.finished();
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

threadPool::~threadPool()
{
    delete squeue;
}

int threadPool::submit(task* t)
{
    t->pool = this;
    return squeue->push(t);
}

void threadPool::wakeWorkers()
{
    // One post per worker: each post lets at most one waiting pop return, and that pop finds
    // nothing if no task is queued.
    for (int i = 0; i < threadCount; ++i)
        squeue->wake();
}

bool threadPool::WaitForAllThreads()
{
    // Workers that wait for a task learn of `stop` (and later of `abort`)
    // now, not at the end of their wait.
    wakeWorkers();
    const bool stopped = workersEnd.wait(abort, [this] { wakeWorkers(); });
    for (pthread_t id : threads)
        pthread_join(id, nullptr);
    threads.clear();
    return stopped;
}

namespace {

void runGuarded(task* t)
{
    // A failing task is its own business; the worker goes on.
    try {
        t->run();
    } catch (...) {
    }
}

} // namespace

void threadPool::work()
{
    const StopPollScope poll(abort);
    while (!abort.load()) {
        task* t = nullptr;
        const int rc = squeue->pop(&t, kWorkerWaitMs);
        if (rc == 0)
            return;
        if (rc == 1) {
            // A task taken after abort was set is dropped without running.
            if (!abort.load())
                runGuarded(t);
            continue;
        }
        // Nothing taken: once no more tasks come, an empty queue is the end.
        if (stop.load() && squeue->empty())
            return;
    }
}

void* threadPool::staticThreadRun(void* arg)
{
    auto* pool = static_cast<threadPool*>(arg);
    pool->work();
    pool->workersEnd.finished();
    return nullptr;
}
