// Shared by the manager suites: a generated backup folder, a device over it and one manager of the
// device, released per case so a table of cases can open one each.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Common/GeneralFunction.h"
#include "device/TestHost.h"
#include "ravelbox/Ravelbox.h"
#include "support/TestSupport.h"

namespace testsupport {

// Manager: the library's class; Interface and Getter: how the device hands it out.
template <class Manager, class Interface, int (IDevice::*Getter)(Interface**, ConfigureTool*)>
class ManagerBackupTest : public ::testing::Test {
protected:
    ManagerBackupTest() : exe(dir.path()) {}
    ~ManagerBackupTest() override { Reset(); }

    // Releases the manager and the device.
    void Reset() {
        if (manager) manager->Release();
        if (device) device->Release(&host);
        manager = nullptr;
        device = nullptr;
    }

    std::string Root(const std::string& name = "backup") const { return dir.File(name); }

    // Removes the folder first, so a case never sees the files of the one before.
    template <class Plan, class Writer>
    void WriteWith(Writer writer, const Plan& plan, const std::string& name) {
        std::error_code ec;
        std::filesystem::remove_all(Root(name), ec);
        std::string error;
        ASSERT_TRUE(writer(Root(name), plan, &error)) << error;
    }

    // A device over the backup "backup" with the given product version, and its manager.
    Manager* Open(const std::string& productVersion, ConfigureTool* registry = nullptr) {
        host.backupPath = Utf8ToWide(Root());
        host.productVersion = productVersion;
        host.iosMajor = IosMajor(productVersion);
        device = CRavelboxFactory::GetInstance(&host, false);
        Interface* made = nullptr;
        (device->*Getter)(&made, registry);
        manager = static_cast<Manager*>(made);
        return manager;
    }

    static int IosMajor(const std::string& version) { return std::atoi(version.c_str()); }

    TempDir dir;
    ScopedExeFolder exe;
    TestHost host;
    IDevice* device = nullptr;
    Manager* manager = nullptr;
};

}  // namespace testsupport
