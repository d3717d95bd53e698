// Fixed pool of worker threads taking tasks from a first-in first-out queue
// counted by a named semaphore. The pool never owns its tasks: the submitter
// keeps them alive until the workers are joined.
#pragma once

#include <atomic>
#include <deque>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <vector>

#include "pool/stop_check.h"

class threadPool;

class task {
public:
    virtual void run() = 0;
    virtual ~task() = default;
    threadPool* pool = nullptr;
};

class PCSqueue {
public:
    // Takes the first free name "/qarn_named_semaphore<N>", N = 0..100;
    // throws std::runtime_error when every name is taken.
    PCSqueue();
    ~PCSqueue();
    PCSqueue(const PCSqueue&) = delete;
    PCSqueue& operator=(const PCSqueue&) = delete;

    int push(task* t);
    // Posts the semaphore without a task: a waiting pop() returns at once
    // and finds nothing.
    void wake();
    bool empty();
    // 1 a task was taken into *out, 2 the wait timed out (or found nothing),
    // 0 the clock or the semaphore failed.
    int pop(task** out, unsigned long milliseconds);
    const std::string& name() const { return semName; }

private:
    pthread_mutex_t mutex;
    sem_t* sem = SEM_FAILED;
    std::string semName;
    std::deque<task*>* queue;
};

class threadPool {
public:
    // Starts `threads` workers; throws when the queue cannot be created.
    explicit threadPool(int threads);
    ~threadPool();
    threadPool(const threadPool&) = delete;
    threadPool& operator=(const threadPool&) = delete;

    int submit(task* t);
    // Joins every started worker; set `stop` first: a worker ends once the
    // queue is empty, an idle one at once. The wait goes in short slices:
    // once the calling thread's stop poll asks to stop, `abort` is set, which
    // the workers' own polls answer (a transfer under way ends) and which
    // drops the tasks not yet begun. Answers whether it was set.
    bool WaitForAllThreads();
    static void* staticThreadRun(void* pool);

    int threadCount = 0;
    PCSqueue* squeue;
    std::atomic<bool> stop{false};
    std::atomic<bool> abort{false};
    std::vector<pthread_t> threads;

private:
    void work();
    // Rouses every worker that waits for a task.
    void wakeWorkers();

    WorkEnd workersEnd;
};
