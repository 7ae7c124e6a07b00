// The location-history manager: its slots, each answering as for a backup without located photos
// until the reader is built on them.
#include "pim/LocationHistoryMgr.h"

namespace {

const char* const kSource = "LocationHistoryMgr";
const TaskTexts kLoadTask{{"CLocationHistoryLoadTask::Dowork", kSource},
                          "[Ravelbox] : CLocationHistoryLoadTask dowork",
                          "[Ravelbox] : CLocationHistoryLoadTask Stopwork"};
const LogPlace kRelease{"CLocationHistoryMgr::Release", kSource};

}  // namespace

CLocationHistoryMgr::CLocationHistoryMgr(IDevice* device, ConfigureTool* registry, std::string version)
    : CManagerFrame(device, registry, nullptr, version, FrameOrigin::Later) {}

ITask* CLocationHistoryMgr::CreateLoadTask(int argument) {
    return new (std::nothrow)
        CFrameArgLoadTask<CLocationHistoryMgr, &CLocationHistoryMgr::LoadLocationHistory>(this, kLoadTask, argument);
}

// The load that ran and read nothing.
int CLocationHistoryMgr::LoadLocationHistory(int) { return 0; }

int CLocationHistoryMgr::GetCount() { return 0; }

CLocationPoint* CLocationHistoryMgr::GetLocationByIndex(int) { return nullptr; }

int CLocationHistoryMgr::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CLocationHistoryMgr Release");
    StopOwnWorker();
    delete this;
    return 0;
}
