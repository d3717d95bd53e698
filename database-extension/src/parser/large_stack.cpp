/*
 * Runs work on a new pthread with the requested stack size while the caller waits on the job's
 * end. The new thread starts with every signal blocked. It records its stack floor for the regex
 * hooks, polls the job's stop flag while working and stores any exception in the Job. The Job
 * lives on the caller's stack and is read only after pthread_join.
 */
#include "large_stack.h"

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <stdexcept>

#include "regex_hooks.hpp"
#include "pool/stop_check.h"

namespace {

// Shared by caller and thread; it stays valid because the caller joins before leaving.
struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
    std::atomic<bool> stop{false};
    WorkEnd end;
};

// Lowest usable address of the calling thread's stack, plus the margin.
const char* stackFloorOfThisThread()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return nullptr;
    void* low = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    // The floor sits kParseStackMargin (1 MiB) above the stack's low end, so that much stays free
    // below where matching stops.
    return static_cast<const char*>(low) + kParseStackMargin;
}

void* runJob(void* arg)
{
    Job& job = *static_cast<Job*>(arg);
    regex_hooks::stackFloor = stackFloorOfThisThread();
    {
        const StopPollScope poll(job.stop);
        try {
            (*job.work)();
        } catch (...) {
            job.failure = std::current_exception();
        }
    }
    // Signalled after the failure is stored, so the caller sees it once woken.
    job.end.finished();
    return nullptr;
}

} // namespace

void runWithLargeStack(const std::function<void()>& work, size_t stackBytes)
{
    Job job;
    job.work = &work;
    job.end.started();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    // The thread must never run the host process's signal handlers.
    sigset_t all, previous;
    sigfillset(&all);
    // The new thread inherits this full mask at creation, and the caller's own mask is restored
    // right after.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, runJob, &job);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start the parse thread");
    // True when the caller's stop poll asked to stop; the thread is joined in both cases before
    // anything is thrown.
    const bool stopped = job.end.wait(job.stop);
    pthread_join(thread, nullptr);
    // A stop request takes precedence over the work's own exception.
    if (stopped)
        throw WorkStopped();
    if (job.failure)
        std::rethrow_exception(job.failure);
}
