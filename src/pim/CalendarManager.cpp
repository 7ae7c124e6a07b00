// The calendar manager.
#include "pim/CalendarManager.h"

CCalendarManager::CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

int CCalendarManager::Release() {
    StopOwnWorker();
    delete this;
    return 0;
}
