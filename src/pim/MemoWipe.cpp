// Wiping and deleting notes on the worker: the vacuum of both notes databases (NoteStore.sqlite first
// loses its objects marked for deletion), the delete of selected notes (each in the database it was read
// from) and of selected attachment records, every database's statements in one transaction, the files
// of deleted attachments registered for removal only once their change is in and the wipe succeeded.
#include <sys/stat.h>

#include <memory>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "pim/MemoManager.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

// Removes notes and attachment records from the two notes databases of a backup and then compacts
// the files. Both delete works narrow the selection to the first root, run their statements inside
// a transaction on each database, and end in the wipe work, whose core is VacuumMethod. While
// attachment rows are deleted, the files behind them are collected in pendingRemovals, which is
// dropped when a transaction fails. The helpers that take a ChangeTransaction neither open nor
// commit it; their false only stops them early, since the lambdas here ignore it and the outcome
// comes from RunDeleteTransaction.
const char* const kSource = "MemoManager";
const LogPlace kVacuum{"CMemoManager::VacuumMethod", kSource};
const LogPlace kWipeWork{"CMemoManager::WipeDeletedRecordWork", kSource};
const LogPlace kDeleteWork{"CMemoManager::DeleteSeletedRecordWork", kSource};
const LogPlace kAttachmentWork{"CMemoManager::DeleteSeletedAttachmentWork", kSource};

const char* const kWipeBegin = "[CMemoManager] WipeDeletedRecordWork begin";
const char* const kWipeEnd = "[CMemoManager] WipeDeletedRecordWork end";
const char* const kDeleteBegin = "[CMemoManager] DeleteSeletedRecordWork begin";
const char* const kAttachmentBegin = "[CMemoManager] DeleteSeletedAttachmentWork begin";
const char* const kAttachmentEnd = "[CMemoManager] DeleteSeletedAttachmentWork end";
const char* const kAttachmentException = "[CMemoManager] DeleteSeletedAttachmentWork expection";

const char* const kDeleteMarkedSql = "DELETE FROM ZICCLOUDSYNCINGOBJECT where ZMARKEDFORDELETION = 1";
// A body row refers to its note through zowner, so this takes the note's key, not a key of the
// body.
const char* const kDeleteBodySql = "DELETE FROM znotebody WHERE zowner =";
const char* const kDeleteOldNoteSql = "DELETE FROM znote WHERE z_pk =";
const char* const kDeleteNoteRowSql = "DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE z_pk =";
// Followed by the entity number the load settled on for the database's notes.
const char* const kMarkedNotesSql = "SELECT Z_PK from ZICCLOUDSYNCINGOBJECT where ZMARKEDFORDELETION=1 AND Z_ENT =";
// Takes the same key twice, because a row can refer to it through either column.
const char* const kDeleteLinkedSql = "DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE ZATTACHMENT1 = %d OR ZATTACHMENT = %d;";
const char* const kOldAttachmentRowsSql = "select Z_PK, ZFILENAME, ZIDENTIFIER from ZICCLOUDSYNCINGOBJECT where Z_PK IN (";
const char* const kDeleteObjectSql = "delete from ZICCLOUDSYNCINGOBJECT where Z_PK = %d;";
const char* const kDeletePreviewLinkSql = "delete from Z_4PREVIEWIMAGES where Z_5PREVIEWIMAGES = %d;";

const char* const kOldNotesRegistryDomain = "HomeDomain";
const char* const kPngSuffix = ".png";

// Whether anything lies at the path (a link counts: it is there, and refused when changed).
bool IsThere(const std::wstring& path) {
    if (path.empty()) return false;
    std::wstring normal = path;
    NormalizePathW(normal);
    struct stat st;
    // lstat does not follow links, so even a link whose target is gone counts as present.
    return lstat(NativePathW(normal).c_str(), &st) == 0;
}

// A NULL column arrives as a null pointer, from which a std::string must not be built.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// ---- Wipe ------------------------------------------------------------------------------------------------

