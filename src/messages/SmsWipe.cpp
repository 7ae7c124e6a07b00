// Wipe and delete work of the SMS manager, run on the worker thread, and the wipe-mode lookup of an
// attachment's files through the registry. Not written yet: every work reports failure, so nothing
// claims a wipe that did not happen.
#include "messages/SmsManager.h"

#include "ravelbox/CCallBack.h"

namespace {

int ReportNotDone(CCallBack* callback) {
    if (callback) callback->OnStateChange(kCodeSmsWipeFailed, 0, 0, 0);
    return -1;
}

}  // namespace

int CSmsManager::WipeDeletedRecordWork(CCallBack* callback) { return ReportNotDone(callback); }

int CSmsManager::DeleteSeletedRecordWork(CCallBack* callback) { return ReportNotDone(callback); }

int CSmsManager::DeleteSeletedAttachmentWork(CCallBack* callback) { return ReportNotDone(callback); }

int CSmsManager::FindAttachmentFilesInRegistry(SmsAttachment* /*attachment*/) { return 0; }
