// Stand-in for the Windows synchronisation calls the worker thread makes (events, threads, critical
// sections), written on std::thread and std::mutex. Event names are accepted and ignored.
#pragma once

#include <cstddef>
#include <mutex>

#include "Win32Compat.h"

typedef void* HANDLE;
typedef DWORD (*LPTHREAD_START_ROUTINE)(void* parameter);

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Null when the thread cannot be started. threadId (may be null) receives GetCurrentThreadId of the
// new thread.
HANDLE CreateThread(void* security, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* threadId);
DWORD GetCurrentThreadId();

// An event: until it is signalled. A thread: until it has ended. Waiting for the calling thread's own
// handle fails at once instead of blocking for ever.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Closing the handle of a running thread leaves the thread running, as on Windows.
BOOL CloseHandle(HANDLE handle);

// Recursive, like the Windows critical section.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
