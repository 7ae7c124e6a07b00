// The worker thread that runs wipe and delete tasks off the host's threads: CAsynTask::Dowork appends
// a task to its worker's queue, the worker runs one task at a time in first-in, first-out order.
// Ownership: the owner (device or manager) makes a worker with new and ends it with
// CTaskWorker::Stop, which also frees it; the host owns every task, the queue only points at them.
#pragma once

#include <atomic>
#include <deque>

#include "Win32Sync.h"
#include "ravelbox/AsynTask.h"

class CTaskQueue {
public:
    CTaskQueue();
    ~CTaskQueue();
    CTaskQueue(const CTaskQueue&) = delete;
    CTaskQueue& operator=(const CTaskQueue&) = delete;

    void Push(CAsynTask* task);  // the caller holds lock

    std::deque<CAsynTask*> tasks;  // oldest first; not owned
    CRITICAL_SECTION* lock;
};

class CTaskWorker {
public:
    // Creates the queue, the run gate and the thread, which starts at once.
    CTaskWorker();
    CTaskWorker(const CTaskWorker&) = delete;
    CTaskWorker& operator=(const CTaskWorker&) = delete;

    static DWORD ThreadProc(void* record);
    // Ends the worker and frees it: a running task finishes first, waiting tasks are not run. Called
    // on the worker's own thread (from inside a task) it does not wait for itself: the worker is freed
    // once that task returns. A null worker is ignored.
    static void Stop(CTaskWorker* worker);

    // True while a queued task would still be run.
    bool Accepting() const;

    HANDLE runGate;        // manual-reset event "OperaterThread", signalled and never reset
    HANDLE threadHandle;   // null when the thread could not be started
    DWORD threadId;
    CTaskQueue* queue;     // null when it could not be made
    std::atomic<bool> stopRequested;

private:
    ~CTaskWorker();        // through Stop only: the thread must be ended first
    bool releaseOnExit_ = false;  // set by a Stop on the worker's own thread
};
