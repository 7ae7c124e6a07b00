// Shared by the SMS wipe and delete suites: a generated backup, a registry over it whose work folder
// holds the flat copy of sms.db, and an SMS manager reading that copy, as a host sets them up.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "messages/SmsTestFixture.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "support/WorkCopy.h"

namespace smstest {

class SmsWorkTest : public SmsBackupTest {
protected:
    ~SmsWorkTest() override { Reset(); }  // the manager's tasks use the registry: release it first

    std::string Work() const { return dir.File("work"); }
    std::string Keep() const { return dir.File("keep"); }
    std::string WorkDb() const { return Work() + "/" + kSmsDbFileId; }

    // The registry over backup "backup" of this version, with sms.db copied flat into the work folder.
    void PrepareWork(const std::string& productVersion) {
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Keep());
        const int major = IosMajor(productVersion);
        index.manifestPath = Root() + (major >= 10 ? "/Manifest.db" : "/Manifest.mbdb");
        registry.keepFolder = Keep();
        registry.workFolder = Work();
        registry.backupFolder = Root();
        registry.iosMajor = static_cast<uint32_t>(major);
        registry.index = &index;
        registry.parentFileId = kSmsDbFileId;
        ASSERT_EQ(registry.CopyFileToDevicesDirectory(Work(), kSmsDbFileId), Work() + "\\" + kSmsDbFileId);
    }

    // A device over the work folder and its SMS manager with the registry, loaded.
    CSmsManager* OpenWork(const std::string& productVersion) {
        host.backupPath = Utf8ToWide(Work());
        host.productVersion = productVersion;
        host.iosMajor = IosMajor(productVersion);
        device = CRavelboxFactory::GetInstance(&host, false);
        ISmsManager* made = nullptr;
        device->GetSmsManager(&made, &registry);
        manager = static_cast<CSmsManager*>(made);
        if (manager) manager->LoadSms(nullptr);
        return manager;
    }

    static std::vector<int> WaitForCodes(testsupport::RecordingCallback& callback, size_t count) {
        for (int i = 0; i < 500 && callback.Codes().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return callback.Codes();
    }

    static std::string Query(const std::string& path, const std::string& sql) {
        return testsupport::WorkQuery(path, sql);
    }

    // The registry's entry for a file id as "ExecuteType|Domain|FullName|Parent|Note"; empty when none.
    std::string Entry(const std::string& fileId) const { return testsupport::RegistryEntry(registry, fileId); }

    MbdbIndex index;
    ConfigureTool registry;
};

}  // namespace smstest
