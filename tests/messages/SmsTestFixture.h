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
#include "support/ManagerFixture.h"
#include "support/TestSupport.h"

namespace smstest {

// Apple seconds of 2020-01-01, well before any test's now.
constexpr int64_t kBaseDate = 599529600;

// Builds one row for a plan, placed in a single chat. Fields not set here, such as handleId or
// deleted, keep the row type's defaults; a test that needs them sets them on the returned row.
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

// A test normally calls Write, then Load, then Find, since Load reads what Write has put into the
// backup folder.
class SmsBackupTest
    : public testsupport::ManagerBackupTest<CSmsManager, ISmsManager, &IDevice::GetSmsManager> {
protected:
    void Write(const backupgen::SmsBackupPlan& plan, const std::string& name = "backup") {
        WriteWith(backupgen::WriteSmsBackup, plan, name);
    }

    // The returned pointer is the fixture's own manager, so a test must not delete it. LoadSms
    // runs without a callback.
    CSmsManager* Load(const std::string& productVersion) {
        Open(productVersion);
        manager->LoadSms(nullptr);
        return manager;
    }

    // Returns the first thread with this identifier, or null when there is none, so check it
    // before use. The thread still belongs to the manager's list.
    CSmsThread* Find(const std::string& identifier) {
        for (CSmsThread* t : manager->threads)
            if (t->identifier == identifier) return t;
        return nullptr;
    }
};

}  // namespace smstest
