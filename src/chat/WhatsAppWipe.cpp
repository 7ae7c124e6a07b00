// Erasing WhatsApp data in the first root's ChatStorage.sqlite (in write-back mode the registry's working
// copy): the wipe of deleted traces, the delete of selected conversations and of selected media with
// their messages, the media files registered for removal once the change is in and the wipe succeeded.
#include <cstdio>
#include <string>
#include <vector>

#include "chat/WhatsAppManager.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

const char* const kSource = "WhatsAppManager";
const LogPlace kWipePlace{"CWhatsAppManager::WipeDeletedRecordWork", kSource};
const LogPlace kDeletePlace{"CWhatsAppManager::DeleteSeletedRecordWork", kSource};
const LogPlace kAttachmentPlace{"CWhatsAppManager::DeleteSeletedAttachmentWork", kSource};
const LogPlace kRecordPlace{"CWhatsAppManager::RecordDeleteSMSAttachment", kSource};

const char* const kWipeBeginLine = "[CWhatsAppManager] : WipeDeletedRecordWork begin";
const char* const kWipeEndLine = "[CWhatsAppManager] : WipeDeletedRecordWork end";
const char* const kAttachmentLine = "DeleteSeletedAttachmentWork";
const char* const kKeyLine = "tAttacthment->_key = %s\n";
const char* const kThumbIdLine = "strThumbId = %s\n";
const char* const kNoFileIdLine = "[CWhatsAppManager] : no backup file of this media item, nothing registered: %s";

const char* const kDeleteSessionSql = "DELETE FROM ZWACHATSESSION WHERE Z_PK =";
const char* const kDeleteSessionMessagesSql = "DELETE FROM ZWAMESSAGE WHERE ZCHATSESSION =";
const char* const kDeleteMediaSql = "delete FROM ZWAMEDIAITEM where ROWID in (";
const char* const kDeleteMediaMessagesSql = "delete FROM ZWAMESSAGE WHERE ZMEDIAITEM in (";

void LogText(const LogPlace& place, int line, const char* format, const std::string& value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value.c_str());
    FrameLog(place, line, text);
}

bool EndsWithSlash(const std::string& path) { return !path.empty() && path.back() == '/'; }

}  // namespace

int CWhatsAppManager::VacuumMethod() { return VacuumDatabase(kChatStorageFileId, kWipePlace, nullptr); }

int CWhatsAppManager::WipeDeletedRecordWork(CCallBack* callback) {
    return RunWipeWork(callback, {kWipePlace, kWipeBeginLine, kWipeEndLine, kWhatsAppCodes.done, kWhatsAppCodes.failed,
                                  [this] { return VacuumMethod(); }, &ConfigureTool::RegisterWhatsAppDb});
}

int CWhatsAppManager::DeleteSeletedRecordWork(CCallBack* callback) {
    if (selectedThreads.empty() || backupRoots.empty()) {
        ReportCode(callback, kWhatsAppCodes.failed);
        return -1;
    }
    // A key names a session only in the database it was read from; a selection that names nothing of the
    // first root's deletes nothing.
    size_t leftOut = 0;
    const std::vector<CWhatsAppSmsThread*> chosen = recordRoots.FirstRootOnly(selectedThreads, kDeletePlace, &leftOut);
    if (chosen.empty() && leftOut > 0) {
        ReportCode(callback, kWhatsAppCodes.failed);
        return -1;
    }
    const bool committed = RunDeleteTransaction(FlatDatabasePath(kChatStorageFileId), kDeletePlace,
                                                [&](ChangeTransaction& change) {
                                                    for (const CWhatsAppSmsThread* thread : chosen) {
                                                        // Made for restored messages: its key is no row, and may
                                                        // be a live session's; the vacuum erases its traces.
                                                        if (MadeForRestoredMessages(thread)) continue;
                                                        change.Run(StatementForId(kDeleteSessionSql, thread->sessionId));
                                                        change.Run(StatementForId(kDeleteSessionMessagesSql,
                                                                                  thread->sessionId));
                                                    }
                                                });
    if (!committed) {
        ReportCode(callback, kWhatsAppCodes.failed);
        return -1;
    }
    return WipeDeletedRecordWork(callback);
}

int CWhatsAppManager::DeleteSeletedAttachmentWork(CCallBack* callback) {
    if (selectedMedia.empty()) {
        ReportCode(callback, kWhatsAppCodes.failed);
        return -1;
    }
    FrameLog(kAttachmentPlace, __LINE__, kAttachmentLine);
    const std::vector<WhatsAppMediaItem*> chosen = selectedMedia;
    if (!DeleteAttachmentRows(chosen)) {
        ReportCode(callback, kWhatsAppCodes.failed);
        return -1;
    }
    return WipeDeletedRecordWork(callback);
}

bool CWhatsAppManager::DeleteAttachmentRows(const std::vector<WhatsAppMediaItem*>& selection) {
    // Without a root the wipe that follows fails and says so.
    if (selection.empty() || backupRoots.empty()) return true;
    size_t leftOut = 0;
    const std::vector<WhatsAppMediaItem*> chosen = recordRoots.FirstRootOnly(selection, kAttachmentPlace, &leftOut);
    if (chosen.empty() && leftOut > 0) return false;
    std::vector<int64_t> ids;
    for (const WhatsAppMediaItem* item : chosen) ids.push_back(item->mediaId);
    const bool committed = RunDeleteTransaction(FlatDatabasePath(kChatStorageFileId), kAttachmentPlace,
                                                [&](ChangeTransaction& change) {
                                                    // No id (only null records): no statement to run.
                                                    if (ids.empty()) return;
                                                    change.Run(StatementForIds(kDeleteMediaSql, ids));
                                                    change.Run(StatementForIds(kDeleteMediaMessagesSql, ids));
                                                });
    if (!committed) return false;
    RecordDeleteSMSAttachment(chosen);
    return true;
}

void CWhatsAppManager::RecordDeleteSMSAttachment(const std::vector<WhatsAppMediaItem*>& chosen) {
    if (!registry || chosen.empty()) return;
    // Noted now, registered by the wipe that follows once it succeeded.
    for (const WhatsAppMediaItem* item : chosen) {
        LogText(kRecordPlace, __LINE__, kKeyLine, item->fileId);
        if (item->fileId.empty()) {
            FrameError(kRecordPlace, __LINE__, kNoFileIdLine, item->localPath.c_str());
        } else {
            pendingRemovals.Note({item->fileId, kWhatsAppMediaDomain, item->localPath, kChatStorageFileId});
        }
        // An empty path is contained in every file's path: it names no thumbnail.
        if (item->thumbPath.empty() || EndsWithSlash(item->thumbPath)) continue;
        const std::string thumbId = FindFileIdByRelativePath(item->thumbPath);
        if (thumbId.empty()) continue;
        LogText(kRecordPlace, __LINE__, kThumbIdLine, thumbId);
        pendingRemovals.Note({thumbId, kWhatsAppMediaDomain, item->thumbPath, kChatStorageFileId});
    }
}

std::string CWhatsAppManager::FindFileIdByRelativePath(const std::string& path) const {
    if (!registry || path.empty()) return std::string();
    for (const MbdbEntry* entry : registry->FindRecordsContaining(path))
        if (entry && entry->relativePath.find(path) != std::string::npos) return entry->fileId;
    return std::string();
}
