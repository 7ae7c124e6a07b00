// Address book writers (see AddressBook.h).
#include "backupgen/AddressBook.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>

namespace backupgen {

namespace {

const char* const kPersonTable =
    "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT, "
    "FirstPhonetic TEXT, MiddlePhonetic TEXT, LastPhonetic TEXT, Organization TEXT, Department TEXT, Note TEXT, "
    "Kind INTEGER, Birthday TEXT, JobTitle TEXT, Nickname TEXT, Prefix TEXT, Suffix TEXT, FirstSort TEXT, "
    "LastSort TEXT, CreationDate INTEGER, ModificationDate INTEGER, CompositeNameFallback TEXT, "
    "ExternalIdentifier TEXT, ExternalModificationTag TEXT, ExternalUUID TEXT, StoreID INTEGER, DisplayName TEXT, "
    "ExternalRepresentation BLOB, FirstSortSection TEXT, LastSortSection TEXT, "
    "FirstSortLanguageIndex INTEGER DEFAULT 2147483647, LastSortLanguageIndex INTEGER DEFAULT 2147483647, "
    "PersonLink INTEGER DEFAULT -1, ImageURI TEXT, IsPreferredName INTEGER DEFAULT 1, guid TEXT, "
    "PhonemeData TEXT, AlternateBirthday TEXT, MapsData TEXT, FirstPronunciation TEXT, MiddlePronunciation TEXT, "
    "LastPronunciation TEXT, OrganizationPhonetic TEXT, OrganizationPronunciation TEXT, PreviousFamilyName TEXT, "
    "PreferredLikenessSource TEXT, PreferredPersonaIdentifier TEXT, UNIQUE(guid))";
const char* const kMultiValueTable =
    "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, identifier INTEGER, "
    "label INTEGER, value TEXT, guid TEXT, UNIQUE(guid))";
const char* const kOtherTables =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "CREATE TABLE ABMultiValueLabel (value TEXT, UNIQUE(value));"
    "CREATE TABLE ABMultiValueEntry (parent_id INTEGER, key INTEGER, value TEXT, UNIQUE(parent_id, key));"
    "CREATE TABLE ABMultiValueEntryKey (value TEXT, UNIQUE(value));"
    "CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, ExternalIdentifier TEXT, "
    "StoreID INTEGER, ExternalModificationTag TEXT, ExternalRepresentation BLOB, ExternalUUID TEXT, guid TEXT);"
    "CREATE TABLE ABGroupMembers (UID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER, "
    "member_id INTEGER, UNIQUE(group_id, member_type, member_id));"
    "CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Type INTEGER, "
    "ConstraintsPath TEXT, ExternalModificationTag TEXT, ExternalSyncTag TEXT, AccountID INTEGER, Enabled INTEGER, "
    "SyncData BLOB, MeIdentifier INTEGER, Capabilities INTEGER, guid TEXT);"
    "CREATE VIRTUAL TABLE ABPersonFullTextSearch USING fts4(First, Last, Middle, FirstPhonetic, MiddlePhonetic, "
    "LastPhonetic, Organization, Department, Note, Birthday, JobTitle, Nickname, Prefix, Suffix, DisplayName, "
    "Phone, Email, Address, SocialProfile, URL, RelatedNames, IM, Date);";
const char* const kImageTables =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, format INTEGER, "
    "derived_from_format INTEGER, data BLOB, UNIQUE(record_id, format));"
    "CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, record_id INTEGER, crop_x INTEGER, "
    "crop_y INTEGER, crop_width INTEGER, data BLOB, UNIQUE(record_id));";

class Db {
public:
    Db(const std::string& path, std::string* error) : error_(error) {
        std::remove(path.c_str());
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            Fail();
    }
    ~Db() {
        for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    bool ok() const { return ok_; }
    bool Exec(const std::string& sql) {
        if (!ok_) return false;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
        return ok_;
    }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (ok_ && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) Fail();
        if (s) stmts_.push_back(s);
        return s;
    }
    bool Step(sqlite3_stmt* s) {
        if (!ok_ || !s) return false;
        if (sqlite3_step(s) != SQLITE_DONE) Fail();
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return ok_;
    }
    int64_t LastRowId() const { return sqlite3_last_insert_rowid(db_); }

private:
    void Fail() {
        ok_ = false;
        if (error_ && error_->empty()) *error_ = db_ ? sqlite3_errmsg(db_) : "cannot open";
    }
    sqlite3* db_ = nullptr;
    std::string* error_;
    bool ok_ = true;
    std::vector<sqlite3_stmt*> stmts_;
};

void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    if (text.empty())
        sqlite3_bind_null(s, index);
    else
        sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string JoinValues(const AbPerson& p, int property) {
    std::string out;
    for (const AbMultiValue& v : p.values)
        if (v.property == property) out += (out.empty() ? "" : " ") + v.value;
    return out;
}

}  // namespace

bool WriteAddressBook(const std::string& path, const std::vector<AbPerson>& people, std::string* error) {
    Db db(path, error);
    if (!db.Exec("PRAGMA secure_delete=OFF") || !db.Exec(kPersonTable) || !db.Exec(kMultiValueTable) ||
        !db.Exec(kOtherTables) || !db.Exec("BEGIN"))
        return false;
    sqlite3_stmt* person = db.Prepare(
        "INSERT INTO ABPerson (ROWID, First, Last, Middle, Organization, Kind, CreationDate, ModificationDate, "
        "StoreID, guid) VALUES (?,?,?,?,?,0,500000000,500000000,0,?)");
    sqlite3_stmt* label = db.Prepare("INSERT OR IGNORE INTO ABMultiValueLabel (value) VALUES (?)");
    sqlite3_stmt* labelId = db.Prepare("SELECT rowid FROM ABMultiValueLabel WHERE value=?");
    sqlite3_stmt* value = db.Prepare(
        "INSERT INTO ABMultiValue (record_id, property, identifier, label, value, guid) VALUES (?,?,?,?,?,?)");
    sqlite3_stmt* search = db.Prepare(
        "INSERT INTO ABPersonFullTextSearch (docid, First, Last, Middle, Organization, Phone, Email) "
        "VALUES (?,?,?,?,?,?,?)");
    if (!db.ok()) return false;
    int serial = 0;
    for (const AbPerson& p : people) {
        char guid[64];
        std::snprintf(guid, sizeof guid, "7C0A4E12-0000-4000-8000-%012lld:ABPerson", static_cast<long long>(p.rowId));
        sqlite3_bind_int64(person, 1, p.rowId);
        BindText(person, 2, p.first);
        BindText(person, 3, p.last);
        BindText(person, 4, p.middle);
        BindText(person, 5, p.organization);
        BindText(person, 6, guid);
        if (!db.Step(person)) return false;
        int identifier = 0;
        for (const AbMultiValue& v : p.values) {
            BindText(label, 1, v.label);
            if (!db.Step(label)) return false;
            BindText(labelId, 1, v.label);
            int64_t labelRow = sqlite3_step(labelId) == SQLITE_ROW ? sqlite3_column_int64(labelId, 0) : 0;
            sqlite3_reset(labelId);
            char valueGuid[64];
            std::snprintf(valueGuid, sizeof valueGuid, "2D9F6B30-0000-4000-8000-%012d", ++serial);
            sqlite3_bind_int64(value, 1, p.rowId);
            sqlite3_bind_int(value, 2, v.property);
            sqlite3_bind_int(value, 3, identifier++);
            sqlite3_bind_int64(value, 4, labelRow);
            BindText(value, 5, v.value);
            BindText(value, 6, valueGuid);
            if (!db.Step(value)) return false;
        }
        sqlite3_bind_int64(search, 1, p.rowId);
        BindText(search, 2, p.first);
        BindText(search, 3, p.last);
        BindText(search, 4, p.middle);
        BindText(search, 5, p.organization);
        BindText(search, 6, JoinValues(p, kAbPhoneProperty));
        BindText(search, 7, JoinValues(p, kAbEmailProperty));
        if (!db.Step(search)) return false;
    }
    if (!db.Exec("COMMIT")) return false;
    std::string deletes;
    for (const AbPerson& p : people)
        if (p.deleted)
            deletes += "DELETE FROM ABPerson WHERE ROWID=" + std::to_string(p.rowId) +
                       "; DELETE FROM ABMultiValue WHERE record_id=" + std::to_string(p.rowId) + ";";
    return deletes.empty() || db.Exec("BEGIN;" + deletes + "COMMIT;");
}

bool WriteAddressBookImages(const std::string& path, const std::vector<AbPerson>& people, std::string* error) {
    Db db(path, error);
    if (!db.Exec(kImageTables) || !db.Exec("BEGIN")) return false;
    sqlite3_stmt* full = db.Prepare(
        "INSERT INTO ABFullSizeImage (record_id, crop_x, crop_y, crop_width, data) VALUES (?,0,0,320,?)");
    sqlite3_stmt* thumb = db.Prepare(
        "INSERT INTO ABThumbnailImage (record_id, format, derived_from_format, data) VALUES (?,0,0,?)");
    if (!db.ok()) return false;
    for (const AbPerson& p : people) {
        if (p.photo.empty()) continue;
        for (sqlite3_stmt* s : {full, thumb}) {
            sqlite3_bind_int64(s, 1, p.rowId);
            sqlite3_bind_blob(s, 2, p.photo.data(), static_cast<int>(p.photo.size()), SQLITE_TRANSIENT);
            if (!db.Step(s)) return false;
        }
    }
    return db.Exec("COMMIT");
}

}  // namespace backupgen
