// The video manager: its slots, each answering as for a backup without videos until the load is built
// on them.
#include "pim/VideoManager.h"

namespace {

const char* const kSource = "VideoManager";
const TaskTexts kLoadTask{{"CVideoLoadTask::Dowork", kSource},
                          "[Ravelbox] : CVideoLoadTask Dowork",
                          "[Ravelbox] : CVideoLoadTask Stopwork"};
const LogPlace kRelease{"CVideoManager::Release", kSource};

}  // namespace

CVideoManager::CVideoManager(IDevice* device) : CManagerFrame(device, nullptr, nullptr, std::string(), FrameOrigin::Later) {}

ITask* CVideoManager::CreateLoadTask() {
    return new (std::nothrow) CFrameLoadTask<CVideoManager, &CVideoManager::LoadVideo>(this, kLoadTask);
}

// The load that ran and read nothing.
int CVideoManager::LoadVideo() { return 0; }

int CVideoManager::GetCount() { return CountOf(libraries); }

CVideoLibrary* CVideoManager::GetVideoLibByIndex(int index) { return EntryAt(libraries, index); }

int CVideoManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CVideoManager Release");
    StopOwnWorker();
    delete this;
    return 0;
}
