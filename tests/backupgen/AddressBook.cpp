// Address book writers (see AddressBook.h).
#include "backupgen/AddressBook.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>

#include "backupgen/Mbdb.h"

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
    "PreferredLikenessSource TEXT, PreferredPersonaIdentifier TEXT, PreferredChannel TEXT, DowntimeWhitelist TEXT, "
    "ImageType TEXT, ImageHash BLOB, MemojiMetadata BLOB, UNIQUE(guid))";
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
    "SyncData BLOB, MeIdentifier INTEGER, Capabilities INTEGER, guid TEXT);";
// iOS declares the table with its own tokenizer, which only the device has: the default one keeps the
// same tables and the same content columns.
const char* const kSearchTable =
    "CREATE VIRTUAL TABLE ABPersonFullTextSearch USING fts4(First, Last, Middle, FirstPhonetic, MiddlePhonetic, "
    "LastPhonetic, Organization, OrganizationPhonetic, Department, Note, Birthday, JobTitle, Nickname, Prefix, "
    "Suffix, DisplayName, Phone, Email, Address, SocialProfile, URL, RelatedNames, IM, Date, "
    "SupplementalCompositeNameTerms)";
const char* const kSearchTableIos9 =
    "CREATE VIRTUAL TABLE ABPersonFullTextSearch USING fts4(First, Last, Middle, FirstPhonetic, MiddlePhonetic, "
    "LastPhonetic, Organization, Department, Note, Birthday, JobTitle, Nickname, Prefix, Suffix, DisplayName, "
    "Phone, Email, Address, SocialProfile, URL, RelatedNames, IM, Date, SupplementalCompositeNameTerms)";
const char* const kImageTables =
    "CREATE TABLE ABFullSizeImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, crop_x INTEGER, crop_y INTEGER, "
    "crop_width INTEGER, data BLOB);"
    "CREATE TABLE ABThumbnailImage (ROWID INTEGER PRIMARY KEY, record_id INTEGER, format INTEGER, "
    "derived_from_format INTEGER, data BLOB);"
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "CREATE UNIQUE INDEX ABFullSizeImageRecordIDIndex ON ABFullSizeImage(record_id);"
    "CREATE UNIQUE INDEX ABImageRecordIDFormatIndex ON ABThumbnailImage(record_id, format);";

