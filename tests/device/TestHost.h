// A host for tests: IBaseDevice answers set by the test (counting the backup-path calls), and a
// callback that records every code it receives. Both tolerate calls from several threads.
#pragma once

#include <atomic>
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
        return 0;
    }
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
    std::vector<CallbackEvent> events;
};

}  // namespace testsupport
