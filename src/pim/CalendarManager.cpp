// The calendar manager.
#include "pim/CalendarManager.h"

#include "device/ManagerHost.h"

CCalendarManager::CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : device(device), registry(registry), worker(worker) {
    ReadManagerOrigin(device, version, backupRoots, &iosMajor);
}

int CCalendarManager::Release() {
    delete this;
    return 0;
}
