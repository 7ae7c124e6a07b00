// Shared set-up of the decryption suites: a backup folder and the pretend executable folder in one
// temporary folder, a host reporting an encrypted backup, and the device's load-data task.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/BackupGen.h"
#include "device/Ravelbox.h"
#include "device/TestHost.h"
#include "ravelbox/ITask.h"
#include "ravelbox/RavelboxFactory.h"
#include "support/TestSupport.h"

namespace testsupport {

// How many lines of a captured log contain text.
inline size_t LinesWith(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        n += log.substr(start, end - start).find(text) != std::string::npos;
        start = end + 1;
    }
    return n;
}

class DecryptTest : public ::testing::Test {
protected:
    DecryptTest() : exe(dir.path()) {
        host.backupPath = AnsiToWide(backup);
        host.encrypted = true;
    }

    CRavelbox* MakeDevice() { return static_cast<CRavelbox*>(CRavelboxFactory::GetInstance(&host, false)); }

    // Runs one load-data task, the host's way to decrypt.
    static void LoadData(CRavelbox* device, CCallBack* callback) {
        ITask* task = device->CreateLoadDataTask(callback, std::wstring(), 0);
        task->Dowork();
        delete task;
    }

    TempDir dir;
    ScopedExeFolder exe;
    TestHost host;
    std::string backup = dir.File("backup");
    std::vector<backupgen::BackupFile> plain;  // the files as they were before encryption
};

}  // namespace testsupport
