// Shared by the call-history suites: a generated backup folder, a device over a folder and its
// call-history manager, and a compact text of what a load gave.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/CallHistory.h"
#include "device/TestHost.h"
#include "messages/CallLogManager.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestSupport.h"

namespace calltest {

// 2017-04-01T10:00:00Z in seconds since 2001.
constexpr int64_t kBaseDate = 512733600;

inline backupgen::CallRow Call(int64_t rowId, std::string address, double date, double duration, int originated,
                               bool deleted = false) {
    backupgen::CallRow row;
    row.rowId = rowId;
    row.address = std::move(address);
    row.date = date;
    row.duration = duration;
    row.originated = originated;
    row.deleted = deleted;
    return row;
}

class CallBackupTest : public ::testing::Test {
protected:
    CallBackupTest() : exe(dir.path()) {}
    ~CallBackupTest() override { Reset(); }

    void Reset() {
        if (manager) manager->Release();  // stops the worker it made, so its tasks are done
        if (device) device->Release(&host);
        manager = nullptr;
        device = nullptr;
        tasks.clear();
    }

    std::string Root(const std::string& name = "backup") const { return dir.File(name); }

    void Write(const backupgen::CallHistoryPlan& plan, const std::string& name = "backup") {
        std::error_code ec;
        std::filesystem::remove_all(Root(name), ec);
        std::string error;
        ASSERT_TRUE(backupgen::WriteCallHistoryBackup(Root(name), plan, &error)) << error;
    }

    // A device over the folder with the product version, and its call-history manager.
    CCalllogManager* Open(const std::string& productVersion, ConfigureTool* registry = nullptr,
                          const std::string& folder = std::string()) {
        host.backupPath = Utf8ToWide(folder.empty() ? Root() : folder);
        host.productVersion = productVersion;
        host.iosMajor = std::atoi(productVersion.c_str());
        device = CRavelboxFactory::GetInstance(&host, false);
        ICallLogManager* made = nullptr;
        device->GetCallLogManager(&made, registry);
        manager = static_cast<CCalllogManager*>(made);
        return manager;
    }

    // Each record as "address date duration originated recordId", with " restored" for a restored
    // one, in list order.
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (const CCallHistory* c : manager->records)
            out.push_back(c->address + " " + std::to_string(c->date) + " " + std::to_string(c->duration) + " " +
                          std::to_string(c->originated) + " " + std::to_string(c->recordId) +
                          (c->deleted ? " restored" : ""));
        return out;
    }

    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe;
    testsupport::TestHost host;
    IDevice* device = nullptr;
    CCalllogManager* manager = nullptr;
    std::vector<std::unique_ptr<CAsynTask>> tasks;
};

// Runs a wipe or delete task and waits for its code (0 when none came within a few seconds). The
// task is kept until the manager's worker has stopped.
inline int RunTask(CAsynTask* task, testsupport::RecordingCallback& callback,
                   std::vector<std::unique_ptr<CAsynTask>>& kept) {
    if (!task) return 0;
    kept.emplace_back(task);
    const size_t before = callback.Codes().size();
    if (task->Dowork() != 1) return 0;
    for (int i = 0; i < 1000 && callback.Codes().size() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<int> codes = callback.Codes();
    return codes.size() > before ? codes.back() : 0;
}

}  // namespace calltest
