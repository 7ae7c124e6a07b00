// The music manager: its slots, each answering as for a backup without music until the load is built
// on them.
#include "pim/MusicManager.h"

namespace {

const char* const kSource = "MusicManager";
const TaskTexts kLoadTask{{"CMusicLoadTask::Dowork", kSource},
                          "[Ravelbox] : CMusicLoadTask Dowork",
                          "[Ravelbox] : CMusicLoadTask Stopwork"};
const LogPlace kRelease{"CMusicManager::Release", kSource};

}  // namespace

CMusicManager::CMusicManager(IDevice* device) : CManagerFrame(device, nullptr, nullptr, std::string(), FrameOrigin::Later) {}

ITask* CMusicManager::CreateLoadTask() {
    return new (std::nothrow) CFrameLoadTask<CMusicManager, &CMusicManager::LoadMusic>(this, kLoadTask);
}

// The load that ran and read nothing.
int CMusicManager::LoadMusic() { return 0; }

int CMusicManager::GetCount() { return CountOf(libraries); }

CMusicLibrary* CMusicManager::GetMusicLibByIndex(int index) { return EntryAt(libraries, index); }

int CMusicManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CMusicManager Release");
    StopOwnWorker();
    delete this;
    return 0;
}
