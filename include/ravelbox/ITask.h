// A unit of work the library hands to the host: the host runs Dowork on a thread of its choice, may
// call StopWork from another thread, and owns the object (it deletes it through this interface).
#pragma once

class ITask {
public:
    virtual int Dowork() = 0;      // runs the task on the calling thread (or queues it)
    virtual void StopWork() = 0;   // asks a running Dowork to stop; returns at once
    virtual ~ITask() {}            // after the operations, so their order stays as designed
};
