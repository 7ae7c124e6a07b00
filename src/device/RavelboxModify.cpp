// CRavelbox::ModifyFiles: writes the selected files of another backup into this device's backup
// through two index writers and the write-back driver. No exception leaves it: a step that throws
// takes back what the run copied, the destination's writer drops its changes, and the answer is 2001.
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "device/Ravelbox.h"
#include "modifyDB/DBModifyMgr.h"
#include "modifyDB/DbIos9.h"
#include "ravelbox/IBaseDevice.h"
#include "tandemwire/AppVersion.h"

namespace {

// Sets up a destination writer for this device's backup and a source writer for the other one,
// then lets the driver copy the selected files. Run does the steps in order: make the writers, set
// their filters, load the source's cache where needed, open both indexes, write. Its first failing
// step ends it with that step's code. ModifyFiles owns the driver and releases both writers on
// every way out, with an undo first when something threw.
const char* const kTag = "CRavelbox::ModifyFiles";
const char* const kSource = "CRavelbox";

constexpr int kBackupKindFull = -1;
constexpr int kBackupKindITunes = 0;
constexpr int kDestinationKind = 0x80;

// The writers are stored in the manager as soon as they are made, so ModifyFiles can release them
// even if a later step here throws.
int Run(IBaseDevice* host, IBaseDevice* sourceDevice, int restoreKinds, DBModifyMgr& manager) {
    const int sourceKind = sourceDevice->GetBackupKind();
    const int sourceMajor = sourceDevice->GetIosMajorVersion();
    const std::wstring sourceFolder = sourceDevice->GetBackupPath();
    const int hostMajor = host->GetIosMajorVersion();
    const std::wstring hostFolder = host->GetBackupPath();

    // Both writers get this flag, the destination too, although it describes the source.
    const bool fullSource = sourceKind == kBackupKindFull || sourceKind == kBackupKindITunes;
    manager.destination = CreateDbIos(kDestinationKind, kModeDestination, fullSource, hostMajor);
    manager.source = CreateDbIos(sourceKind, kModeSource, fullSource, sourceMajor);
    if (!manager.destination || !manager.source) return kWriteBackNoWriter;

    // Zeroed first, so without an app context the destination is given an empty version text.
    char appVersion[kTandemwireVersionSize] = {};
    if (void* context = host->GetAppContext()) GetAppVersion(context, kTandemwireAppWhatsApp, appVersion);
    manager.destination->setAppVersion(appVersion);

    if (!manager.source->setRestoreKinds(restoreKinds)) {
        // In these log lines "old" is the source and "new" is the destination. WriteLogW takes the
        // level after the line number, unlike WriteLog, which takes it first.
        WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"Ravelbox] :  old Filter fail!");
        return kWriteBackFilterFailed;
    }
    if (!manager.destination->setRestoreKinds(restoreKinds)) {
        WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"Ravelbox] :  new Filter fail!");
        return kWriteBackFilterFailed;
    }
    // Only a version 9 source needs the host's local cache, and it is loaded before initDB opens
    // that source's index.
    if (manager.source->getIOSVersion() == 9) {
        DB_IOS_9* older = dynamic_cast<DB_IOS_9*>(manager.source);
        if (older && !older->loadLocalCache(sourceDevice->GetLocalCachePath())) return kWriteBackHashCacheFailed;
    }

    if (!manager.destination->initDB(hostFolder)) {
        WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"Ravelbox] :  InitnewDB fail![%ls][ios=%d]", hostFolder.c_str(),
                  hostMajor);
        return kWriteBackIndexFailed;
    }
    if (!manager.source->initDB(sourceFolder)) {
        WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"Ravelbox] :  InitoldDB fail![%ls][ios=%d]",
                  sourceFolder.c_str(), sourceMajor);
        return kWriteBackIndexFailed;
    }
    return manager.modifyDB(restoreKinds);
}

}  // namespace

int CRavelbox::ModifyFiles(IBaseDevice* sourceDevice, int restoreKinds, CCallBack* callback) {
    if (!sourceDevice || !host) return kWriteBackNoWriter;
    // Declared outside the try block, so the handler can still reach the journal and the writers.
    DBModifyMgr manager;
    manager.progress = callback;
    try {
        const int result = Run(host, sourceDevice, restoreKinds, manager);
        ReleaseDbIos(&manager);
        return result;
    } catch (...) {
        manager.journal.Undo();
        // Has to come before ReleaseDbIos, while the writer still exists; the pointer is null when
        // the throw came before the writer was made.
        if (manager.destination) manager.destination->discardDumps();
        ReleaseDbIos(&manager);  // the destination's writer drops what it had not saved
        WriteLogW(kTag, kSource, __LINE__, kLogWarn, L"Ravelbox] :  write-back stopped by an exception");
        return kWriteBackIndexFailed;
    }
}
