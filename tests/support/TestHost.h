// A host for tests: IBaseDevice answers set by the test (counting the backup-path calls), and a
// callback that records every code it receives, answers the host's question (code 30) as the test set
// it, and lets a test wait for a code. Both tolerate calls from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ravelbox/CCallBack.h"
#include "ravelbox/IBaseDevice.h"

namespace testsupport {

class TestHost : public IBaseDevice {
public:
    std::string GetDeviceTextA() override { return textA; }
    std::string GetDeviceTextB() override { return textB; }
    std::wstring GetBackupPath() override {
        ++backupPathCalls;
        return backupPath;
    }
    std::string GetDeviceTextC() override { return textC; }
    std::string GetProductVersion() override { return productVersion; }
    int GetIosMajorVersion() override { return iosMajor; }
    bool IsBackupEncrypted() override { return encrypted; }
    std::string GetDeviceTextD() override { return std::string(); }
    void* GetAppContext() override { return appContext; }
    int GetBackupKind() override { return backupKind; }
    std::wstring GetLocalCachePath() override { return localCachePath; }
    std::wstring GetDataPath(int) override { return dataPath; }

    std::wstring backupPath;
    std::string productVersion = "10.3.1";
    int iosMajor = 10;
    bool encrypted = false;
    std::string textA, textB, textC;
    std::wstring dataPath;
    void* appContext = nullptr;
    int backupKind = 0;
    std::wstring localCachePath;
    std::atomic<int> backupPathCalls{0};
};

struct CallbackEvent {
    int code;
    int64_t current;
    int64_t total;
    int extra;
};

class RecordingCallback : public CCallBack {
public:
    int OnStateChange(int code, int64_t current, int64_t total, int extra) override {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back({code, current, total, extra});
        arrived.notify_all();
        return code == 30 ? answer30.load() : 0;
    }
    // Waits until one of the codes has arrived (true) or the time is up (false).
    bool WaitForCode(std::vector<int> wanted, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, timeout, [&] {
            for (const CallbackEvent& e : events)
                for (int code : wanted)
                    if (e.code == code) return true;
            return false;
        });
    }
    // Waits until count codes have arrived; false when the time is up first.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, timeout, [&] { return events.size() >= count; });
    }

    std::atomic<int> answer30{0};  // what the callback answers to code 30
    std::vector<CallbackEvent> Events() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::vector<int> Codes() {
        std::vector<int> codes;
        for (const CallbackEvent& e : Events()) codes.push_back(e.code);
        return codes;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<CallbackEvent> events;
};

}  // namespace testsupport
