// The calendar manager: its slots, each answering as for a backup without calendar data until the
// readers and the erasing work are built on them.
#include "pim/CalendarManager.h"

namespace {

const char* const kSource = "CalendarManager";
const TaskTexts kLoadTask{{"CalendarLoadTask::Dowork", kSource},
                          "[Ravelbox] : CalendarLoadTask dowork",
                          "[Ravelbox] : CalendarLoadTask Stopwork"};
const CManagerFrame::LoadTexts kLoad{{"CCalendarManager::LoadCalendar", kSource},
                                     "[Ravelbox] : CCalendarManager LoadCalendar",
                                     "[Ravelbox] : CCalendarManager LoadCalendar end"};
const LogPlace kRelease{"CCalendarManager::Release", kSource};
const LogPlace kDestructor{"CCalendarManager::~CCalendarManager", kSource};

}  // namespace

CCalendarManager::CCalendarManager(IDevice* device, ConfigureTool* registry, CTaskWorker* worker, std::string version)
    : CManagerFrame(device, registry, worker, version) {}

CCalendarManager::~CCalendarManager() {
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CCalendarManager ");
    FrameLog(kDestructor, __LINE__, "[Ravelbox] : ~CCalendarManager End");
}

ITask* CCalendarManager::CreateLoadTask() {
    return new (std::nothrow) CFrameLoadTask<CCalendarManager, &CCalendarManager::LoadCalendar>(this, kLoadTask);
}

int CCalendarManager::LoadCalendar() { return RunLoad(kLoad, [](const std::wstring&, bool) {}); }

int CCalendarManager::GetCount() { return 0; }

CCalendar* CCalendarManager::GetCalendarByIndex(int) { return nullptr; }

int CCalendarManager::Release() {
    FrameLog(kRelease, __LINE__, "[Ravelbox] : CCalendarManager release");
    StopOwnWorker();
    delete this;
    return 1;
}

CAsynTask* CCalendarManager::WipeDeletedRecord(CCallBack*) { return nullptr; }

CAsynTask* CCalendarManager::DeleteSeletedRecord(std::vector<CCalendar*> records, CCallBack* callback) {
    return DeleteSeletedRecordStub(std::move(records), callback);
}

int CCalendarManager::WipeDeletedRecordWork(CCallBack* callback) {
    ReportCode(callback, kCalendarCodes.failed);
    return -1;
}
