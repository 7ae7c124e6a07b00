// The music manager.
#include "pim/MusicManager.h"

CMusicManager::CMusicManager(IDevice* device)
    : device(device) {}

int CMusicManager::Release() {
    delete this;
    return 0;
}
