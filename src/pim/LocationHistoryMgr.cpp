// The location-history manager.
#include "pim/LocationHistoryMgr.h"

CLocationHistoryMgr::CLocationHistoryMgr(IDevice* device, ConfigureTool* registry, std::string)
    : device(device), registry(registry) {}

int CLocationHistoryMgr::Release() {
    delete this;
    return 0;
}
