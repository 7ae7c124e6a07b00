// Loading contacts: a protocol backup through Tandemwire, or per backup root the photos of
// AddressBookImages.sqlitedb and the live people of AddressBook.sqlitedb with their multi-values.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "messages/ContactManager.h"
#include "messages/SmsManager.h"
#include "tandemwire/Tandemwire.h"

namespace {

const char* const kSource = "ContactManager";
const char* const kImagesRelativePath = "Library/AddressBook/AddressBookImages.sqlitedb";

// The label's ROWID is read with its text: ABMultiValue.label holds that ROWID, which a deleted label
// row leaves apart from the row's position.
const char* const kLabelSql = "SELECT ROWID,value FROM ABMultivaluelabel";
// ReadLiveContacts takes the columns by position, so a column added in the middle would shift the
// fields after it. The last name stands at 10, apart from first at 1 and middle at 7.
const char* const kPersonSql =
    "select DISTINCT Rowid, first, Department,DisplayName,firstPhonetic,jobTitle,organization,middle,"
    "middlePhonetic,CreationDate,Last,Prefix,Suffix,Nickname from abperson ";
const char* const kImageSql = "SELECT record_id,data FROM ABFullSizeImage";

const char* const kLogNull = "[Ravelbox] : CContactManager LoadContact failed for ravelbox null";
const char* const kLogNoImages = "[Ravelbox] : CContactManager LoadContactImage failed for not file";

// Values of ABMultiValue.property that have a kind of their own; ContactKindCode maps any other
// number to kContactKindOther.
constexpr int kPropertyPhone = 3;
constexpr int kPropertyEmail = 4;
constexpr int kPropertyUrl = 22;

}  // namespace

namespace contactdb {

// Returns an empty Statement when the SQL does not compile, for instance because a table is
// missing. Callers test it and read sqlite3_errmsg before using the connection again. The
// statement finalizes itself, so declare it after the database object to have it destroyed first.
Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    return Statement(stmt, sqlite3_finalize);
}

std::string Text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    // Asked for after the text, because sqlite3_column_text may convert the value to UTF-8 and the
    // byte count must be that of the converted form. With the count, a text containing a NUL byte
    // is kept whole.
    int bytes = sqlite3_column_bytes(stmt, column);
    return text && bytes > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes))
                             : std::string();
}

// Returns -1 for an empty path or one that can't be examined, and 0 for a file that exists but is
// empty. Callers rely on the difference: >= 0 means present, < 1 means no content.
long long FileSize(std::wstring path) {
    NormalizePathW(path);
    struct stat st;
    if (path.empty() || stat(NativePathW(path).c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// Adds no separator, so the suffix has to bring its own leading slash.
std::wstring Under(const std::wstring& root, const std::string& suffix) { return root + AnsiToWide(suffix); }

// An empty file counts as existing. The message is logged once, when the first candidate is
// missing, even if a later one is then found; an empty result means that none exists.
std::wstring FirstExisting(const std::vector<std::wstring>& candidates, const char* tag, const char* missing) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (FileSize(candidates[i]) >= 0) return candidates[i];
        if (i == 0) WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", missing);
    }
    return std::wstring();
}

}  // namespace contactdb

using namespace contactdb;

int ContactKindCode(int64_t property) {
    switch (property) {
        case kPropertyPhone: return kContactKindPhone;
        case kPropertyEmail: return kContactKindEmail;
        case kPropertyUrl: return kContactKindUrl;
        default: return kContactKindOther;
    }
}

// A text that is not in the table matches no number, so a value whose label names no row is custom.
int ContactLabelCode(const ContactLabelNumbers& numbers, int64_t label) {
    // A known label that the database does not hold has the number 0, and the test against 0 keeps
    // it from matching a label of 0. With mobile = 3, label 3 gives mobile, while label 9, held by
    // no entry, falls through to custom.
    const std::pair<int64_t, int> order[] = {
        {numbers.mobile, kContactLabelMobile}, {numbers.main, kContactLabelMain},
        {numbers.iPhone, kContactLabelIPhone}, {numbers.home, kContactLabelHome},
        {numbers.other, kContactLabelOther},   {numbers.work, kContactLabelWork},
        {numbers.homePage, kContactLabelHomePage}};
    for (const auto& entry : order)
        if (entry.first != 0 && entry.first == label) return entry.second;
    return kContactLabelCustom;
}

