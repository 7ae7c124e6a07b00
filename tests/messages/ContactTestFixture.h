// Shared by the contacts suites: a generated backup folder, a device over it and a contacts manager.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "backupgen/AddressBook.h"
#include "device/TestHost.h"
#include "messages/ContactManager.h"
#include "messages/SmsManager.h"
#include "ravelbox/Ravelbox.h"
#include "support/ManagerFixture.h"
#include "support/TestSupport.h"

namespace contacttest {

inline backupgen::AbMultiValue Value(int property, std::string label, std::string text) {
    backupgen::AbMultiValue v;
    v.property = property;
    v.label = std::move(label);
    v.value = std::move(text);
    return v;
}

inline backupgen::AbPerson Person(int64_t rowId, std::string first, std::vector<backupgen::AbMultiValue> values = {}) {
    backupgen::AbPerson p;
    p.rowId = rowId;
    p.first = std::move(first);
    p.values = std::move(values);
    return p;
}

// Every file below a folder with its bytes, to show that a read left the folder as it was.
inline std::map<std::string, std::string> FolderBytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files[it->path().string()] = testsupport::ReadText(it->path().string());
    return files;
}

// The live contacts of a loaded manager; restored ones are counted apart.
inline int LiveCount(const CContactManager* manager) {
    int live = 0;
    for (const CContact* c : manager->contacts) live += c->deleted ? 0 : 1;
    return live;
}

inline const std::string kBookId = kAddressBookFileId;
inline const std::string kImagesId = kAddressBookImagesFileId;

class ContactBackupTest
    : public testsupport::ManagerBackupTest<CContactManager, IContactManager, &IDevice::GetContactManager> {
protected:
    void Write(const backupgen::ContactsBackupPlan& plan, const std::string& name = "backup") {
        WriteWith(backupgen::WriteContactsBackup, plan, name);
    }

    // The path of a file id in the backup "backup" in the layout of the given major.
    std::string Stored(const std::string& id, int major) const {
        return major <= 9 ? Root() + "/" + id : Root() + "/" + id.substr(0, 2) + "/" + id;
    }

    CContactManager* Load(const std::string& productVersion, ConfigureTool* registry = nullptr) {
        Open(productVersion, registry);
        loadResult = manager->LoadContact();
        return manager;
    }

    CContact* Find(const std::string& first) {
        for (CContact* c : manager->contacts)
            if (c->first == first) return c;
        return nullptr;
    }

    int loadResult = 0;
};

}  // namespace contacttest
