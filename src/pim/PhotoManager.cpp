// The photo manager: its slots, each answering as for a backup without images until the load is built
// on them.
#include "pim/PhotoManager.h"

namespace {

const char* const kSource = "PhotoManager";
const TaskTexts kLoadTask{{"PhotoLoadTask::Dowork", kSource},
                          "[Ravelbox] : PhotoLoadTask dowork",
                          "[Ravelbox] : PhotoLoadTask Stopwork"};
const LogPlace kRelease{"CPhotoManager::Release", kSource};

}  // namespace

CPhotoManager::CPhotoManager(IDevice* device, std::string version)
    : CManagerFrame(device, nullptr, nullptr, version, FrameOrigin::Later) {}

ITask* CPhotoManager::CreateLoadTask() {
    return new (std::nothrow) CFrameLoadTask<CPhotoManager, &CPhotoManager::LoadPhoto>(this, kLoadTask);
}

// The load that ran and read nothing.
int CPhotoManager::LoadPhoto() { return 0; }

int CPhotoManager::GetCount() { return CountOf(libraries); }

// No library yet: every index leaves *out as it was.
int CPhotoManager::GetPhotoLibrary(IPhotoLibrary**, int) { return 0; }

// Nothing of this manager hands a buffer out yet.
int CPhotoManager::FreeBuffer(void*, int32_t, int32_t, int32_t) { return 0; }

int CPhotoManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CPhotoManager release");
    StopOwnWorker();
    delete this;
    return 0;
}
