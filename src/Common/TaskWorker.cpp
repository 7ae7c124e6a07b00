// The worker loop, its queue and the queueing of asynchronous tasks (see TaskWorker.h).
#include "Common/TaskWorker.h"

#include <exception>
#include <new>

#include "Common/Log.h"

namespace {
constexpr DWORD kIdlePollMs = 10;
}

int CAsynTask::Dowork() {
    if (!worker || !worker->queue) return 0;
    CTaskQueue* queue = worker->queue;
    int queued = 0;
    // The state is read under the lock that Stop takes to change it, so a task is either refused or
    // in the queue before the stop is seen.
    EnterCriticalSection(queue->lock);
    try {
        if (worker->Accepting()) {
            queue->Push(this);
            queued = 1;
        }
    } catch (...) {
        queued = 0;  // no memory for the queue entry
    }
    LeaveCriticalSection(queue->lock);
    return queued;
}

void CAsynTask::StopWork() {}

int CAsynTask::Execute() { return 0; }

CTaskQueue::CTaskQueue() : lock(new CRITICAL_SECTION) { InitializeCriticalSection(lock); }

CTaskQueue::~CTaskQueue() {
    DeleteCriticalSection(lock);
    delete lock;
}

void CTaskQueue::Push(CAsynTask* task) { tasks.push_back(task); }

CTaskWorker::CTaskWorker()
    : runGate(nullptr), threadHandle(nullptr), threadId(0), queue(nullptr), stopRequested(false) {
    queue = new (std::nothrow) CTaskQueue;
    runGate = CreateEventW(nullptr, TRUE, TRUE, L"OperaterThread");
    threadHandle = CreateThread(nullptr, 0, &CTaskWorker::ThreadProc, this, 0, &threadId);
    if (!threadHandle) {
        WriteLog(kLogError, "CTaskWorker::CTaskWorker", __FILE__, __LINE__, "worker thread not started");
    }
}

CTaskWorker::~CTaskWorker() {
    if (runGate) CloseHandle(runGate);
    if (threadHandle) CloseHandle(threadHandle);
    delete queue;
}

bool CTaskWorker::Accepting() const { return queue && threadHandle && !stopRequested.load(); }

DWORD CTaskWorker::ThreadProc(void* record) {
    CTaskWorker* worker = static_cast<CTaskWorker*>(record);
    if (!worker) return 0;
    while (!worker->stopRequested.load()) {
        if (worker->runGate) WaitForSingleObject(worker->runGate, INFINITE);
        CAsynTask* task = nullptr;
        if (CTaskQueue* queue = worker->queue) {
            EnterCriticalSection(queue->lock);
            if (!queue->tasks.empty()) {
                task = queue->tasks.front();
                queue->tasks.pop_front();
            }
            LeaveCriticalSection(queue->lock);
        }
        if (!task) {
            Sleep(kIdlePollMs);
            continue;
        }
        try {
            task->Execute();
        } catch (const std::exception& e) {
            WriteLog(kLogError, "CTaskWorker::ThreadProc", __FILE__, __LINE__, "task failed: %s", e.what());
        } catch (...) {
            WriteLog(kLogError, "CTaskWorker::ThreadProc", __FILE__, __LINE__, "task failed");
        }
    }
    // Stopped from inside a task: nobody waits for this thread, so it frees its own record.
    if (worker->releaseOnExit_) delete worker;
    return 0;
}

void CTaskWorker::Stop(CTaskWorker* worker) {
    if (!worker) return;
    if (CTaskQueue* queue = worker->queue) {
        EnterCriticalSection(queue->lock);
        worker->stopRequested.store(true);
        LeaveCriticalSection(queue->lock);
    }
    worker->stopRequested.store(true);
    if (worker->threadHandle && GetCurrentThreadId() == worker->threadId) {
        worker->releaseOnExit_ = true;
        return;
    }
    if (worker->threadHandle) WaitForSingleObject(worker->threadHandle, INFINITE);
    delete worker;
}