int CMemoManager::VacuumMethod() {
    if (backupRoots.empty()) return -1;
    try {
        // any tells that at least one database exists, all that each existing one went through.
        // One missing database is no failure, but with both missing any stays false and the result
        // is -1.
        bool any = false, all = true;
        const std::wstring old = FlatDatabasePath(kOldNotesFileId);
        if (IsThere(old)) {
            any = true;
            all = VacuumDatabaseAt(old, kVacuum, nullptr) == 0 && all;
        }
        const std::wstring store = FlatDatabasePath(kNoteStoreFileId);
        if (IsThere(store)) {
            any = true;
            // The marked objects go in one statement of its own; the vacuum follows only when it went.
            const bool deleted = RunDeleteTransaction(store, kVacuum, [](ChangeTransaction& change) {
                change.Run(kDeleteMarkedSql);
            });
            // The vacuum stands to the left of all, so an earlier failure does not skip it. If the
            // old database failed and this one succeeds, all becomes true && false, and the method
            // returns -1 although this file was vacuumed.
            all = deleted && VacuumDatabaseAt(store, kVacuum, nullptr) == 0 && all;
        }
        return any && all ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// Also the last step of both delete works, which return its result as their own, so a delete
// counts as done only when this wipe is.
int CMemoManager::WipeDeletedRecordWork(CCallBack* callback) {
    return RunWipeWork(callback, WipeWork{kWipeWork, kWipeBegin, kWipeEnd, kNotesCodes.done, kNotesCodes.failed,
                                          [this] { return VacuumMethod(); }, &ConfigureTool::RegisterNotesDb});
}

// ---- Delete selected notes -----------------------------------------------------------------------------

int CMemoManager::DeleteSeletedRecordWork(CCallBack* callback) {
    FrameLog(kDeleteWork, __LINE__, kDeleteBegin);
    // Each note changes the database and root it was read from; the erasing work changes the first root.
    const std::vector<CMemo*> chosen = recordRoots.FirstRootOnly(selectedNotes, kDeleteWork);
    std::vector<CMemo*> oldNotes, storeNotes;
    for (CMemo* note : chosen) {
        auto origin = noteOrigins.find(note);
        // A note whose origin is not recorded cannot be matched to a database, and its key could
        // name a different row in the wrong one, so it is left alone.
        if (origin == noteOrigins.end()) continue;
        (origin->second.database == NoteDatabase::Old ? oldNotes : storeNotes).push_back(note);
    }
    // With nothing chosen this stays true, so the request goes on as a plain wipe.
    bool ok = true;
    if (!chosen.empty()) {
        const std::wstring old = FlatDatabasePath(kOldNotesFileId);
        if (!oldNotes.empty() && IsThere(old))
            ok = RunDeleteTransaction(old, kDeleteWork, [&](ChangeTransaction& change) {
                DeleteSelectedOldNotes(change, oldNotes);
            });
        const std::wstring store = FlatDatabasePath(kNoteStoreFileId);
        // Runs even when storeNotes is empty, because DeleteSelectedNoteStoreNotes also removes
        // notes already marked for deletion. The transaction comes before && ok, so it is carried
        // out after a failure in the old database too, and that failure is still kept.
        if (IsThere(store))
            ok = RunDeleteTransaction(store, kDeleteWork, [&](ChangeTransaction& change) {
                     DeleteSelectedNoteStoreNotes(change, storeNotes);
                 }) &&
                 ok;
    }
    if (!ok) {
        // Nothing of a request that failed in part is registered: no wipe, no removals.
        pendingRemovals.Drop();
        ReportCode(callback, kNotesCodes.failed);
        return -1;
    }
    return WipeDeletedRecordWork(callback);
}

bool CMemoManager::DeleteSelectedOldNotes(ChangeTransaction& change, const std::vector<CMemo*>& notes) {
    for (const CMemo* note : notes) {
        if (!note) continue;
        // The body goes before the note that owns it; the first statement that fails ends the
        // loop, leaving the remaining notes untouched.
        if (!change.Run(StatementForId(kDeleteBodySql, note->primaryKey)) ||
            !change.Run(StatementForId(kDeleteOldNoteSql, note->primaryKey)))
            return false;
    }
    return true;
}

bool CMemoManager::DeleteNoteRow(ChangeTransaction& change, int64_t key) {
    return change.Run(StatementForId(kDeleteNoteRowSql, key));
}

bool CMemoManager::DeleteSelectedNoteStoreNotes(ChangeTransaction& change, const std::vector<CMemo*>& notes) {
    for (const CMemo* note : notes) {
        if (!note) continue;
        const std::vector<CMemoAttachment*> attachments = note->attachments;
        // Attachments go first, while the note's record still lists them; the note's own row
        // follows only when they went.
        if (!DeleteSelectedAttachments(change, attachments) || !DeleteNoteRow(change, note->primaryKey)) return false;
    }
    // With no notes given, the loop has run no statement, so this is the first look at the state
    // of the transaction.
    if (!change.ok()) return false;
    // The second half does not depend on the selection: it finds the rows of the note entity that
    // are marked for deletion and deletes them in the same transaction.
    const std::string marked = StatementForId(kMarkedNotesSql, FirstRootNoteEntity());
    TableRows rows(change.db(), marked.c_str());
    if (!rows.ok()) {
        // The failed query must be recorded in the transaction itself, because the calling lambda
        // discards the false returned below.
        change.Fail(rows.error());
        return false;
    }
    for (int r = 0; r < rows.rows(); ++r) {
        const char* key = rows.cell(r, 0);
        if (!DeleteNoteRow(change, key ? std::atoi(key) : 0)) return false;
    }
    return true;
}

// ---- Delete selected attachments -----------------------------------------------------------------------

void CMemoManager::NoteRemoval(const std::string& relativePath) {
    if (!registry || !registry->index || relativePath.empty()) return;
    const std::string domain = registry->iosMajor < 9 ? kOldNotesRegistryDomain : kNoteStoreDomain;
    MbdbEntry* found = registry->index->FindRecord(domain, relativePath);
    // A file the index does not know, or knows without a file id, has nothing to register; the
    // database change goes on without it.
    if (!found || found->fileId.empty()) return;
    // Only noted here, before the outcome of the transaction is known; the delete works drop the
    // whole list on failure.
    pendingRemovals.Note({found->fileId, domain, relativePath, std::string()});
}

bool CMemoManager::DeleteSelectedAttachments(ChangeTransaction& change, const std::vector<CMemoAttachment*>& attachments) {
    if (attachments.empty()) return change.ok();
    // From version 10 on, the loaded attachment already holds the names needed for the removals,
    // so no query is made. Below that, the names have to be read from the database first.
    if (iosMajor >= 10) {
        for (const CMemoAttachment* attachment : attachments) {
            if (!attachment) continue;
            if (registry) {
                NoteRemoval(attachment->identifier);
                for (const NotePreview& preview : attachment->previews) NoteRemoval(preview.fileName);
            }
            if (!change.Run(FormatString(kDeleteLinkedSql, attachment->previewKey, attachment->previewKey))) return false;
        }
        return true;
    }
    std::vector<int64_t> keys;
    for (const CMemoAttachment* attachment : attachments) {
        if (!attachment) continue;
        // An attachment stands for its own row and those of its previews: previewKey 12 with
        // previewKeys 15 and 16 puts 12, 15 and 16 in the list.
        keys.push_back(attachment->previewKey);
        keys.insert(keys.end(), attachment->previewKeys.begin(), attachment->previewKeys.end());
    }
    if (keys.empty()) return change.ok();  // "IN )" would fail the whole request
    // The names are read before the deletes, since the removal paths are built from columns of the
    // very rows that go.
    const std::string sql = StatementForIds(kOldAttachmentRowsSql, keys);
    TableRows rows(change.db(), sql.c_str());
    if (!rows.ok()) {
        change.Fail(rows.error());
        return false;
    }
    for (int r = 0; r < rows.rows(); ++r) {
        const int key = rows.cell(r, 0) ? std::atoi(rows.cell(r, 0)) : 0;
        const std::string fileName = Text(rows.cell(r, 1)), identifier = Text(rows.cell(r, 2));
        // The path depends on whether the row has a file name: identifier X with a.jpg gives
        // X/a.jpg, and X without a name gives X.png.
        if (registry) NoteRemoval(fileName.empty() ? identifier + kPngSuffix : identifier + "/" + fileName);
        if (!change.Run(FormatString(kDeleteObjectSql, key)) || !change.Run(FormatString(kDeletePreviewLinkSql, key)))
            return false;
    }
    return true;
}

int CMemoManager::DeleteSeletedAttachmentWork(CCallBack* callback) {
    FrameLog(kAttachmentWork, __LINE__, kAttachmentBegin);
    const std::vector<CMemoAttachment*> chosen = recordRoots.FirstRootOnly(selectedAttachments, kAttachmentWork);
    // Unlike the delete of notes, an empty choice is a failure here, and no wipe follows.
    if (chosen.empty()) {
        ReportCode(callback, kNotesCodes.failed);
        FrameLog(kAttachmentWork, __LINE__, kAttachmentEnd);
        return -1;
    }
    bool ok = true;
    try {
        const std::wstring store = FlatDatabasePath(kNoteStoreFileId);
        // Without this database ok stays true and the request goes on to the wipe, which settles
        // the result.
        if (IsThere(store))
            ok = RunDeleteTransaction(store, kAttachmentWork, [&](ChangeTransaction& change) {
                DeleteSelectedAttachments(change, chosen);
            });
    } catch (...) {
        FrameLog(kAttachmentWork, __LINE__, kAttachmentException);
        // An exception ends like a failed transaction, so removals noted before it are dropped
        // below as well.
        ok = false;
    }
    if (!ok) {
        pendingRemovals.Drop();
        ReportCode(callback, kNotesCodes.failed);
        return -1;
    }
    return WipeDeletedRecordWork(callback);
}