// ---- The load -------------------------------------------------------------------------------------

int CContactManager::LoadContact() {
    const char* tag = "CContactManager::LoadContact";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CContactManager LoadContact");
    // Sets the flag and reads its old value in one step, so only the first call loads. Later calls
    // return 0 at once, whatever the first one returned.
    if (loaded.exchange(true)) return 0;
    // An existing protocol backup replaces the backup roots altogether: none of them is read after
    // it.
    if (!protocolBackupPath.empty() && PathExistsW(protocolBackupPath)) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CContactManager LoadContact scan protocol backup");
        TranslateToContactData(protocolBackupPath, contacts);
        return 0;
    }
    try {
        for (const std::wstring& root : backupRoots) {
            if (stop) break;
            // The order within a root matters. Photos come first because the live reader looks up
            // each person's picture, the live full-text texts are needed by the deleted scan to
            // recognize rows that still exist, and the live people must be listed before that scan
            // compares names.
            GetContactImageFromSqliteTable(iosMajor, root);
            if (!registry) GetContactFromFullTextSearch(iosMajor, root);
            // Only versions 7 to 9 take the older path; any other number, below 7 included, goes
            // to the second pair of readers.
            if (iosMajor >= 7 && iosMajor <= 9) {
                GetContactFromSqliteTable(root);
                GetDeletedContactFromSqliteFile(root);
            } else {
                GetContactFromSqliteTableiOS10(root);
                GetDeletedContactFromSqliteFileiOS10(root);
            }
        }
    } catch (...) {
        // An exception ends the loop, so the remaining roots are not read, but contacts already
        // added stay in the list.
        WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CContactManager LoadContact Exception ERROR!");
    }
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : CContactManager LoadContact end");
    // What could be read stays loaded; the host learns that something could not.
    return readFailures > 0 ? -1 : 0;
}

// ---- Paths ----------------------------------------------------------------------------------------

std::vector<std::wstring> CContactManager::AddressBookCandidates(const std::wstring& root, bool firstReader) const {
    // The flat name lies directly in the root; the nested one sits in a folder named after its
    // first two characters. An id starting "ab12" is looked for as "/ab12..." and as
    // "/ab/ab12...".
    const std::wstring flat = Under(root, "/" + kAddressBookFileId);
    const std::wstring nested = Under(root, "/" + kAddressBookFileId.substr(0, 2) + "/" + kAddressBookFileId);
    // The reader for versions 7 to 9 tries both layouts, flat first, whether or not a device is
    // set.
    if (firstReader) return {flat, nested};
    // A device's own backup implies the sub-folder layout; the registry keeps its copies flat.
    if (device && !registry) return {nested, flat};
    return {flat};
}

std::vector<std::wstring> CContactManager::ImageDatabaseCandidates(int major, const std::wstring& root) const {
    const std::wstring flat = Under(root, "/" + kAddressBookImagesFileId);
    const std::wstring nested =
        Under(root, "/" + kAddressBookImagesFileId.substr(0, 2) + "/" + kAddressBookImagesFileId);
    // Only version 10 chooses its layout by device and registry; the others try both places, flat
    // first.
    if (major != 10) return {flat, nested};
    if (device && !registry) return {nested, flat};
    return {flat};
}

// ---- Photos ---------------------------------------------------------------------------------------

