// Events, threads and critical sections on the C++ standard library; see Win32Sync.h.
#include "Win32Sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <new>
#include <thread>

namespace {

struct HandleObject {
    virtual ~HandleObject() = default;
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms, Pred pred) {
    if (ms == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

struct EventObject : HandleObject {
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset = false;
    bool signalled = false;

    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (!WaitFor(cv, lock, ms, [this] { return signalled; })) return WAIT_TIMEOUT;
        if (!manualReset) signalled = false;
        return WAIT_OBJECT_0;
    }
};

// Shared with the running thread, so closing the handle early leaves nothing dangling.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool done = false;
    DWORD tid = 0;
};

struct ThreadObject : HandleObject {
    std::shared_ptr<ThreadState> state;
    std::thread thread;

    ~ThreadObject() override {
        if (thread.joinable()) thread.detach();
    }

    DWORD Wait(DWORD ms) override {
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) return WAIT_FAILED;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (!WaitFor(state->cv, lock, ms, [this] { return state->done; })) return WAIT_TIMEOUT;
        }
        if (thread.joinable()) thread.join();
        return WAIT_OBJECT_0;
    }
};

}  // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const wchar_t*) {
    EventObject* event = new (std::nothrow) EventObject;
    if (!event) return nullptr;
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    return static_cast<HandleObject*>(event);
}

static EventObject* AsEvent(HANDLE handle) {
    return handle ? dynamic_cast<EventObject*>(static_cast<HandleObject*>(handle)) : nullptr;
}

BOOL SetEvent(HANDLE handle) {
    EventObject* event = AsEvent(handle);
    if (!event) return FALSE;
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->signalled = true;
    }
    event->cv.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    EventObject* event = AsEvent(handle);
    if (!event) return FALSE;
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = false;
    return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD, DWORD* threadId) {
    if (!start) return nullptr;
    std::unique_ptr<ThreadObject> object(new (std::nothrow) ThreadObject);
    if (!object) return nullptr;
    try {
        object->state = std::make_shared<ThreadState>();
        std::shared_ptr<ThreadState> state = object->state;
        object->thread = std::thread([state, start, parameter] {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->tid = GetCurrentThreadId();
                state->started = true;
            }
            state->cv.notify_all();
            start(parameter);
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
            }
            state->cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(state->mutex);
        state->cv.wait(lock, [&state] { return state->started; });
        if (threadId) *threadId = state->tid;
    } catch (...) {
        return nullptr;  // no thread could be started (std::system_error) or no memory
    }
    return static_cast<HandleObject*>(object.release());
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (!handle) return WAIT_FAILED;
    return static_cast<HandleObject*>(handle)->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    if (!handle) return FALSE;
    delete static_cast<HandleObject*>(handle);
    return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex.unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION*) {}
