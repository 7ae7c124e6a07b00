// Shared set-up of the registry suites: a generated backup of either index layout in a temporary
// folder, an index over it, and a snapshot of the folder to show that reading changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backupgen/BackupGen.h"
#include "backupgen/Mbdb.h"
#include "device/MbdbParserTestFixture.h"
#include "ravelbox/MbdbIndex.h"
#include "support/TestSupport.h"

namespace registrytest {

// Manifest.db: iOS 10, files in "xx/" sub-folders; Manifest.mbdb: iOS 9, files flat.
enum class Layout { kManifestDb, kManifestMbdb };

inline const char* LayoutName(Layout layout) { return layout == Layout::kManifestDb ? "Manifest.db" : "Manifest.mbdb"; }

using indextest::Item;

// Every file below folder, by path relative to it, with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[std::filesystem::relative(item.path(), folder).string()] = testsupport::ReadText(item.path().string());
    return files;
}

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() {
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(keep);
        std::filesystem::create_directories(dir.File("exe"));
    }

    // Writes the backup in the layout's form and points index at its manifest.
    void WriteBackup(Layout layout, const std::vector<backupgen::BackupFile>& files) {
        backupgen::BackupPlan plan;
        plan.files = files;
        if (layout == Layout::kManifestDb) {
            ASSERT_TRUE(backupgen::WriteBackup(backup, plan));
        } else {
            plan.device.productVersion = "9.3.5";
            ASSERT_TRUE(backupgen::WriteMbdbBackup(backup, plan));
        }
        index.manifestPath = backup + "/" + LayoutName(layout);
    }

    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe{dir.File("exe")};
    std::string backup = dir.File("backup");
    std::string work = dir.File("work");
    std::string keep = dir.File("keep");
    MbdbIndex index;
};

}  // namespace registrytest