void CContactManager::GetContactImageFromSqliteTable(int major, std::wstring root) {
    const char* tag = "CContactManager::GetContactImageFromSqliteTable";
    // Record ids are unique only within one address book. Clearing comes before the early returns,
    // so a root without an image database leaves its people without photos instead of giving them
    // those of the root before.
    photoPaths.clear();
    if (!device && backupRoots.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kLogNull);
        return;
    }
    const std::wstring path = FirstExisting(ImageDatabaseCandidates(major, root), tag, kLogNoImages);
    if (path.empty() || photoFolder.empty()) return;
    SmsSqlite db(path, IndexedLogInRoot(device, kContactDomain, kImagesRelativePath, root));
    if (db.failed()) NoteReadFailure(tag, db.error());
    if (!db.get()) return;
    Statement query = Prepare(db.get(), kImageSql);
    if (!query) {
        NoteReadFailure(tag, sqlite3_errmsg(db.get()));
        return;
    }
    // Starts as SQLITE_DONE so that a stop before the first step is not reported as an error. A
    // stop later on leaves SQLITE_ROW behind, which is why the check after the loop accepts both.
    int rc = SQLITE_DONE;
    while (!stop && (rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        const int id = sqlite3_column_int(query.get(), 0);
        const void* data = sqlite3_column_blob(query.get(), 1);
        const int bytes = sqlite3_column_bytes(query.get(), 1);
        if (!data || bytes < 1) continue;
        // The id is appended directly to the folder text, which must therefore end in a separator:
        // "photos/" and 7 give "photos/7".
        const std::string name = FormatString("%s%d", photoFolder.c_str(), id);
        FILE* out = OpenFile(name.c_str(), "wb");
        if (!out) continue;
        const size_t written = std::fwrite(data, 1, static_cast<size_t>(bytes), out);
        // Closing writes out what is still buffered and can fail, on a full disk for example,
        // although fwrite reported the full count. It runs before the test so that the file is
        // closed after a short write too.
        const bool closed = std::fclose(out) == 0;
        if (written == static_cast<size_t>(bytes) && closed)
            photoPaths[id] = name;
        else
            std::remove(NativePath(name).c_str());  // no half-written photo is left for a contact
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) NoteReadFailure(tag, sqlite3_errmsg(db.get()));
}

std::string CContactManager::GetImagePath(int rowId) {
    // The map covers only the root being read, so the answer holds for people of that root. No
    // photo gives an empty path.
    auto found = photoPaths.find(rowId);
    return found == photoPaths.end() ? std::string() : found->second;
}

// ---- Labels ---------------------------------------------------------------------------------------

ContactLabelNumbers CContactManager::ReadLabelCodes(sqlite3* db) {
    ContactLabelNumbers numbers;
    SmsTable table(db, kLabelSql);
    if (!table.ok()) NoteReadFailure("CContactManager::ReadLabelCodes", table.error());
    // The built-in labels are stored with these markers around the name, while "iPhone" is stored
    // plain. The comparison is exact, so a label the user typed as "Home" stays custom.
    const std::pair<const char*, int64_t ContactLabelNumbers::*> known[] = {
        {"_$!<Home>!$_", &ContactLabelNumbers::home},     {"_$!<Mobile>!$_", &ContactLabelNumbers::mobile},
        {"_$!<Work>!$_", &ContactLabelNumbers::work},     {"_$!<Main>!$_", &ContactLabelNumbers::main},
        {"_$!<HomePage>!$_", &ContactLabelNumbers::homePage}, {"iPhone", &ContactLabelNumbers::iPhone},
        {"_$!<Other>!$_", &ContactLabelNumbers::other}};
    for (int r = 0; r < table.rows() && !stop; ++r) {
        const char* rowId = table.cell(r, 0);
        const char* text = table.cell(r, 1);
        if (!rowId || !text || !*text) continue;
        // Stores the row's ROWID in the member for its text. Should a text occur twice, the later
        // row replaces the number of the earlier one.
        for (const auto& entry : known)
            if (std::string(text) == entry.first) numbers.*entry.second = std::strtoll(rowId, nullptr, 10);
    }
    return numbers;
}

// ---- Live contacts --------------------------------------------------------------------------------

void CContactManager::GetContactFromSqliteTable(std::wstring root) {
    const char* tag = "CContactManager::GetContactFromSqliteTable";
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : GetContactFromSqliteTable");
    if (!device && backupRoots.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kLogNull);
        return;
    }
    std::wstring path = FirstExisting(AddressBookCandidates(root, true), tag, kContactLogNoBook);
    // An empty file stands for one whose content iTunes kept beside it.
    if (!path.empty() && FileSize(path) < 1) path += L".mddata";
    if (!path.empty()) ReadLiveContacts(path, IndexedLogInRoot(device, kContactDomain, kContactBookRelativePath, root));
}

void CContactManager::GetContactFromSqliteTableiOS10(std::wstring root) {
    const char* tag = "CContactManager::GetContactFromSqliteTableiOS10";
    if (stop) return;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "[Ravelbox] : GetContactFromSqliteTable");
    if (!device && backupRoots.empty()) {
        WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kLogNull);
        return;
    }
    // Unlike the older reader, this one lets device and registry decide the layout, and it opens
    // an empty file as it is, without turning to a neighbouring one.
    std::wstring path = FirstExisting(AddressBookCandidates(root, false), tag, kContactLogNoBook);
    if (!path.empty()) ReadLiveContacts(path, IndexedLogInRoot(device, kContactDomain, kContactBookRelativePath, root));
}

