// Shared set-up of the file-index suites: a backup folder and a pretend executable folder (where
// "AttachDBName.config" and the log land) inside one temporary folder, and the index under test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Win32Compat.h"
#include "backupgen/BackupGen.h"
#include "backupgen/ICloud.h"
#include "device/MbdbParser.h"
#include "support/TestSupport.h"

namespace indextest {

class IndexTest : public ::testing::Test {
protected:
    IndexTest() : exe_((std::filesystem::create_directories(dir_.File("exe")), dir_.File("exe"))) {
        std::filesystem::create_directories(backup);
    }

    int Load() { return index.ReadMBDB(Utf8ToWideText(backup)); }
    std::string File(const std::string& name) const { return backup + "/" + name; }
    std::string ConfigBytes() const { return testsupport::ReadText(dir_.File("exe/AttachDBName.config")); }
    bool ConfigWritten() const { return std::filesystem::exists(dir_.File("exe/AttachDBName.config")); }
    std::string LogText() const { return log_.Text(); }
    // A lookup's answer in native form ("/" separators), for comparing with paths built here.
    static std::string Native(const std::wstring& path) { return NativePathW(path); }

    std::vector<std::string> Paths(const std::vector<MbdbRecord*>& list) const {
        std::vector<std::string> out;
        for (const MbdbRecord* r : list) out.push_back(r->relativePath);
        return out;
    }

    testsupport::TempDir dir_;
    testsupport::ScopedExeFolder exe_;
    testsupport::LogCapture log_;

public:
    std::string backup = dir_.File("backup");
    CMbdbParser index;
};

inline backupgen::BackupFile Item(const std::string& domain, const std::string& path, const std::string& content = "x",
                                  int flags = backupgen::kFlagFile) {
    backupgen::BackupFile f;
    f.domain = domain;
    f.relativePath = path;
    f.content = content;
    f.flags = flags;
    return f;
}

inline backupgen::ICloudFile Download(const std::string& domain, const std::string& path, const std::string& content,
                                     const std::string& savePath = "", int64_t fileSize = -1) {
    return backupgen::MakeDownload(domain, path, content, savePath, fileSize);
}

}  // namespace indextest
