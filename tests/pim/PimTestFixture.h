// Shared by the calendar, location, Safari and voice-memo suites: a backup folder written from app
// databases in the layout of a product version, a device over it and one manager, a registry whose work
// folder holds flat copies of the databases a wipe changes (as a host sets it up), and the run of an
// erasing task up to its code.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backupgen/AppDb.h"
#include "ravelbox/AsynTask.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"
#include "support/ManagerFixture.h"
#include "support/TestHost.h"
#include "support/WorkCopy.h"

namespace pimtest {

template <class Manager, class Interface, int (IDevice::*Getter)(Interface**, ConfigureTool*)>
class PimBackupTest : public testsupport::ManagerBackupTest<Manager, Interface, Getter> {
protected:
    using Base = testsupport::ManagerBackupTest<Manager, Interface, Getter>;

    ~PimBackupTest() override { Reset(); }

    // Releases the manager (its worker ends with it, so its tasks are done) and the device.
    void Reset() {
        Base::Reset();
        tasks.clear();
    }

    // The folder "name" written anew: a backup of the product version holding the files.
    void Write(const std::string& productVersion, const std::vector<backupgen::BackupFile>& files,
               const std::string& name = "backup") {
        std::error_code ec;
        std::filesystem::remove_all(this->Root(name), ec);
        ASSERT_TRUE(backupgen::WriteBackupForVersion(this->Root(name), productVersion, files));
    }

    // The stored path of an app database in a backup of the version ("<id>" to 9, "xx/<id>" from 10).
    std::string Stored(const std::string& productVersion, const backupgen::BackupFile& file,
                       const std::string& name = "backup") const {
        return this->Root(name) + "/" + backupgen::FilePlace(productVersion, file);
    }

    // Runs a wipe or delete task and waits for its code (0 when none came); the task is kept until the
    // manager's worker has stopped.
    int RunTask(CAsynTask* task, testsupport::RecordingCallback& callback) {
        if (!task) return 0;
        tasks.emplace_back(task);
        const size_t before = callback.Codes().size();
        if (task->Dowork() != 1) return 0;
        if (!callback.WaitForCount(before + 1)) return 0;
        return callback.Codes()[before];
    }

    std::string Work() const { return this->dir.File("work"); }
    std::string Keep() const { return this->dir.File("keep"); }

    // The registry over backup "backup" of this version, with each file id copied flat into the work
    // folder.
    void PrepareWork(const std::string& productVersion, const std::vector<std::string>& fileIds) {
        std::filesystem::create_directories(Work());
        std::filesystem::create_directories(Keep());
        const int major = Base::IosMajor(productVersion);
        index.manifestPath = this->Root() + (major >= 10 ? "/Manifest.db" : "/Manifest.mbdb");
        registry.keepFolder = Keep();
        registry.workFolder = Work();
        registry.backupFolder = this->Root();
        registry.iosMajor = static_cast<uint32_t>(major);
        registry.index = &index;
        for (const std::string& id : fileIds)
            ASSERT_EQ(registry.CopyFileToDevicesDirectory(Work(), id), Work() + "\\" + id);
    }

    // A device over the work folder and its manager with the registry (not loaded).
    Manager* OpenWork(const std::string& productVersion) {
        this->host.backupPath = Utf8ToWide(Work());
        this->host.productVersion = productVersion;
        this->host.iosMajor = Base::IosMajor(productVersion);
        this->device = CRavelboxFactory::GetInstance(&this->host, false);
        Interface* made = nullptr;
        (this->device->*Getter)(&made, &registry);
        this->manager = static_cast<Manager*>(made);
        return this->manager;
    }

    std::string Entry(const std::string& fileId) const { return testsupport::RegistryEntry(registry, fileId); }

    std::vector<std::unique_ptr<CAsynTask>> tasks;
    MbdbIndex index;
    ConfigureTool registry;
};

// How often the needle occurs in the text.
inline int Occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace pimtest