void CContactManager::ReadLiveContacts(const std::wstring& path, const std::string& indexedLog) {
    const char* tag = "CContactManager::GetContactFromSqliteTable";
    SmsSqlite db(path, indexedLog);
    if (db.failed()) NoteReadFailure(tag, db.error());
    if (!db.get()) return;
    // Label numbers differ from one database to the next, so they are read anew from each and
    // passed on to AppendValues.
    const ContactLabelNumbers labels = ReadLabelCodes(db.get());
    Statement people = Prepare(db.get(), kPersonSql);
    if (!people) {
        NoteReadFailure(tag, sqlite3_errmsg(db.get()));
        return;
    }
    // The values of this database belong to the people it gave, never to another root's.
    const size_t first = contacts.size();
    int rc = SQLITE_DONE;
    while (!stop && (rc = sqlite3_step(people.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = people.get();
        auto contact = std::make_unique<CContact>();
        const std::string rowId = Text(row, 0);
        // Without a rowid the contact keeps its default id and gets no photo.
        if (!rowId.empty()) {
            contact->rowId = std::atoi(rowId.c_str());
            contact->imagePath = GetImagePath(contact->rowId);
        }
        contact->first = Text(row, 1);
        contact->department = Text(row, 2);
        contact->displayName = Text(row, 3);
        contact->firstPhonetic = Text(row, 4);
        contact->jobTitle = Text(row, 5);
        contact->organization = Text(row, 6);
        contact->middle = Text(row, 7);
        contact->middlePhonetic = Text(row, 8);
        const std::string created = Text(row, 9);
        // A missing date leaves the field's default. The stored number is not converted to another
        // epoch, and a fraction is cut off: "512345678.5" becomes 512345678.
        if (!created.empty()) contact->creationDate = std::strtoll(created.c_str(), nullptr, 10);
        contact->last = Text(row, 10);
        // Called once first, middle and last are filled in. Prefix and suffix are passed
        // separately because the loop stores them in no field of its own.
        ComposeContactName(*contact, Text(row, 11), Text(row, 12));
        contacts.push_back(contact.release());
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) NoteReadFailure(tag, sqlite3_errmsg(db.get()));
    // Finalizes the people query before the value query starts; its error text has already been
    // read above.
    people.reset();

    // One statement serves all the people of this database: AppendValues resets it and binds the
    // next rowid.
    Statement values = Prepare(db.get(), kContactValueSql);
    if (!values) {
        NoteReadFailure(tag, sqlite3_errmsg(db.get()));
        return;
    }
    for (size_t i = first; i < contacts.size() && !stop; ++i) {
        rc = AppendValues(values.get(), labels, contacts[i]);
        // A failure for one person is noted and the loop goes on with the next. SQLITE_ROW is no
        // error here, since it means that the stop flag ended the reading early.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) NoteReadFailure(tag, sqlite3_errmsg(db.get()));
    }
}

int CContactManager::AppendValues(sqlite3_stmt* values, const ContactLabelNumbers& labels, CContact* contact) {
    // SQLite refuses to bind to a statement that has been stepped and not reset. Resetting at the
    // start lets the previous call end anywhere, even in the middle of its rows.
    sqlite3_reset(values);
    sqlite3_bind_int64(values, 1, contact->rowId);
    int rc = SQLITE_DONE;
    while (!stop && (rc = sqlite3_step(values)) == SQLITE_ROW) {
        auto value = std::make_unique<CContactValue>();
        const std::string property = Text(values, 0);
        // An absent property or label leaves the default of the new value, because converting an
        // empty text would give 0 and turn it into kind other or label custom. Property "3"
        // becomes a phone.
        if (!property.empty()) value->kind = ContactKindCode(std::strtoll(property.c_str(), nullptr, 10));
        const std::string label = Text(values, 1);
        if (!label.empty()) value->label = ContactLabelCode(labels, std::strtoll(label.c_str(), nullptr, 10));
        value->value = Text(values, 2);
        contact->values.push_back(value.release());
    }
    // The last step's code tells the caller how reading ended: done, stopped with a row pending,
    // or failed. Values appended before a failure stay with the contact.
    return rc;
}