class Db {
public:
    Db(const std::string& path, std::string* error) : error_(error) {
        std::remove(path.c_str());
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            Fail();
    }
    ~Db() { Close(); }
    void Close() {
        for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
        stmts_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
        ok_ = false;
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

// The index's text of a person's values: each as entered, a phone number also without its blanks and
// dashes, so that a search for the digits finds it.
std::string JoinValues(const AbPerson& p, int property) {
    std::string out;
    for (const AbMultiValue& v : p.values) {
        if (v.property != property || v.deleted) continue;
        out += (out.empty() ? "" : " ") + v.value;
        if (property != kAbPhoneProperty) continue;
        std::string compact;
        for (char c : v.value)
            if (c != ' ' && c != '-') compact += c;
        if (compact != v.value) out += " " + compact;
    }
    return out;
}

}  // namespace

bool WriteAddressBook(const std::string& path, const std::vector<AbPerson>& people, std::string* error) {
    AddressBookPlan plan;
    plan.people = people;
    return WriteAddressBook(path, plan, error);
}

bool WriteAddressBook(const std::string& path, const AddressBookPlan& plan, std::string* error, std::string* log) {
    const std::vector<AbPerson>& people = plan.people;
    Db db(path, error);
    if (!db.Exec("PRAGMA page_size=4096") || !db.Exec("PRAGMA journal_mode=WAL") ||
        !db.Exec("PRAGMA secure_delete=OFF") || !db.Exec(kPersonTable) || !db.Exec(kMultiValueTable) ||
        !db.Exec(kOtherTables) || !db.Exec(plan.iosMajor <= 9 ? kSearchTableIos9 : kSearchTable) || !db.Exec("BEGIN"))
        return false;
    sqlite3_stmt* person = db.Prepare(
        "INSERT INTO ABPerson (ROWID, First, Last, Middle, Organization, Kind, CreationDate, ModificationDate, "
        "StoreID, guid, Prefix, Suffix, Department, JobTitle, DisplayName, Nickname) "
        "VALUES (?,?,?,?,?,0,?,?,0,?,?,?,?,?,?,?)");
    sqlite3_stmt* label = db.Prepare("INSERT OR IGNORE INTO ABMultiValueLabel (value) VALUES (?)");
    sqlite3_stmt* labelId = db.Prepare("SELECT rowid FROM ABMultiValueLabel WHERE value=?");
    sqlite3_stmt* value = db.Prepare(
        "INSERT INTO ABMultiValue (record_id, property, identifier, label, value, guid) VALUES (?,?,?,?,?,?)");
    sqlite3_stmt* search = db.Prepare(
        "INSERT INTO ABPersonFullTextSearch (docid, First, Last, Middle, Organization, Department, DisplayName, "
        "Phone, Email) VALUES (?,?,?,?,?,?,?,?,?)");
    if (!db.ok()) return false;
    for (const std::string& text : plan.deletedLabels) {
        BindText(label, 1, text);
        if (!db.Step(label)) return false;
    }
    int serial = 0;
    auto insert = [&](bool inLog) {
        for (const AbPerson& p : people) {
            if (p.onlyInLog != inLog) continue;
            char guid[64];
            std::snprintf(guid, sizeof guid, "7C0A4E12-0000-4000-8000-%012lld:ABPerson", static_cast<long long>(p.rowId));
            sqlite3_bind_int64(person, 1, p.rowId);
            BindText(person, 2, p.first);
            BindText(person, 3, p.last);
            BindText(person, 4, p.middle);
            BindText(person, 5, p.organization);
            sqlite3_bind_int64(person, 6, p.creationDate);
            sqlite3_bind_int64(person, 7, p.creationDate);
            BindText(person, 8, guid);
            BindText(person, 9, p.prefix);
            BindText(person, 10, p.suffix);
            BindText(person, 11, p.department);
            BindText(person, 12, p.jobTitle);
            BindText(person, 13, p.displayName);
            BindText(person, 14, p.nickname);
            if (!db.Step(person)) return false;
            int identifier = 0;
            for (const AbMultiValue& v : p.values) {
                int64_t labelRow = 0;  // a value without label keeps NULL
                if (!v.label.empty()) {
                    BindText(label, 1, v.label);
                    if (!db.Step(label)) return false;
                    BindText(labelId, 1, v.label);
                    labelRow = sqlite3_step(labelId) == SQLITE_ROW ? sqlite3_column_int64(labelId, 0) : 0;
                    sqlite3_reset(labelId);
                }
                char valueGuid[64];
                std::snprintf(valueGuid, sizeof valueGuid, "2D9F6B30-0000-4000-8000-%012d", ++serial);
                sqlite3_bind_int64(value, 1, p.rowId);
                sqlite3_bind_int(value, 2, v.property);
                sqlite3_bind_int(value, 3, identifier++);
                if (labelRow)
                    sqlite3_bind_int64(value, 4, labelRow);
                else
                    sqlite3_bind_null(value, 4);
                BindText(value, 5, v.value);
                BindText(value, 6, valueGuid);
                if (!db.Step(value)) return false;
            }
            sqlite3_bind_int64(search, 1, p.rowId);
            BindText(search, 2, p.first);
            BindText(search, 3, p.last);
            BindText(search, 4, p.middle);
            BindText(search, 5, p.organization);
            BindText(search, 6, p.department);
            BindText(search, 7, p.displayName);
            BindText(search, 8, JoinValues(p, kAbPhoneProperty));
            BindText(search, 9, JoinValues(p, kAbEmailProperty));
            if (!db.Step(search)) return false;
        }
        return true;
    };
    if (!insert(false) || !db.Exec("COMMIT")) return false;
    std::string deletes;
    for (const std::string& text : plan.deletedLabels) {
        std::string quoted;
        for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        deletes += "DELETE FROM ABMultiValueLabel WHERE value='" + quoted + "';";
    }
    for (const AbPerson& p : people) {
        const std::string id = std::to_string(p.rowId);
        if (p.deleted) {
            deletes += "DELETE FROM ABPerson WHERE ROWID=" + id + "; DELETE FROM ABMultiValue WHERE record_id=" + id +
                       "; DELETE FROM ABPersonFullTextSearch WHERE docid=" + id + ";";
            continue;
        }
        for (size_t i = 0; i < p.values.size(); ++i)
            if (p.values[i].deleted)
                deletes += "DELETE FROM ABMultiValue WHERE record_id=" + id + " AND identifier=" + std::to_string(i) + ";";
    }
    if (!deletes.empty() && !db.Exec("BEGIN;" + deletes + "COMMIT;")) return false;
    bool anyInLog = false;
    for (const AbPerson& p : people) anyInLog = anyInLog || p.onlyInLog;
    if (!anyInLog || !log) return true;
    // The database as it stands now, then rows that only the log holds: no checkpoint until both are read.
    std::string kept;
    if (!db.Exec("PRAGMA wal_checkpoint(TRUNCATE)") || !db.Exec("PRAGMA wal_autocheckpoint=0") ||
        !ReadFileBytes(path, kept) || !db.Exec("BEGIN") || !insert(true) || !db.Exec("COMMIT") ||
        !ReadFileBytes(path + "-wal", *log))
        return false;
    db.Close();
    return WriteFileBytes(path, kept);
}

bool WriteAddressBookImages(const std::string& path, const std::vector<AbPerson>& people, std::string* error) {
    Db db(path, error);
    if (!db.Exec("PRAGMA page_size=8192") || !db.Exec("PRAGMA journal_mode=WAL") || !db.Exec(kImageTables) ||
        !db.Exec("BEGIN"))
        return false;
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

namespace {

BackupFile HomeFile(const std::string& relativePath) {
    BackupFile item;
    item.domain = kAddressBookDomain;
    item.relativePath = relativePath;
    return item;
}

}  // namespace

bool ContactsBackupItems(const AddressBookPlan& book, bool withImages, std::vector<BackupFile>& items,
                         std::string* error) {
    ScratchFolder scratchFolder("backupgen-contacts");
    if (!scratchFolder.ok()) {
        if (error) *error = "cannot make a scratch folder";
        return false;
    }
    const std::string& scratch = scratchFolder.path();
    BackupFile bookFile = HomeFile(kAddressBookRelativePath);
    const std::string bookPath = scratch + "/AddressBook.sqlitedb";
    std::string log;
    if (!WriteAddressBook(bookPath, book, error, &log) || !ReadFileBytes(bookPath, bookFile.content)) return false;
    items.push_back(bookFile);
    if (!log.empty()) {
        BackupFile logFile = HomeFile(kAddressBookRelativePath + "-wal");
        logFile.content = log;
        items.push_back(logFile);
    }
    if (!withImages) return true;
    BackupFile images = HomeFile(kAddressBookImagesRelativePath);
    const std::string imagesPath = scratch + "/AddressBookImages.sqlitedb";
    if (!WriteAddressBookImages(imagesPath, book.people, error) || !ReadFileBytes(imagesPath, images.content))
        return false;
    items.push_back(images);
    return true;
}

bool WriteContactsBackup(const std::string& folder, const ContactsBackupPlan& plan, std::string* error) {
    BackupPlan backup;
    const int major = plan.iosMajor;
    backup.device.productVersion = !plan.productVersion.empty() ? plan.productVersion
                                   : major == 9                 ? "9.3.5"
                                   : major == 10                ? "10.3.1"
                                                                : std::to_string(major) + ".0";
    AddressBookPlan book = plan.book;
    book.iosMajor = major;
    if (!ContactsBackupItems(book, plan.withImages, backup.files, error)) return false;
    std::string twin;
    if (plan.mddataTwin && major <= 9) {
        twin.swap(backup.files.front().content);  // the address book comes first
    }
    bool ok = major <= 9 ? WriteMbdbBackup(folder, backup) : WriteBackup(folder, backup);
    if (ok && !twin.empty())
        ok = WriteFileBytes(folder + "/" + FileId(kAddressBookDomain, kAddressBookRelativePath) + ".mddata", twin);
    if (!ok && error && error->empty()) *error = "cannot write the backup folder";
    return ok;
}

ContactsBackupPlan SampleContactsBackup(int iosMajor) {
    ContactsBackupPlan plan;
    plan.iosMajor = iosMajor;
    auto value = [](int property, const char* label, const char* text) {
        AbMultiValue v;
        v.property = property;
        v.label = label;
        v.value = text;
        return v;
    };
    AbPerson ann;
    ann.rowId = 12;
    ann.prefix = "Dr";
    ann.first = "Ann";
    ann.middle = "Lee";
    ann.last = "Smith";
    ann.suffix = "Jr";
    ann.organization = "Acme";
    ann.department = "Research";
    ann.jobTitle = "Chemist";
    ann.displayName = "Annie";
    ann.values = {value(kAbPhoneProperty, "_$!<Mobile>!$_", "+86 138 0000 0000"),
                  value(kAbEmailProperty, "_$!<Work>!$_", "ann@example.com"),
                  value(kAbUrlProperty, "_$!<HomePage>!$_", "https://example.com/ann")};
    ann.photo = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(96, '\x33') + "\xFF\xD9";
    AbPerson shop;
    shop.rowId = 13;
    shop.organization = "Harbor Books";
    shop.values = {value(kAbPhoneProperty, "_$!<Main>!$_", "+1 555 0100"),
                   value(kAbPhoneProperty, "Shop floor", "+1 555 0109")};
    AbPerson sam;
    sam.rowId = 14;
    sam.first = "Sam";
    sam.values = {value(kAbPhoneProperty, "iPhone", "+1 555 0101"),
                  value(kAbEmailProperty, "_$!<Home>!$_", "sam@example.com"),
                  value(kAbPhoneProperty, "_$!<Other>!$_", "+1 555 0102")};
    AbPerson gone;
    gone.rowId = 15;
    gone.first = "Old";
    gone.last = "Friend";
    gone.department = "Sailing Club";
    gone.values = {value(kAbPhoneProperty, "_$!<Home>!$_", "+1 555 0199"),
                   value(kAbEmailProperty, "_$!<Work>!$_", "old.friend@example.com")};
    gone.deleted = true;
    AbMultiValue oldNumber = value(kAbPhoneProperty, "_$!<Work>!$_", "+1 555 0177");
    oldNumber.deleted = true;
    sam.values.push_back(oldNumber);
    plan.book.people = {ann, shop, sam, gone};
    plan.book.deletedLabels = {"Gym"};
    return plan;
}

}  // namespace backupgen
