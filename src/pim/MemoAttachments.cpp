// The attachments of NoteStore.sqlite notes: their object rows read into attachment records, the files
// that hold them found in the backup (or copied for write-back), put in the order the note body names
// them, table and web-link summaries put in the body's placeholders, and the preview step of write-back
// mode.
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <set>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"
#include "device/ManagerHost.h"
#include "pim/MemoManager.h"
#include "pim/NoteBody.h"
#include "ravelbox/ConfigureTool.h"
#include "ravelbox/MbdbIndex.h"

namespace {

const char* const kSource = "MemoManager";
const LogPlace kPreviews{"CMemoManager::LoadAttachmentPreviews", kSource};

const char* const kPreviewGroupsSql = "SELECT Z_4ATTACHMENTS,Z_5PREVIEWIMAGES FROM Z_4PREVIEWIMAGES";
const char* const kAttachmentRowsSql =
    "SELECT Z_PK,ZIDENTIFIER,ZMEDIA,ZNOTE,ZTYPEUTI FROM ZICCLOUDSYNCINGOBJECT WHERE ZMEDIA IS NOT NULL OR ZNOTE IS NOT "
    "NULL;";
const char* const kMediaPathSql =
    "select z_pk, ZCLOUDSTATE,ZIDENTIFIER,ZFILESIZE,ZFILENAME from ZICCLOUDSYNCINGOBJECT where z_pk = ?";
const char* const kNoteAttachmentsSql9 =
    "SELECT Z_PK,Z_ENT,ZFILESIZE,ZFILENAME,ZIDENTIFIER,ZTITLE1,ZMEDIA FROM ZICCLOUDSYNCINGOBJECT where ZNOTE =?;";
const char* const kSummariesSql =
    "select z_pk,zidentifier,zsummary from ZICCLOUDSYNCINGOBJECT where ztypeuti = 'com.apple.notes.table' or "
    "ztypeuti = 'public.url';";
const char* const kLinksSql =
    "SELECT Z_PK,ZIDENTIFIER,ZATTACHMENT,ZATTACHMENT1 FROM ZICCLOUDSYNCINGOBJECT WHERE ZATTACHMENT IS NOT NULL OR "
    "ZATTACHMENT1 IS NOT NULL;";
const char* const kNoteAttachmentsSql10 =
    "SELECT Z_PK,Z_ENT,ZFILESIZE,ZFILENAME,ZIDENTIFIER,ZTITLE1 FROM ZICCLOUDSYNCINGOBJECT where ZNOTE =?;";
const char* const kPreviewRowsSql =
    "SELECT Z_PK,ZATTACHMENT1,ZIDENTIFIER,ZFILENAME FROM ZICCLOUDSYNCINGOBJECT WHERE ZATTACHMENT1 IS NOT NULL AND "
    "ZFILENAME IS NOT NULL;";
// The %d here and in the two queries for single objects below is filled by FormatString from an
// int32_t key, so a new statement is prepared for each key instead of one being reset and bound
// again.
const char* const kPreviewImagesSql = "SELECT Z_PK,ZIDENTIFIER,ZMODIFIEDDATE FROM ZICCLOUDSYNCINGOBJECT WHERE ZATTACHMENT = %d;";
const char* const kOldPreviewGroupsSql = "SELECT Z_4ATTACHMENTS,Z_5PREVIEWIMAGES FROM Z_4PREVIEWIMAGES;";
const char* const kOldPreviewMediaSql =
    "select ZMEDIA, ZMODIFICATIONDATE, ZFILESIZE from ZICCLOUDSYNCINGOBJECT where Z_PK = %d;";
const char* const kOldPreviewIdentifierSql = "select ZIDENTIFIER from ZICCLOUDSYNCINGOBJECT where Z_PK = %d;";

const char* const kPreviewsFolder = "Previews/";
const char* const kPngSuffix = ".png";
const char* const kNotAName = "[Ravelbox] : preview folder name is no plain name, no path made: %s";
// Three bytes in UTF-8. ApplyTableAndUrlSummaries steps and replaces by this size, so positions in
// the body are byte offsets, not character counts.
const std::string kPlaceholder = "\xEF\xBF\xBC";  // U+FFFC, where an attachment stands in the text

// Owns one prepared statement and finalizes it at the end of its scope; finalizing null does
// nothing, so a failed or skipped prepare needs no special case. Use out() for one prepare per
// object, since a second would overwrite the pointer and lose the first statement.
class Statement {
public:
    ~Statement() { sqlite3_finalize(stmt_); }
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Calls row for each result row until the query ends, fails or stop is set. Both pointers may be
// null: without stop the loop runs to the end, without reading the way it ended is not noted.
template <class Row>
void StepRows(FrameReading* reading, sqlite3_stmt* stmt, const std::atomic<bool>* stop, Row row) {
    // The starting value counts when stop is set before the first step: the end is then noted as a
    // normal one. When stop comes after a row, rc is still SQLITE_ROW and nothing is noted, so a
    // cancelled read does not look like a damaged file.
    int rc = SQLITE_DONE;
    while (!(stop && *stop) && (rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    if (reading && rc != SQLITE_ROW) reading->NoteStepEnd(rc);
}

// A NULL column gives a null pointer, which std::string must not be built from, so it becomes an
// empty text. A value with a NUL byte inside ends at that byte.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// A name taken from a database that may become a path below a folder: one name, no way out of it.
bool PlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// A preview group list grows as the table lists it: a preview of the attachment of the group made last
// goes to the first group of that attachment.
void AddToGroups(std::vector<NotePreviewGroup>& groups, int32_t attachment, int32_t preview, bool firstInList) {
    // Zero is what the callers pass for a NULL cell, so such a row links nothing and is dropped.
    if (attachment == 0 || preview == 0) return;
    // Compares with the last group alone. With firstInList false, the rows (5,10) (5,11) (7,12)
    // (5,13) (5,14) give three groups: attachment 5 with first preview 10 and list 11, 14;
    // attachment 7 with first preview 12; and attachment 5 again with first preview 13. The row
    // (5,14) passes this test on the third group but is added to the first.
    if (!groups.empty() && groups.back().attachment == attachment) {
        for (NotePreviewGroup& group : groups)
            if (group.attachment == attachment) {
                group.previews.push_back(preview);
                break;
            }
        return;
    }
    NotePreviewGroup group;
    group.attachment = attachment;
    group.firstPreview = preview;
    // The live reader passes false, because MatchPreview compares firstPreview separately from the
    // list. The preview step passes true, because it walks the list alone and would otherwise miss
    // the first preview.
    if (firstInList) group.previews.push_back(preview);
    groups.push_back(std::move(group));
}

// The part of a relative path after its last "/", when it has one.
bool NameAfterSlash(const std::string& path, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    name = path.substr(slash + 1);
    return true;
}

}  // namespace

// ---- Lookups -----------------------------------------------------------------------------------------

std::wstring CMemoManager::CopyCandidate(const std::string& fileId) {
    if (!registry) return std::wstring();
    return AnsiToWide(registry->CopyFileToDevicesDirectory(registry->workFolder, fileId));
}

// Without a registry the text is searched among the relative paths of the device. With one, the
// records whose path contains the text are tried in order, and the first that yields a copy wins;
// a record that can't be copied does not end the search.
std::wstring CMemoManager::FindAttachmentFile(const std::string& text) {
    // An empty text is contained in every path: it names no file.
    if (text.empty()) return std::wstring();
    if (!registry) return FindFileByRelativePath(device, text);
    for (MbdbEntry* entry : registry->FindRecordsContaining(text)) {
        if (!entry) continue;
        std::wstring copy = CopyCandidate(entry->fileId);
        if (!copy.empty()) return copy;
    }
    return std::wstring();
}

// ---- iOS 9 -------------------------------------------------------------------------------------------

void CMemoManager::ReadNoteStoreTables(FrameReading& reading, NoteStoreTables& tables) {
    if (std::unique_ptr<TableRows> rows = reading.Query(kPreviewGroupsSql)) {
        for (int r = 0; r < rows->rows() && !stop; ++r) {
            const char* attachment = rows->cell(r, 0);
            const char* preview = rows->cell(r, 1);
            AddToGroups(tables.groups, attachment ? std::atoi(attachment) : 0, preview ? std::atoi(preview) : 0, false);
        }
    }
    Statement rows;
    if (reading.Prepare(kAttachmentRowsSql, rows.out()) == SQLITE_OK) {
        StepRows(&reading, rows.get(), &stop, [&](sqlite3_stmt* s) {
            NoteAttachmentRow row;
            row.primaryKey = sqlite3_column_int64(s, 0);
            row.identifier = ColumnText(s, 1);
            row.media = static_cast<int32_t>(sqlite3_column_int64(s, 2));
            row.note = sqlite3_column_int64(s, 3);
            // Kind 2 is the one kind kept here; whatever else the type text maps to is stored as
            // 0.
            row.kind = NoteAttachmentKind(ColumnText(s, 4)) == 2 ? 2 : 0;
            tables.rows.push_back(std::move(row));
        });
    }
    Statement media;
    if (tables.rows.empty() || reading.Prepare(kMediaPathSql, media.out()) != SQLITE_OK) return;
    for (const NoteAttachmentRow& row : tables.rows) {
        if (stop) return;
        // One statement serves every row. SQLite refuses to bind to a statement that has been
        // stepped and not reset, so the reset must come before the bind.
        sqlite3_reset(media.get());
        sqlite3_bind_int(media.get(), 1, row.media);
        StepRows(&reading, media.get(), &stop, [&](sqlite3_stmt* s) {
            // The path is the media object's identifier as folder and its file name below it, such
            // as "ABC/photo.jpg", in the form FindFileByRelativePath is later given.
            tables.mediaPaths.emplace(row.media, ColumnText(s, 2) + "/" + ColumnText(s, 4));
        });
    }
}

// Answers whether the row belongs to a note already read, not whether a record was made: with an
// owner but no preview group it still returns true, and ReadNoteStoreNotes then handles the row no
// further. With false the caller goes on to try the row as a preview and as a note.
bool CMemoManager::AddAttachmentRow(int64_t primaryKey, int64_t notePk, double modified, const NoteStoreTables& tables,
                                    size_t firstNote) {
    CMemo* owner = nullptr;
    // Starts at firstNote because primary keys are unique within one store only: a note of an
    // earlier root may carry the same number.
    for (size_t i = firstNote; i < memos.size() && !owner; ++i)
        if (memos[i]->primaryKey == notePk) owner = memos[i];
    if (!owner) return false;
    for (const NotePreviewGroup& group : tables.groups) {
        if (group.attachment != primaryKey) continue;
        std::unique_ptr<CMemoAttachment> attachment(new CMemoAttachment());
        attachment->primaryKey = static_cast<int32_t>(primaryKey);
        attachment->modificationDate = modified;
        attachment->previewKey = group.firstPreview;
        attachment->previewKeys = group.previews;
        // The raw pointer goes into the note's list while the unique_ptr still owns the record, so
        // a failing push_back leaks nothing. From release() on the list is the owner, and whoever
        // deletes a record must take it out of recordRoots first.
        owner->attachments.push_back(attachment.get());
        KeepRoot(attachment.release());
        break;
    }
    return true;
}

// Gives the file of a preview row to the attachment that lists its key, and stops at the first
// such attachment. The attachment must already have been added by AddAttachmentRow, since nothing
// is remembered for later rows.
void CMemoManager::MatchPreview(int64_t primaryKey, const std::string& identifier, size_t firstNote) {
    const std::string name = identifier + kPngSuffix;  // the ANSI code page is UTF-8 here
    // Called after a key has matched, so no file is copied or searched for rows that are nobody's
    // preview. The size is filled in by the registry alone; in the other case it stays 0.
    auto lookUp = [&](int64_t& size) -> std::wstring {
        if (registry) return AnsiToWide(registry->CopyNotesFile(name, size));
        return FindFileByRelativePath(device, name);
    };
    for (size_t i = firstNote; i < memos.size(); ++i) {
        for (CMemoAttachment* attachment : memos[i]->attachments) {
            // The first preview takes precedence: it overwrites name, path and size even if
            // another preview has filled them before, and even if its own lookup gives an empty
            // path.
            if (primaryKey == attachment->previewKey) {
                int64_t size = 0;
                attachment->identifier = attachment->fileName = name;
                attachment->filePath = lookUp(size);
                attachment->fileSize = static_cast<int32_t>(size);
                return;
            }
            if (std::find(attachment->previewKeys.begin(), attachment->previewKeys.end(), primaryKey) ==
                attachment->previewKeys.end())
                continue;
            int64_t size = 0;
            const std::wstring path = lookUp(size);
            // A further preview is a fallback: it is taken when the attachment has no file yet and
            // this lookup found one. Name, size and path change together, so they describe the
            // same file.
            if (attachment->filePath.empty() && !path.empty()) {
                attachment->identifier = attachment->fileName = name;
                attachment->fileSize = static_cast<int32_t>(size);
                attachment->filePath = path;
            }
            return;
        }
    }
}

// Runs after the notes of the store are made, as it walks memos from firstNote. Its records are
// appended behind those AddAttachmentRow put in the same list, and OrderNoteAttachments then sorts
// and trims both together.
void CMemoManager::GetNoteAttachments(FrameReading& reading, const NoteStoreTables& tables, size_t firstNote) {
    if (stop) return;
    Statement stmt;
    bool prepared = false;
    for (size_t i = firstNote; i < memos.size() && !stop; ++i) {
        CMemo* note = memos[i];
        // A note that no collected row names has no attachments to query. The statement is
        // prepared at the first note that passes, so a store without attachments prepares none.
        const bool named = std::any_of(tables.rows.begin(), tables.rows.end(),
                                       [&](const NoteAttachmentRow& row) { return row.note == note->primaryKey; });
        if (!named) continue;
        if (!prepared) {
            if (reading.Prepare(kNoteAttachmentsSql9, stmt.out()) != SQLITE_OK) return;
            prepared = true;
        }
        sqlite3_reset(stmt.get());
        sqlite3_bind_int64(stmt.get(), 1, note->primaryKey);
        StepRows(&reading, stmt.get(), &stop, [&](sqlite3_stmt* s) {
            std::unique_ptr<CMemoAttachment> attachment(new CMemoAttachment());
            attachment->primaryKey = static_cast<int32_t>(sqlite3_column_int64(s, 0));
            attachment->fileSize = static_cast<int32_t>(sqlite3_column_int64(s, 2));
            const std::string identifier = ColumnText(s, 4);
            // A row without an identifier still becomes a record, but with no path and no kind
            // from the tables: an empty text must not be used for a search.
            if (!identifier.empty()) {
                attachment->identifier = identifier;
                attachment->previewPath = FindFileByRelativePath(device, identifier);
                for (const NoteAttachmentRow& row : tables.rows)
                    if (row.identifier == identifier) {
                        attachment->kind = row.kind;
                        break;
                    }
                // A NULL ZMEDIA reads as 0; when no path was collected under the key, filePath
                // stays empty.
                auto media = tables.mediaPaths.find(static_cast<int32_t>(sqlite3_column_int64(s, 6)));
                if (media != tables.mediaPaths.end()) attachment->filePath = FindFileByRelativePath(device, media->second);
            }
            note->attachments.push_back(attachment.get());
            KeepRoot(attachment.release());
        });
        OrderNoteAttachments(*note);
    }
}

// ---- iOS 10 ------------------------------------------------------------------------------------------

void CMemoManager::GetTableAndUrlSummaries(FrameReading& reading) {
    if (stop) return;
    Statement stmt;
    if (reading.Prepare(kSummariesSql, stmt.out()) != SQLITE_OK) return;
    StepRows(&reading, stmt.get(), &stop, [&](sqlite3_stmt* s) {
        const std::string identifier = ColumnText(s, 1);
        if (identifier.empty()) return;
        summaryIdentifiers.emplace(sqlite3_column_int64(s, 0), identifier);
        attachmentSummaries.emplace(identifier, ColumnText(s, 2));
    });
}

// Reads the links once into memory so that GetNoteAttachmentsiOS10 can scan them for each
// attachment without another query. Of the two link columns one may be NULL; it reads as 0.
void CMemoManager::ReadAttachmentLinks(FrameReading& reading, std::vector<NoteAttachmentLink>& links) {
    Statement stmt;
    if (reading.Prepare(kLinksSql, stmt.out()) != SQLITE_OK) return;
    StepRows(&reading, stmt.get(), &stop, [&](sqlite3_stmt* s) {
        NoteAttachmentLink link;
        link.primaryKey = sqlite3_column_int64(s, 0);
        link.identifier = ColumnText(s, 1);
        link.attachment = sqlite3_column_int64(s, 2);
        link.attachment1 = sqlite3_column_int64(s, 3);
        links.push_back(std::move(link));
    });
}

void CMemoManager::GetNoteAttachmentsiOS10(FrameReading& reading, const std::vector<NoteAttachmentLink>& links,
                                           size_t firstNote) {
    if (stop || firstNote >= memos.size()) return;
    Statement stmt;
    if (reading.Prepare(kNoteAttachmentsSql10, stmt.out()) != SQLITE_OK) return;
    for (size_t i = firstNote; i < memos.size() && !stop; ++i) {
        CMemo* note = memos[i];
        sqlite3_reset(stmt.get());
        sqlite3_bind_int64(stmt.get(), 1, note->primaryKey);
        StepRows(&reading, stmt.get(), &stop, [&](sqlite3_stmt* s) {
            std::unique_ptr<CMemoAttachment> attachment(new CMemoAttachment());
            attachment->primaryKey = static_cast<int32_t>(sqlite3_column_int64(s, 0));
            attachment->fileSize = static_cast<int32_t>(sqlite3_column_int64(s, 2));
            const std::string identifier = ColumnText(s, 4);
            if (!identifier.empty()) {
                attachment->filePath = FindAttachmentFile(identifier);
                attachment->identifier = identifier;
            }
            std::string linked;
            // Both link columns add the row's key to previewKeys, but an identifier is taken from
            // ZATTACHMENT links alone, and the last one wins. For attachment 12, links 40 "P1" and
            // 41 "P2" through ZATTACHMENT and 42 through ZATTACHMENT1 give the keys 40, 41, 42 and
            // the identifier "P2". A row that names it in both columns counts as a ZATTACHMENT1
            // link.
            for (const NoteAttachmentLink& link : links) {
                if (link.attachment1 == attachment->primaryKey) {
                    attachment->previewKeys.push_back(static_cast<int32_t>(link.primaryKey));
                } else if (link.attachment == attachment->primaryKey) {
                    attachment->previewKeys.push_back(static_cast<int32_t>(link.primaryKey));
                    linked = link.identifier;
                    attachment->kind = 0;
                }
            }
            // Without a linked preview the attachment's own file serves as its preview.
            attachment->previewPath = linked.empty() ? attachment->filePath : FindAttachmentFile(linked);
            note->attachments.push_back(attachment.get());
            KeepRoot(attachment.release());
        });
        OrderNoteAttachments(*note);
        // Must follow OrderNoteAttachments, which sets the kinds from the note body; tested
        // earlier, tables and links would not yet be marked as 4 or 5.
        const bool summarised = std::any_of(note->attachments.begin(), note->attachments.end(),
                                            [](const CMemoAttachment* a) { return a->kind == 4 || a->kind == 5; });
        if (summarised) ApplyTableAndUrlSummaries(*note);
    }
}

// ---- Order and summaries -------------------------------------------------------------------------------

void CMemoManager::OrderNoteAttachments(CMemo& note) {
    if (stop) return;
    std::vector<CMemoAttachment*>& list = note.attachments;
    const size_t n = note.attachmentIds.size(), m = list.size();
    if (n == 0 || m == 0) return;
    if (n <= m) {
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < m; ++j) {
                if (list[j]->identifier != note.attachmentIds[i]) continue;
                // With identifiers B, A and records A, B, C, the first round swaps to B, A, C, the
                // second finds A in place, and the trim below frees C. The kind is set after the
                // swap, so it goes to the record now at position i; the kinds list may be shorter
                // than the identifiers.
                std::swap(list[i], list[j]);
                if (i < note.attachmentKinds.size()) list[i]->kind = note.attachmentKinds[i];
            }
    } else {
        // Each record once, at the first identifier that names it.
        std::vector<CMemoAttachment*> collected;
        // An identifier repeated in the body must not list its record twice, as it would then be
        // freed twice. Identifiers A, A, B with records A, B give A, B.
        std::set<const CMemoAttachment*> taken;
        for (const std::string& identifier : note.attachmentIds)
            for (CMemoAttachment* attachment : list)
                if (attachment->identifier == identifier && taken.insert(attachment).second)
                    collected.push_back(attachment);
        // When no identifier matches, the records are kept in their old order instead of all being
        // freed.
        if (!collected.empty()) {
            for (CMemoAttachment* attachment : list)
                if (!taken.count(attachment)) {
                    recordRoots.Forget(attachment);
                    delete attachment;
                }
            list = std::move(collected);
        }
    }
    // Reached with a surplus after the swapping branch alone: the other one starts with fewer
    // records than identifiers. With 5 records and 3 identifiers the last two are freed.
    while (list.size() > n) {
        recordRoots.Forget(list.back());
        delete list.back();
        list.pop_back();
    }
}

// Pairs the placeholder at position i in the text with the attachment at position i, so the list
// must have been put in body order first. An attachment of kind 4 or 5 with a summary and a mark
// gives way to its text; the others stay.
void CMemoManager::ApplyTableAndUrlSummaries(CMemo& note) {
    std::vector<size_t> marks;
    for (size_t at = note.bodyText.find(kPlaceholder); at != std::string::npos;
         at = note.bodyText.find(kPlaceholder, at + kPlaceholder.size()))
        marks.push_back(at);
    std::vector<std::pair<size_t, const std::string*>> replacements;  // mark position, summary
    std::set<size_t> replaced;
    for (size_t i = 0; i < note.attachments.size(); ++i) {
        const CMemoAttachment* attachment = note.attachments[i];
        if (attachment->kind != 4 && attachment->kind != 5) continue;
        auto summary = attachmentSummaries.find(attachment->identifier);
        if (summary == attachmentSummaries.end() || i >= marks.size()) continue;
        // Points into attachmentSummaries instead of copying, so that map must not change before
        // the replacements are done.
        replacements.emplace_back(marks[i], &summary->second);
        replaced.insert(i);
    }
    // From the last mark to the first, so the earlier positions stay valid.
    std::sort(replacements.begin(), replacements.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    // For the body "x", mark, "y", mark with an image and a table, the marks are at bytes 1 and 5.
    // The table's summary replaces the three bytes at 5 and the image's mark at 1 stays.
    for (const auto& replacement : replacements) note.bodyText.replace(replacement.first, kPlaceholder.size(), *replacement.second);
    // The replaced records are removed along with their marks, so the attachments left still match
    // the marks left by position.
    std::vector<CMemoAttachment*> kept;
    for (size_t i = 0; i < note.attachments.size(); ++i) {
        if (!replaced.count(i)) {
            kept.push_back(note.attachments[i]);
            continue;
        }
        recordRoots.Forget(note.attachments[i]);
        delete note.attachments[i];
    }
    note.attachments = std::move(kept);
}

// ---- The preview step (write-back) ---------------------------------------------------------------------

void CMemoManager::LoadAttachmentPreviews(std::wstring root) {
    if (!registry) return;
    FoundDatabase found;
    found.path = root + AnsiToWide("/" + kNoteStoreFileId);
    {
        std::wstring normal = found.path;
        NormalizePathW(normal);
        // Tested before the old list is touched, so a root without a store leaves the records of
        // an earlier call in place.
        if (!FileExists(NativePathW(normal).c_str())) return;
    }
    // From iOS 10 on each call that gets here rebuilds the list. Besides dropping old records this
    // keeps the image pass below to the rows of this store. On iOS 9 the records add up.
    if (iosMajor >= 10) {
        for (CMemoAttachment* attachment : previewAttachments) {
            recordRoots.Forget(attachment);
            delete attachment;
        }
        previewAttachments.clear();
    }
    ReadDb db;
    if (OpenFoundDatabase(found, root, db) != kReadOk) return;
    const std::atomic<bool>* noStop = nullptr;  // this step runs to its end
    auto keep = [&](CMemoAttachment* attachment) {
        previewAttachments.push_back(attachment);
        KeepRoot(attachment);
    };
    auto previewCandidates = [&](const std::string& identifier, CMemoAttachment& attachment) {
        if (identifier.empty()) return;  // "Previews/" alone names every preview
        for (MbdbEntry* entry : registry->FindRecordsContaining(kPreviewsFolder + identifier)) {
            if (!entry) continue;
            NameAfterSlash(entry->relativePath, attachment.fileName);
            attachment.previewPath = CopyCandidate(entry->fileId);
            // On iOS 9 the first record with a copy ends the search. From iOS 10 on the loop goes
            // through every match, and a later one replaces name and path.
            if (iosMajor < 10 && !attachment.previewPath.empty()) return;
        }
    };
    if (iosMajor >= 10) {
        Statement rows;
        if (sqlite3_prepare_v2(db.get(), kPreviewRowsSql, -1, rows.out(), nullptr) == SQLITE_OK) {
            StepRows(nullptr, rows.get(), noStop, [&](sqlite3_stmt* s) {
                std::unique_ptr<CMemoAttachment> attachment(new CMemoAttachment());
                attachment->primaryKey = static_cast<int32_t>(sqlite3_column_int64(s, 0));
                attachment->previewKey = static_cast<int32_t>(sqlite3_column_int64(s, 1));
                const std::string folder = ColumnText(s, 2);
                attachment->identifier = folder + "/" + ColumnText(s, 3);
                // The folder comes from the database and becomes part of a path below root. A name
                // that could lead elsewhere leaves filePath empty and is logged; the record itself
                // is still kept.
                if (PlainName(folder)) attachment->filePath = root + AnsiToWide("/" + folder);
                else FrameError(kPreviews, __LINE__, kNotAName, folder.c_str());
                attachment->fileSize = 1000;
                keep(attachment.release());
            });
        }
        // A second pass, after the rows are complete: previewKey, taken from ZATTACHMENT1, is the
        // object whose images are looked up.
        for (CMemoAttachment* attachment : previewAttachments) {
            Statement images;
            const std::string sql = FormatString(kPreviewImagesSql, attachment->previewKey);
            if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, images.out(), nullptr) != SQLITE_OK) continue;
            StepRows(nullptr, images.get(), noStop, [&](sqlite3_stmt* s) {
                const std::string identifier = ColumnText(s, 1);
                NotePreview preview;
                preview.key = static_cast<int32_t>(sqlite3_column_int64(s, 0));
                preview.fileName = identifier + kPngSuffix;
                attachment->previews.push_back(std::move(preview));
                // Every image is listed in previews, but once a file has been copied no other is
                // searched. The date therefore comes from the last image that was searched for.
                if (!attachment->previewPath.empty()) return;
                previewCandidates(identifier, *attachment);
                attachment->modificationDate = static_cast<double>(sqlite3_column_int64(s, 2));
            });
        }
        return;
    }
    std::vector<NotePreviewGroup> groups;
    Statement groupRows;
    if (sqlite3_prepare_v2(db.get(), kOldPreviewGroupsSql, -1, groupRows.out(), nullptr) == SQLITE_OK) {
        StepRows(nullptr, groupRows.get(), noStop, [&](sqlite3_stmt* s) {
            AddToGroups(groups, sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), true);
        });
    }
    for (const NotePreviewGroup& group : groups) {
        std::unique_ptr<CMemoAttachment> owned(new CMemoAttachment());
        CMemoAttachment* attachment = owned.get();  // freed with owned unless a preview keeps it
        bool kept = false;
        Statement media;
        const std::string mediaSql = FormatString(kOldPreviewMediaSql, group.attachment);
        if (sqlite3_prepare_v2(db.get(), mediaSql.c_str(), -1, media.out(), nullptr) == SQLITE_OK) {
            StepRows(nullptr, media.get(), noStop, [&](sqlite3_stmt* s) {
                attachment->primaryKey = group.attachment;
                // Here previewKey holds the object's ZMEDIA value, unlike in AddAttachmentRow,
                // where it is the group's first preview.
                attachment->previewKey = static_cast<int32_t>(sqlite3_column_int64(s, 0));
                attachment->modificationDate = static_cast<double>(sqlite3_column_int64(s, 1));
                attachment->fileSize = static_cast<int32_t>(sqlite3_column_int64(s, 2));
            });
        }
        for (int32_t preview : group.previews) {
            attachment->previewKeys.push_back(preview);
            // The keys are collected to the end of the group, while the search for a file stops at
            // the first copy.
            if (!attachment->previewPath.empty()) continue;
            Statement identifiers;
            const std::string sql = FormatString(kOldPreviewIdentifierSql, preview);
            if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, identifiers.out(), nullptr) != SQLITE_OK) continue;
            StepRows(nullptr, identifiers.get(), noStop, [&](sqlite3_stmt* s) {
                if (!attachment->previewPath.empty()) return;
                previewCandidates(ColumnText(s, 0), *attachment);
            });
            // A group whose previews yield no copy is freed with owned at the end of the round.
            // After release() the raw pointer stays usable for the remaining keys because the list
            // now holds the record, and kept prevents a second entry.
            if (!attachment->previewPath.empty() && !kept) {
                previewAttachments.push_back(attachment);
                owned.release();
                KeepRoot(attachment);
                kept = true;
            }
        }
    }
}
