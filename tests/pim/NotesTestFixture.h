// Shared by the notes suites: a backup of generated notes databases, a device and the notes manager over
// it, and the notes read back as short lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backupgen/Notes.h"
#include "pim/MemoManager.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "support/ManagerFixture.h"

namespace notestest {

using NotesFixture = testsupport::ManagerBackupTest<CMemoManager, IMemoManager, &IDevice::GetMemoManager>;

class NotesTest : public NotesFixture {
protected:
    ~NotesTest() override { Reset(); }  // the manager goes before the registry it holds

    // The files as a backup of that version keeps them, written anew.
    void WriteFiles(const std::string& productVersion, const std::vector<backupgen::BackupFile>& files,
                    const std::string& name = "backup") {
        Reset();
        std::error_code ec;
        std::filesystem::remove_all(Root(name), ec);
        ASSERT_TRUE(backupgen::WriteBackupForVersion(Root(name), productVersion, files));
    }
    // Stores as the files of a backup; a store with walSql leaves its commits in the indexed log.
    void WriteStores(const std::string& productVersion, const std::vector<backupgen::AppStore>& stores,
                     std::vector<backupgen::BackupFile> extra = {}, const std::string& name = "backup") {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        for (const backupgen::AppStore& store : stores)
            ASSERT_TRUE(backupgen::AppDatabaseFiles(backupgen::StoreDatabase(store), files, &error)) << error;
        files.insert(files.end(), extra.begin(), extra.end());
        WriteFiles(productVersion, files, name);
    }
    void WriteSample(const std::string& productVersion) {
        std::vector<backupgen::BackupFile> files;
        std::string error;
        ASSERT_TRUE(backupgen::SampleNoteFiles(productVersion, files, &error)) << error;
        WriteFiles(productVersion, files);
    }

    // The manager over "backup", loaded; its load's answer in loadResult.
    CMemoManager* Load(const std::string& productVersion, ConfigureTool* registry = nullptr) {
        Open(productVersion, registry);
        loadResult = manager ? manager->LoadMemo() : -100;
        return manager;
    }

    // Each note as "title|marked|key" (the title's first line), in load order.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const CMemo* note : manager->memos) {
            const std::string title = note->title.substr(0, note->title.find('\n'));
            lines.push_back(title + "|" + std::to_string(note->markedForDeletion) + "|" +
                            std::to_string(note->primaryKey));
        }
        return lines;
    }
    const CMemo* Titled(const std::string& prefix) const {
        for (const CMemo* note : manager->memos)
            if (note->title.compare(0, prefix.size(), prefix) == 0) return note;
        return nullptr;
    }

    // Write-back mode as a host sets it up: the registry over "backup" (its index and files), the
    // notes databases copied flat into "work", the device and the manager over "work", loaded.
    CMemoManager* LoadWriteBack(const std::string& productVersion) {
        Reset();
        const int major = IosMajor(productVersion);
        std::error_code ec;
        for (const char* folder : {"work", "keep"}) {
            std::filesystem::remove_all(Root(folder), ec);
            std::filesystem::create_directories(Root(folder), ec);
        }
        for (const std::string& id : {kOldNotesFileId, kNoteStoreFileId}) {
            const std::string from = Root() + "/" + (major <= 9 ? id : id.substr(0, 2) + "/" + id);
            if (std::filesystem::exists(from)) std::filesystem::copy_file(from, Root("work") + "/" + id, ec);
        }
        index.reset(new MbdbIndex());
        index->manifestPath = Root() + (major <= 9 ? "/Manifest.mbdb" : "/Manifest.db");
        registry.reset(new ConfigureTool());
        registry->index = index.get();
        registry->backupFolder = Root();
        registry->workFolder = Root("work");
        registry->keepFolder = Root("keep");
        registry->iosMajor = static_cast<uint32_t>(major);
        host.backupPath = Utf8ToWide(Root("work"));
        host.productVersion = productVersion;
        host.iosMajor = major;
        device = CRavelboxFactory::GetInstance(&host, false);
        IMemoManager* made = nullptr;
        device->GetMemoManager(&made, registry.get());
        manager = static_cast<CMemoManager*>(made);
        loadResult = manager->LoadMemo();
        return manager;
    }
    std::string WorkCopy(const std::string& id) const { return Root("work") + "/" + id; }

    int loadResult = 0;
    std::unique_ptr<MbdbIndex> index;
    std::unique_ptr<ConfigureTool> registry;
};

}  // namespace notestest
