// Shared by the SMS suites: a generated backup folder, a device over it and an SMS manager.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Common/GeneralFunction.h"
#include "backupgen/SmsDb.h"
#include "device/TestHost.h"
#include "messages/SmsManager.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestSupport.h"

namespace smstest {

// Apple seconds of 2020-01-01, well before any test's now.
constexpr int64_t kBaseDate = 599529600;

inline backupgen::SmsMessageRow Message(int64_t rowId, int64_t chat, int64_t date, std::string text,
                                        bool fromMe = false) {
    backupgen::SmsMessageRow m;
    m.rowId = rowId;
    m.chats = {chat};
    m.date = date;
    m.text = std::move(text);
    m.isFromMe = fromMe;
    return m;
}

inline backupgen::SmsChatRow Chat(int64_t rowId, std::string identifier, std::string service = "SMS") {
    backupgen::SmsChatRow c;
    c.rowId = rowId;
    c.chatIdentifier = std::move(identifier);
    c.serviceName = std::move(service);
    return c;
}

class SmsBackupTest : public ::testing::Test {
protected:
    SmsBackupTest() : exe(dir.path()) {}
    ~SmsBackupTest() override { Reset(); }

    // Releases the manager and the device, for a table of cases that opens one per case.
    void Reset() {
        if (manager) manager->Release();
        if (device) device->Release(&host);
        manager = nullptr;
        device = nullptr;
    }

    std::string Root(const std::string& name = "backup") const { return dir.File(name); }

    void Write(const backupgen::SmsBackupPlan& plan, const std::string& name = "backup") {
        std::error_code ec;
        std::filesystem::remove_all(Root(name), ec);  // a case never sees the files of the one before
        std::string error;
        ASSERT_TRUE(backupgen::WriteSmsBackup(Root(name), plan, &error)) << error;
    }

    // A device over the backup "backup" with the given product version, and its SMS manager.
    CSmsManager* Open(const std::string& productVersion, ConfigureTool* registry = nullptr) {
        host.backupPath = Utf8ToWide(Root());
        host.productVersion = productVersion;
        host.iosMajor = IosMajor(productVersion);
        device = CRavelboxFactory::GetInstance(&host, false);
        ISmsManager* made = nullptr;
        device->GetSmsManager(&made, registry);
        manager = static_cast<CSmsManager*>(made);
        return manager;
    }

    CSmsManager* Load(const std::string& productVersion) {
        Open(productVersion);
        manager->LoadSms(nullptr);
        return manager;
    }

    CSmsThread* Find(const std::string& identifier) {
        for (CSmsThread* t : manager->threads)
            if (t->identifier == identifier) return t;
        return nullptr;
    }

    static int IosMajor(const std::string& version) { return std::atoi(version.c_str()); }

    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe;
    testsupport::TestHost host;
    IDevice* device = nullptr;
    CSmsManager* manager = nullptr;
};

}  // namespace smstest
