// CMergeBase's own members, the factory, and the frame every database merge runs in.
#include "confluxa/MergeBase.h"

#include <cstdlib>
#include <cstring>

#include "DatabaseMerge.h"

namespace {

const wchar_t* const kWorkingSuffix = L".confluxa-work";

// Merge results besides 0.
constexpr int kMissingFile = -1;
constexpr int kNotOpened = -2;
constexpr int kMergeFailed = -3;
constexpr int kNotCovered = -4;

}  // namespace

int CMergeBase::SafeAtoi(const char* text) { return text ? std::atoi(text) : 0; }

double CMergeBase::SafeAtof(const char* text) { return text ? std::atof(text) : 0.0; }

void CMergeBase::SafeGetBlob(void*& out, const void* blob) { out = const_cast<void*>(blob); }

void CMergeBase::SafeGetText(char*& out, const char* text) { out = text ? strdup(text) : nullptr; }

void CMergeBase::SafeFree(void*& pointer) {
    std::free(pointer);
    pointer = nullptr;
}

bool CMergeBase::CreateDestDBtempPath(std::wstring destination) {
    RemoveDestDBtempPath();
    destinationPath = destination;
    workingPath = destination + kWorkingSuffix;
    if (confluxa::MakeWorkingCopy(confluxa::NativePath(destination), confluxa::NativePath(workingPath))) return true;
    workingPath.clear();
    return false;
}

void CMergeBase::RemoveDestDBtempPath() {
    if (!workingPath.empty()) confluxa::RemoveWorkingCopy(confluxa::NativePath(workingPath));
    workingPath.clear();
}

bool CMergeBase::CoverDestDB(std::wstring destination) {
    if (workingPath.empty() ||
        !confluxa::PutWorkingCopy(confluxa::NativePath(workingPath), confluxa::NativePath(destination)))
        return false;
    workingPath.clear();
    return true;
}

CMergeBase* CMergeBase::MergeFactory(int kind) {
    switch (kind) {
        case kMergeSms: return confluxa::NewSmsMerge();
        case kMergeWhatsApp: return confluxa::NewChatStorageMerge();
        case kMergeWeChat: return confluxa::NewWeChatMerge();
        case kMergeWeChatSession: return confluxa::NewWeChatSessionMerge();
        default: return nullptr;
    }
}

namespace confluxa {

int DatabaseMerge::MergeOne(const std::wstring& destination, const std::wstring& source) {
    if (!CreateDestDBtempPath(destination)) return kMissingFile;
    int result = 0;
    {
        MergeSession session;
        if (!session.Open(NativePath(workingPath), NativePath(source), NoOps())) {
            result = kNotOpened;
        } else if (!session.Exec("BEGIN IMMEDIATE") || !MergeTables(session) || !session.Whole("main") ||
                   !session.Exec("COMMIT")) {
            session.Exec("ROLLBACK");
            result = kMergeFailed;
        }
        if (!session.Close() && result == 0) result = kMergeFailed;
    }
    if (result != 0) {
        RemoveDestDBtempPath();
        return result;
    }
    return 0;
}

int DatabaseMerge::MergeAllData(std::wstring destination, std::wstring source) {
    Progress(0);
    const int result = MergeOne(destination, source);
    if (result != 0) return result;
    if (!CoverDestDB(destination)) {
        RemoveDestDBtempPath();
        return kNotCovered;
    }
    Progress(100);
    return 0;
}

}  // namespace confluxa
