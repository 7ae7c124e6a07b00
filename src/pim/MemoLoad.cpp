// Loading the notes of every backup root: by iOS major, the live rows of notes.sqlite and NoteStore.sqlite
// and the notes Deepsift restores from their free space, with the body rows the readers share.
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "Common/Config.h"
#include "Common/GeneralFunction.h"
#include "pim/MemoManager.h"
#include "pim/NoteBody.h"

namespace {

const char* const kSource = "MemoManager";
const LogPlace kLoad{"CMemoManager::LoadMemo", kSource};
const LogPlace kOldLive{"CMemoManager::GetMemoFromSqliteTable", kSource};
const LogPlace kOldDeleted{"CMemoManager::GetDeletedMemoFromSqliteFile", kSource};
const LogPlace kStoreLive9{"CMemoManager::GetMemoFromSqliteTableHighVersion", kSource};
const LogPlace kStoreDeleted9{"CMemoManager::GetDeletedMemoFromSqliteFileHighVersion", kSource};
const LogPlace kStoreLive10{"CMemoManager::GetMemoFromSqliteTableiOS10", kSource};
const LogPlace kStoreDeleted10{"CMemoManager::GetDeletedMemoFromSqliteFileiOS10", kSource};

const char* const kNotFile = "[Ravelbox] : CMemoManager load memo failed for not file";
const char* const kDeletedEntry = "[Ravelbox] : GetDeletedMemoFromSqliteFile";
const char* const kOldNotesName = "notes.sqlite";
const char* const kNoteStoreName = "NoteStore.sqlite";

// The LEFT JOIN keeps a note whose body row is gone; its ZCONTENT is NULL and the note gets an
// empty text.
const char* const kOldNotesSql =
    "select ZTITLE,ZSUMMARY,ZMODIFICATIONDATE,ZCREATIONDATE,ZCONTENT,ZNOTE.[Z_PK],ZNOTE.[ZAUTHOR] from znote LEFT "
    "JOIN ZNOTEBODY ON ZNOTE.ZBODY = ZNOTEBODY.Z_PK order by ZMODIFICATIONDATE desc";
const char* const kOldBodiesSql = "SELECT Z_PK,ZCONTENT FROM ZNOTEBODY";
const char* const kNoteDataSql = "SELECT Z_PK,ZNOTE,ZDATA FROM ZICNOTEDATA;";
const char* const kStoreNotesSql9 =
    "SELECT note.Z_PK,note.ZNOTE,note.ZMEDIA,note.Z_ENT,note.Z_OPT,ZNOTEDATA,ZDATA,ZMODIFICATIONDATE,ZFILESIZE,"
    "ZFILENAME,ZCREATIONDATE,ZMODIFICATIONDATE1,ZIDENTIFIER,ZTITLE1,ZMARKEDFORDELETION FROM ZICCLOUDSYNCINGOBJECT as "
    "note,ZICNOTEDATA as noteData where note.ZNOTEDATA=noteData.Z_PK and ZCLOUDSTATE IS NOT NULL and note.Z_ENT "
    "in(4,8,5,9)  order by ZMODIFICATIONDATE1 desc";
// The first fifteen columns are those of the iOS 9 query in the same order, so ReadNoteStoreNotes
// uses the same column numbers for both. The two added dates stand at 15 and 16 and are read in
// the iOS 10 branch alone.
const char* const kStoreNotesSql10 =
    "SELECT note.Z_PK,note.ZNOTE,note.ZMEDIA,note.Z_ENT,note.Z_OPT,ZNOTEDATA,ZDATA,ZMODIFICATIONDATE,ZFILESIZE,"
    "ZFILENAME,ZCREATIONDATE,ZMODIFICATIONDATE1,ZIDENTIFIER,ZTITLE1,ZMARKEDFORDELETION,ZCREATIONDATE1,"
    "ZLASTVIEWEDMODIFICATIONDATE FROM ZICCLOUDSYNCINGOBJECT as note,ZICNOTEDATA as noteData where "
    "note.ZNOTEDATA=noteData.Z_PK and ZCLOUDSTATE IS NOT NULL and note.Z_ENT in(4,8,5,9) order by "
    "ZMODIFICATIONDATE1 desc";
// The same with the entity numbers a store gives in Z_PRIMARYKEY: attachment, note, preview, note.
const char* const kStoreOwnNotesSql9 =
    "SELECT note.Z_PK,note.ZNOTE,note.ZMEDIA,note.Z_ENT,note.Z_OPT,ZNOTEDATA,ZDATA,ZMODIFICATIONDATE,ZFILESIZE,"
    "ZFILENAME,ZCREATIONDATE,ZMODIFICATIONDATE1,ZIDENTIFIER,ZTITLE1,ZMARKEDFORDELETION FROM ZICCLOUDSYNCINGOBJECT as "
    "note,ZICNOTEDATA as noteData where note.ZNOTEDATA=noteData.Z_PK and ZCLOUDSTATE IS NOT NULL and note.Z_ENT "
    "in(?,?,?,?)  order by ZMODIFICATIONDATE1 desc";
const char* const kStoreOwnNotesSql10 =
    "SELECT note.Z_PK,note.ZNOTE,note.ZMEDIA,note.Z_ENT,note.Z_OPT,ZNOTEDATA,ZDATA,ZMODIFICATIONDATE,ZFILESIZE,"
    "ZFILENAME,ZCREATIONDATE,ZMODIFICATIONDATE1,ZIDENTIFIER,ZTITLE1,ZMARKEDFORDELETION,ZCREATIONDATE1,"
    "ZLASTVIEWEDMODIFICATIONDATE FROM ZICCLOUDSYNCINGOBJECT as note,ZICNOTEDATA as noteData where "
    "note.ZNOTEDATA=noteData.Z_PK and ZCLOUDSTATE IS NOT NULL and note.Z_ENT in(?,?,?,?) order by "
    "ZMODIFICATIONDATE1 desc";
const char* const kEntitiesSql = "SELECT Z_ENT,Z_NAME FROM Z_PRIMARYKEY";
// Newer stores date a note whose other creation dates are empty here.
const char* const kCreationDate3Sql = "SELECT ZCREATIONDATE3 FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = ?";

const char* const kOldNoteTable = "ZNOTE";
const char* const kOldBodyTable = "ZNOTEBODY";
const char* const kObjectTable = "ZICCLOUDSYNCINGOBJECT";
const char* const kNoteDataTable = "ZICNOTEDATA";

// Positions of the deleted-row cells: ZNOTEBODY, ZNOTE of notes.sqlite; the iOS 9 store.
constexpr size_t kBodyRowCells = 5;
constexpr size_t kBodyContentCell = 4;
// Positions in a restored row, used for notes.sqlite and the iOS 9 store. The iOS 10 reader asks
// ColumnIndex for its columns by name instead, so these numbers don't affect it.
constexpr size_t kOldBodyCell = 11, kOldCreationCell = 13, kOldModificationCell = 14, kOldTitleCell = 19;
constexpr size_t kDataNoteCell = 3, kDataBlobCell = 4;
constexpr size_t kStoreNoteDataCell = 31, kStoreModificationCell = 51, kStoreCreationCell = 56, kStoreTitleCell = 76;

const unsigned char kGzipDeflate[] = {0x1F, 0x8B, 0x08};

// Owns one prepared statement. Where it is used the connection belongs to a FrameReading of the
// caller, so the statement is finalized before the database can be closed.
class Statement {
public:
    ~Statement() { sqlite3_finalize(stmt_); }
    sqlite3_stmt** out() { return &stmt_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Steps every row while stop is clear; a step that ends in an error is the file's damage.
template <class Row>
void StepRows(FrameReading& reading, sqlite3_stmt* stmt, const std::atomic<bool>& stop, Row row) {
    int rc = SQLITE_DONE;
    while (!stop && (rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    // After a stop that follows a row, rc is still SQLITE_ROW and no end is noted, so cancelling
    // is not counted as damage.
    if (rc != SQLITE_ROW) reading.NoteStepEnd(rc);
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }
bool NonEmpty(const char* text) { return text && text[0]; }

// The copy comes from malloc and must be given back with free, as AttachNoteData does, not with
// delete. No bytes give null, so a null pointer with length 0 is a valid empty body; a failed
// allocation throws.
unsigned char* CopyBytes(const void* bytes, size_t length) {
    if (!bytes || length == 0) return nullptr;
    auto* copy = static_cast<unsigned char*>(std::malloc(length));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, bytes, length);
    return copy;
}

// A REAL as whole seconds, toward zero; 0 for a value no date has.
int64_t WholeSeconds(double value) {
    // Converting a double outside the range of int64_t is undefined, and the limit lies just below
    // 2^63, about 9.22e18. Infinity and NaN are refused for the same reason. A value of -3.7 gives
    // -3.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    return static_cast<int64_t>(value);
}

// A restored row's key: its integer cell, or its rowid when that gives 0.
int32_t RestoredKey(const DbFileRow* row, size_t column) {
    int64_t key = 0;
    // SQLite stores an INTEGER PRIMARY KEY column as NULL in the record and keeps the value as the
    // rowid. A restored row therefore often has no number in this cell, and key stays 0 until the
    // rowid fills it.
    CellInteger(row, column, key);
    if (key == 0) key = row->rowid;
    return static_cast<int32_t>(key);
}

// A cell by a position that may be -1 (the column is unknown).
const DbFileCell* CellAt(const DbFileRow* row, int column) {
    return column < 0 ? nullptr : UsableCell(row, static_cast<size_t>(column));
}
// The sign is tested first, since -1 cast to size_t would be a huge position. The same holds for
// the two helpers below.
bool TextAt(const DbFileRow* row, int column, std::string& out) {
    return column >= 0 && CellText(row, static_cast<size_t>(column), out);
}
// Writes out on success alone, so a caller's value survives an unknown column or a cell that holds
// no time.
bool TimeAt(const DbFileRow* row, int column, int64_t& out) {
    double value = 0;
    if (column < 0 || !CellTime(row, static_cast<size_t>(column), value)) return false;
    out = WholeSeconds(value);
    return true;
}
bool IntegerAt(const DbFileRow* row, int column, int64_t& out) {
    return column >= 0 && CellInteger(row, static_cast<size_t>(column), out);
}

// A blob cell as a body row's data: its bytes by length, when it has some and does not start with NUL.
void TakeData(const DbFileCell* cell, NoteDataRow& row) {
    // Reads the first byte before the length is looked at, so a cell passed in must have at least
    // one byte. When the data is refused the row keeps no body, but the caller still stores it
    // under its key.
    if (!cell || cell->data[0] == 0) return;
    row.data = CopyBytes(cell->data, static_cast<size_t>(cell->length));
    row.dataLength = cell->length;
}

// An empty text passes, so a restored note may have a title without a text or the reverse.
bool Printable(const std::string& text) {
    return text.empty() || IsPrintableUtf8(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

}  // namespace

// ---- The load ----------------------------------------------------------------------------------------

int CMemoManager::LoadMemo() {
    LoadAnswers answers;
    answers.stopTestFirst = false;     // the readers test it
    answers.stopBetweenRoots = false;
    answers.alreadyLoaded = -1;
    answers.ran = 0;
    answers.unreadable = -2;           // -1 means "already loaded"
    // Set before any reader runs, as they all hand it to ToAppleTime; one value keeps the dates of
    // a whole load comparable.
    now_ = static_cast<int64_t>(std::time(nullptr));
    return RunLoad(
        LoadTexts{kLoad, nullptr, nullptr},
        [this](const std::wstring& root, bool) {
            if (iosMajor == 7 || iosMajor == 8) {
                GetMemoFromSqliteTable(root);
                GetDeletedMemoFromSqliteFile(root);
            } else if (iosMajor == 9) {
                // The order matters: this reader calls ClearNoteDataRows, so it must come before
                // the notes.sqlite reader, whose body rows GetDeletedMemoFromSqliteFile needs
                // later. It also settles the note entity that the restored NoteStore notes are
                // kept with.
                GetMemoFromSqliteTableHighVersion(root);
                GetMemoFromSqliteTable(root);
                GetDeletedMemoFromSqliteFileHighVersion(root);
                GetDeletedMemoFromSqliteFile(root);
                if (registry) LoadAttachmentPreviews(root);
            } else {
                // Reached for any version other than 7, 8 and 9, so not for 10 and later alone.
                GetMemoFromSqliteTableiOS10(root);
                GetDeletedMemoFromSqliteFileiOS10(root);
                if (registry) LoadAttachmentPreviews(root);
            }
        },
        answers);
}

// ---- Lookups in the body rows --------------------------------------------------------------------------

std::string CMemoManager::FindNoteBodyText(int32_t key) const {
    auto found = firstRow_.find(RowKey(currentRoot, NoteDatabase::Old, key));
    return found == firstRow_.end() ? std::string() : noteDataRows[found->second]->text;
}

// Copies the bytes of a NoteStore body row into the note and returns the row's position in
// noteDataRows, or -1 if there is none, in which case the note is left untouched. The iOS 10
// restore uses the position to tell which bodies are claimed.
int CMemoManager::AttachNoteData(int32_t key, CMemo& note) const {
    auto found = firstRowWithData_.find(RowKey(currentRoot, NoteDatabase::Store, key));
    if (found == firstRowWithData_.end()) return -1;
    const NoteDataRow* row = noteDataRows[found->second];
    std::free(note.bodyData);
    // CopyBytes can throw. Without this line the note would then still point at the memory just
    // freed.
    note.bodyData = nullptr;
    // A copy of its own, because the row stays in noteDataRows and another note may name the same
    // key.
    note.bodyData = CopyBytes(row->data, static_cast<size_t>(row->dataLength));
    note.bodyDataLength = row->dataLength;
    return static_cast<int>(found->second);
}

// ---- notes.sqlite ----------------------------------------------------------------------------------------

void CMemoManager::GetMemoFromSqliteTable(std::wstring root) {
    if (stop) return;
    FoundDatabase found;
    if (!FindDatabase(root, kOldNotesFileId, false, found, kOldLive, kNotFile)) return;
    FrameReading reading(loadTally, kOldLive, kOldNotesName);
    if (reading.Open(found, root) != ReadResult::Read) return;
    if (std::unique_ptr<TableRows> rows = reading.Query(kOldNotesSql)) {
        for (int r = 0; r < rows->rows() && !stop; ++r) {
            std::unique_ptr<CMemo> note(new CMemo());
            note->title = Text(rows->cell(r, 0));
            // atol's 32 bits, sign-extended, as the dates were always read.
            if (NonEmpty(rows->cell(r, 2))) note->modificationDate = ToAppleTime(Atol32(rows->cell(r, 2)), now_);
            // An empty or NULL date is skipped, not converted: 0 passed to ToAppleTime would be
            // treated as a date that was read.
            if (NonEmpty(rows->cell(r, 3))) note->creationDate = ToAppleTime(Atol32(rows->cell(r, 3)), now_);
            note->bodyText = Text(rows->cell(r, 4));
            note->primaryKey = NonEmpty(rows->cell(r, 5)) ? Atol32(rows->cell(r, 5)) : 0;
            note->author = Text(rows->cell(r, 6));
            KeepNote(note.release(), NoteDatabase::Old);
        }
    }
    // The live notes already have their text from the join. These rows are kept for
    // GetDeletedMemoFromSqliteFile, where a restored note knows its body by key alone.
    if (std::unique_ptr<TableRows> rows = reading.Query(kOldBodiesSql)) {
        for (int r = 0; r < rows->rows() && !stop; ++r) {
            std::unique_ptr<NoteDataRow> row(new NoteDataRow());
            row->key = NonEmpty(rows->cell(r, 0)) ? Atol32(rows->cell(r, 0)) : 0;
            row->text = Text(rows->cell(r, 1));
            KeepRow(row.release(), NoteDatabase::Old);
        }
    }
}

void CMemoManager::GetDeletedMemoFromSqliteFile(std::wstring root) {
    if (stop) return;
    FrameLog(kOldDeleted, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kOldNotesFileId, false, found, kOldDeleted, kNotFile)) return;
    RecoveredTables tables(found, root, nullptr, {kOldNoteTable, kOldBodyTable}, registry != nullptr);
    if (!tables.ok()) return;
    // Bodies come before notes, since the second walk looks each note's text up by key among the
    // rows kept so far, live and restored.
    WalkRecoveredRows(tables.Rows(kOldBodyTable), kBodyRowCells, stop, [&](const DbFileRow* restored) {
        std::unique_ptr<NoteDataRow> row(new NoteDataRow());
        row->key = RestoredKey(restored, 0);
        CellText(restored, kBodyContentCell, row->text);
        KeepRow(row.release(), NoteDatabase::Old);
    });
    WalkRecoveredRows(
        tables.Rows(kOldNoteTable), 0, stop,
        [&](const DbFileRow* restored) {
            std::unique_ptr<CMemo> note(new CMemo());
            note->markedForDeletion = 1;
            CellText(restored, kOldTitleCell, note->title);
            int64_t value = 0;
            if (TimeAt(restored, kOldModificationCell, value)) note->modificationDate = ToAppleTime(value, now_);
            if (TimeAt(restored, kOldCreationCell, value)) note->creationDate = ToAppleTime(value, now_);
            if (CellInteger(restored, kOldBodyCell, value)) note->bodyText = FindNoteBodyText(static_cast<int32_t>(value));
            // Dates alone don't make a note: a restored row with neither title nor text is
            // dropped, and the unique_ptr frees it.
            if (note->title.empty() && note->bodyText.empty() && !note->bodyData) return;
            KeepNote(note.release(), NoteDatabase::Old);
        },
        true);
}

// ---- NoteStore.sqlite ------------------------------------------------------------------------------------

void CMemoManager::ReadNoteStoreBodyRows(FrameReading& reading) {
    Statement stmt;
    if (reading.Prepare(kNoteDataSql, stmt.out()) != SQLITE_OK) return;
    StepRows(reading, stmt.get(), stop, [&](sqlite3_stmt* s) {
        std::unique_ptr<NoteDataRow> row(new NoteDataRow());
        row->key = static_cast<int32_t>(sqlite3_column_int64(s, 0));
        row->note = static_cast<int32_t>(sqlite3_column_int64(s, 1));
        const void* blob = sqlite3_column_blob(s, 2);
        const int length = sqlite3_column_bytes(s, 2);
        // SQLite gives a null pointer for a NULL or empty blob. The row is still kept, with no
        // data and length 0.
        if (blob && length >= 1) {
            row->data = CopyBytes(blob, static_cast<size_t>(length));
            row->dataLength = length;
        }
        KeepRow(row.release(), NoteDatabase::Store);
    });
}

// Reads which entity numbers this store uses. The result is built in own and handed over when a
// note entity was found, so on failure the caller's numbers stay as they were.
bool CMemoManager::ReadEntities(FrameReading& reading, NoteEntities& entities) {
    Statement stmt;
    if (reading.Prepare(kEntitiesSql, stmt.out()) != SQLITE_OK) return false;
    NoteEntities own;
    own.usual = false;
    // -1 marks a name the table doesn't list. For attachment and preview it may remain and is
    // bound as such, which merely matches no object; without a note number the store can't be read
    // this way.
    own.attachment = own.preview = own.note = -1;
    StepRows(reading, stmt.get(), stop, [&](sqlite3_stmt* s) {
        const std::string name = Text(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
        const int number = sqlite3_column_int(s, 0);
        if (name == "ICAttachment") own.attachment = number;
        else if (name == "ICAttachmentPreviewImage") own.preview = number;
        else if (name == "ICNote") own.note = number;
    });
    if (own.note < 0) return false;
    entities = own;
    return true;
}

// Makes the notes of one store and returns how many, or -1 if the query can't be prepared; the
// callers try the store's own numbers on 0 alone. The query must fit the entities: the usual ones
// go with the fixed numbers, others with the four placeholders. For iOS 9 tables must not be null,
// and attachment rows are handled in the same pass.
int CMemoManager::ReadNoteStoreNotes(FrameReading& reading, const char* sql, const NoteEntities& entities,
                                     bool ios10, NoteStoreTables* tables, size_t firstNote) {
    Statement stmt;
    if (reading.Prepare(sql, stmt.out()) != SQLITE_OK) return -1;
    if (!entities.usual) {
        // The same order as in(4,8,5,9) of the fixed query. The note number stands twice because
        // there are two note places and this store has one number for them.
        const int numbers[] = {entities.attachment, entities.note, entities.preview, entities.note};
        for (int i = 0; i < 4; ++i) sqlite3_bind_int(stmt.get(), i + 1, numbers[i]);
    }
    // The newer layouts' creation date, read only for a note the others leave undated.
    Statement creation3;
    bool creation3Known = false, hasCreation3 = false;
    auto creationDate3 = [&](int64_t key) -> int64_t {
        if (!creation3Known) {
            creation3Known = true;
            // Tried once, at the first note that needs it. Some layouts lack the column, so the
            // prepare may fail; the answer is then 0 for every note and no error goes through
            // reading.
            hasCreation3 = sqlite3_prepare_v2(reading.db(), kCreationDate3Sql, -1, creation3.out(), nullptr) == SQLITE_OK;
        }
        if (!hasCreation3) return 0;
        sqlite3_reset(creation3.get());
        sqlite3_bind_int64(creation3.get(), 1, key);
        return sqlite3_step(creation3.get()) == SQLITE_ROW ? sqlite3_column_int64(creation3.get(), 0) : 0;
    };
    auto isNote = [&](int entity) { return entities.usual ? entity == 8 || entity == 9 : entity == entities.note; };
    int made = 0;
    StepRows(reading, stmt.get(), stop, [&](sqlite3_stmt* s) {
        const int64_t primaryKey = sqlite3_column_int64(s, 0);
        const int entity = sqlite3_column_int(s, 3);
        // On iOS 9 the row may be an attachment or a preview. SQLite sorts NULL last in a
        // descending order, so rows without ZMODIFICATIONDATE1 come after the dated notes, which
        // are then already in memos for AddAttachmentRow and MatchPreview to search.
        if (!ios10) {
            const int64_t notePk = sqlite3_column_int64(s, 1);
            const int32_t media = static_cast<int32_t>(sqlite3_column_int64(s, 2));
            // An attachment row whose note is found ends here. One whose note is not in memos goes
            // on and is tried as a preview and, by its entity, as a note.
            if ((media != 0 || notePk != 0) &&
                AddAttachmentRow(primaryKey, notePk, static_cast<double>(sqlite3_column_int64(s, 7)), *tables,
                                 firstNote))
                return;
            MatchPreview(primaryKey, Text(reinterpret_cast<const char*>(sqlite3_column_text(s, 12))), firstNote);
        }
        if (!isNote(entity)) return;
        std::unique_ptr<CMemo> note(new CMemo());
        note->primaryKey = static_cast<int32_t>(primaryKey);
        const char* title = reinterpret_cast<const char*>(sqlite3_column_text(s, 13));
        if (NonEmpty(title)) note->title = title;
        note->markedForDeletion = static_cast<int32_t>(sqlite3_column_int64(s, 14));
        const void* blob = sqlite3_column_blob(s, 6);
        const int length = sqlite3_column_bytes(s, 6);
        if (blob && length >= 1) {
            note->bodyData = CopyBytes(blob, static_cast<size_t>(length));
            note->bodyDataLength = length;
            // Takes the bytes from the note itself, so they have to be copied in first. It also
            // yields the attachment identifiers that OrderNoteAttachments sorts by.
            DecodeNoteBody(note->bodyDataLength, note->bodyData, *note);
        }
        const int64_t created = sqlite3_column_int64(s, 10), modified = sqlite3_column_int64(s, 11);
        if (!ios10) {
            note->creationDate = ToAppleTime(created, now_);
            note->modificationDate = ToAppleTime(modified, now_);
        } else {
            const int64_t created1 = sqlite3_column_int64(s, 15);
            // The first date that isn't 0 counts, and a NULL column reads as 0. ZCREATIONDATE is
            // taken as it stands, while the two later ones pass through ToAppleTime. With 0 in the
            // first and 500000000 in ZCREATIONDATE1 the latter is converted and ZCREATIONDATE3 is
            // not queried.
            if (created != 0) note->creationDate = created;
            else if (created1 != 0) note->creationDate = ToAppleTime(created1, now_);
            else note->creationDate = ToAppleTime(creationDate3(primaryKey), now_);
            note->modificationDate = modified != 0 ? modified : ToAppleTime(sqlite3_column_int64(s, 16), now_);
        }
        // The note is kept with one entity number per store, even where the usual query accepts
        // both 8 and 9.
        KeepNote(note.release(), NoteDatabase::Store, entities.usual ? kUsualNoteEntity : entities.note);
        ++made;
    });
    return made;
}

// Reads the live iOS 9 store in a fixed order: body rows and tables first, then the notes that use
// the tables, and last the attachments, which need both.
void CMemoManager::GetMemoFromSqliteTableHighVersion(std::wstring root) {
    if (stop) return;
    FoundDatabase found;
    if (!FindDatabase(root, kNoteStoreFileId, false, found, kStoreLive9, kNotFile)) return;
    FrameReading reading(loadTally, kStoreLive9, kNoteStoreName);
    if (reading.Open(found, root) != ReadResult::Read) return;
    ClearNoteDataRows();
    ReadNoteStoreBodyRows(reading);
    NoteStoreTables tables;
    ReadNoteStoreTables(reading, tables);
    // Taken before the first note of this store is added. It bounds the searches by primary key to
    // these notes, so nothing may be removed from memos before GetNoteAttachments is done.
    const size_t firstNote = memos.size();
    NoteEntities entities;
    // A store that numbers its entities otherwise makes no note of the fixed numbers: its own are read.
    if (ReadNoteStoreNotes(reading, kStoreNotesSql9, entities, false, &tables, firstNote) == 0 && !stop) {
        NoteEntities own;
        if (ReadEntities(reading, own)) {
            entities = own;
            ReadNoteStoreNotes(reading, kStoreOwnNotesSql9, own, false, &tables, firstNote);
        }
    }
    // Remembered per root for the restore that follows, which keeps its notes with the same entity
    // number.
    settledEntities[currentRoot] = entities;
    GetNoteAttachments(reading, tables, firstNote);
}

void CMemoManager::GetMemoFromSqliteTableiOS10(std::wstring root) {
    if (stop) return;
    FoundDatabase found;
    if (!FindDatabase(root, kNoteStoreFileId, false, found, kStoreLive10, kNotFile)) return;
    FrameReading reading(loadTally, kStoreLive10, kNoteStoreName);
    if (reading.Open(found, root) != ReadResult::Read) return;
    // Comes before the attachments are read, because the summaries replace placeholders as soon as
    // a note's attachments are in order.
    GetTableAndUrlSummaries(reading);
    ClearNoteDataRows();
    ReadNoteStoreBodyRows(reading);
    std::vector<NoteAttachmentLink> links;
    ReadAttachmentLinks(reading, links);
    const size_t firstNote = memos.size();
    NoteEntities entities;
    // A result of -1 means the query itself failed, and other entity numbers would not help; 0
    // means it ran and found no note, so the store's own numbers are tried.
    if (ReadNoteStoreNotes(reading, kStoreNotesSql10, entities, true, nullptr, firstNote) == 0 && !stop) {
        NoteEntities own;
        if (ReadEntities(reading, own)) {
            entities = own;
            ReadNoteStoreNotes(reading, kStoreOwnNotesSql10, own, true, nullptr, firstNote);
        }
    }
    settledEntities[currentRoot] = entities;
    GetNoteAttachmentsiOS10(reading, links, firstNote);
}

// Restores iOS 9 notes by fixed cell positions. The bodies are kept first, because AttachNoteData
// finds a body only among rows already stored.
void CMemoManager::GetDeletedMemoFromSqliteFileHighVersion(std::wstring root) {
    if (stop) return;
    FrameLog(kStoreDeleted9, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kNoteStoreFileId, false, found, kStoreDeleted9, kNotFile)) return;
    RecoveredTables tables(found, root, nullptr, {kObjectTable, kNoteDataTable}, registry != nullptr);
    if (!tables.ok()) return;
    WalkRecoveredRows(tables.Rows(kNoteDataTable), kBodyRowCells, stop, [&](const DbFileRow* restored) {
        std::unique_ptr<NoteDataRow> row(new NoteDataRow());
        row->key = RestoredKey(restored, 0);
        row->note = static_cast<int32_t>(CellIntegerOr(restored, kDataNoteCell));
        TakeData(UsableCell(restored, kDataBlobCell), *row);
        KeepRow(row.release(), NoteDatabase::Store);
    });
    // If the live reader could not open the store, nothing was settled for this root and the usual
    // number is used.
    const int noteEntity = settledEntities.count(currentRoot) ? settledEntities[currentRoot].note : kUsualNoteEntity;
    WalkRecoveredRows(
        tables.Rows(kObjectTable), 0, stop,
        [&](const DbFileRow* restored) {
            std::unique_ptr<CMemo> note(new CMemo());
            note->markedForDeletion = 1;
            CellText(restored, kStoreTitleCell, note->title);
            int64_t value = 0;
            if (TimeAt(restored, kStoreModificationCell, value)) note->modificationDate = ToAppleTime(value, now_);
            if (TimeAt(restored, kStoreCreationCell, value)) note->creationDate = ToAppleTime(value, now_);
            if (CellInteger(restored, kStoreNoteDataCell, value)) AttachNoteData(static_cast<int32_t>(value), *note);
            if (note->title.empty() && note->bodyText.empty() && !note->bodyData) return;
            KeepNote(note.release(), NoteDatabase::Store, noteEntity);
        },
        true);
}

// Restores notes from iOS 10 on, with columns found by name, in three steps: the bodies, the notes
// that claim them by key, and then notes made from the bodies left over.
void CMemoManager::GetDeletedMemoFromSqliteFileiOS10(std::wstring root) {
    if (stop) return;
    FrameLog(kStoreDeleted10, __LINE__, kDeletedEntry);
    FoundDatabase found;
    if (!FindDatabase(root, kNoteStoreFileId, false, found, kStoreDeleted10, kNotFile)) return;
    RecoveredTables tables(found, root, nullptr, {kObjectTable, kNoteDataTable}, registry != nullptr);
    if (!tables.ok()) return;
    // Marks where this pass begins in noteDataRows. The rows before it are live ones, which must
    // not turn up again as restored notes in the last loop.
    const size_t before = noteDataRows.size();
    const int dataKey = tables.ColumnIndex(kNoteDataTable, "Z_PK"), dataNote = tables.ColumnIndex(kNoteDataTable, "ZNOTE"),
              dataBlob = tables.ColumnIndex(kNoteDataTable, "ZDATA");
    WalkRecoveredRows(tables.Rows(kNoteDataTable), kBodyRowCells, stop, [&](const DbFileRow* restored) {
        std::unique_ptr<NoteDataRow> row(new NoteDataRow());
        int64_t value = 0;
        // The same rule as RestoredKey, for a column that may be unknown: a missing, unreadable or
        // zero key gives way to the rowid.
        row->key = static_cast<int32_t>(IntegerAt(restored, dataKey, value) && value != 0 ? value : restored->rowid);
        if (IntegerAt(restored, dataNote, value)) row->note = static_cast<int32_t>(value);
        TakeData(CellAt(restored, dataBlob), *row);
        KeepRow(row.release(), NoteDatabase::Store);
    });
    const int title = tables.ColumnIndex(kObjectTable, "ZTITLE1");
    // The live reader's order of the date columns.
    const int modified[] = {tables.ColumnIndex(kObjectTable, "ZMODIFICATIONDATE1"),
                            tables.ColumnIndex(kObjectTable, "ZMODIFIEDDATE")};
    const int created[] = {tables.ColumnIndex(kObjectTable, "ZCREATIONDATE"),
                           tables.ColumnIndex(kObjectTable, "ZCREATIONDATE1")};
    const int noteData = tables.ColumnIndex(kObjectTable, "ZNOTEDATA");
    // Takes the first column with a date other than 0. If ZMODIFICATIONDATE1 holds 0.4, it is cut
    // to 0 and ZMODIFIEDDATE is tried. When neither has one, out is unchanged and the note keeps
    // its initial date.
    auto firstDate = [](const DbFileRow* row, const int (&columns)[2], int64_t& out) {
        for (int column : columns) {
            int64_t value = 0;
            if (TimeAt(row, column, value) && value != 0) {
                out = value;
                return true;
            }
        }
        return false;
    };
    const int noteEntity = settledEntities.count(currentRoot) ? settledEntities[currentRoot].note : kUsualNoteEntity;
    // Positions of the bodies that restored notes have claimed. It may also receive live rows, as
    // a restored note can name one; the last loop starts behind those.
    std::set<size_t> used;
    WalkRecoveredRows(
        tables.Rows(kObjectTable), 0, stop,
        [&](const DbFileRow* restored) {
            std::unique_ptr<CMemo> note(new CMemo());
            note->markedForDeletion = 1;
            TextAt(restored, title, note->title);
            int64_t value = 0;
            if (firstDate(restored, modified, value)) note->modificationDate = ToAppleTime(value, now_);
            if (firstDate(restored, created, value)) note->creationDate = ToAppleTime(value, now_);
            if (IntegerAt(restored, noteData, value)) {
                const int position = AttachNoteData(static_cast<int32_t>(value), *note);
                // Recorded before the tests below, so the body of a note that is then dropped as
                // empty or unprintable counts as claimed and makes no second note.
                if (position >= 0) used.insert(static_cast<size_t>(position));
            }
            if (note->title.empty() && note->bodyText.empty() && !note->bodyData) return;
            // Cells from free space may be partly overwritten, so a title or text that isn't
            // printable drops the note.
            if (!Printable(note->title) || !Printable(note->bodyText)) return;
            KeepNote(note.release(), NoteDatabase::Store, noteEntity);
        },
        true);
    // Bodies no restored note claimed: a gzip stream of this pass, decoded and titled by its own text.
    for (size_t i = before; i < noteDataRows.size(); ++i) {
        const NoteDataRow* row = noteDataRows[i];
        // The length test comes before memcmp, which reads three bytes. Data without the gzip
        // start is no body that could be decoded here.
        if (used.count(i) || !row->data || row->dataLength < 4 ||
            std::memcmp(row->data, kGzipDeflate, sizeof kGzipDeflate) != 0)
            continue;
        std::unique_ptr<CMemo> note(new CMemo());
        note->bodyData = CopyBytes(row->data, static_cast<size_t>(row->dataLength));
        note->bodyDataLength = row->dataLength;
        DecodeNoteBody(note->bodyDataLength, note->bodyData, *note);
        // Skips a text that is as long as its attachment marks alone: with 2 identifiers that is 8
        // bytes, three for each U+FFFC and one more for each. Without identifiers the product is
        // 0, which a text that isn't empty can't equal.
        if (note->bodyText.empty() || !Printable(note->bodyText) ||
            note->bodyText.size() == 4 * note->attachmentIds.size())
            continue;
        // No object row belongs to this body, so the whole text serves as title and both dates
        // stay 0.
        note->title = note->bodyText;
        note->creationDate = note->modificationDate = 0;
        note->markedForDeletion = 1;
        // Nothing ties attachment records to such a note, so the identifiers and their kinds are
        // emptied together, as they correspond by position.
        note->attachmentIds.clear();
        note->attachmentKinds.clear();
        KeepNote(note.release(), NoteDatabase::Store, noteEntity);
    }
}
