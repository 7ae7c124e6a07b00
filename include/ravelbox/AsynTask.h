// A queued task as the host receives it from a wipe or delete request: Dowork appends it to its
// worker's queue (1 when queued, 0 when it cannot run) and the worker thread later runs Execute. The
// host owns the task and deletes it once its result code has arrived.
#pragma once

#include "ravelbox/CCallBack.h"
#include "ravelbox/ITask.h"
#include "ravelbox/RavelboxFactory.h"  // RAVELBOX_API

class CTaskWorker;

class RAVELBOX_API CAsynTask : public ITask {
public:
    // callback and worker may be null; manager is the object whose work operation Execute calls
    // (a task class casts it back to its manager's type).
    CAsynTask(CCallBack* callback, void* manager, CTaskWorker* worker)
        : callback(callback), manager(manager), worker(worker) {}

    // Queues the task: 1 when it is in the worker's queue, 0 when it cannot run (no worker, no queue,
    // no thread, or the worker is stopping), so the host never waits for a task that will not run.
    int Dowork() override;
    void StopWork() override;  // a queued or running task cannot be cancelled
    ~CAsynTask() override {}
    // Runs on the worker thread; a task class calls its manager's work operation with callback.
    virtual int Execute();

    CCallBack* callback;
    void* manager;
    CTaskWorker* worker;
};
