// Recovery of deleted contacts, run by the load after the live people of a root were read: deleted
// ABPerson and ABMultiValue rows of AddressBook.sqlitedb, and from iOS 10 on deleted rows of its
// full-text table, recovered by Deepsift. A restored person takes only values of its own address book.
#include <algorithm>
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteRead.h"
#include "deepsift/DbFileClass.h"
#include "messages/ContactManager.h"
#include "messages/DeletedCells.h"
#include "messages/SmsManager.h"

using namespace contactdb;

namespace {

const char* const kSource = "ContactDeleted";
const char* const kSearchTable = "ABPersonFullTextSearch_content";
const char* const kPersonTable = "ABPerson";
const char* const kValueTable = "ABMultiValue";

// GetContactFromFullTextSearch reads these columns by position: 0 to 2 are the names, 6 and 7
// phone and e-mail, 8 the docid. Reordering the list means changing those numbers too.
const char* const kLiveSearchSql =
    "select c0First, c1Last, c2Middle,c6Organization,c8Department,c15DisplayName,c16Phone, c17Email, docid from "
    "ABPersonFullTextSearch_content;";

const char* const kLogScan = "[CContactManager] : GetDeletedContactFromSqliteFile ";
const char* const kLogScanNoFile = "[CContactManager] : GetDeletedContactFromSqliteFile failed for not file";
const char* const kLogScanParser = "[CContactManager] : GetDeletedContactFromSqliteFile begin sqlitedb parser";
const char* const kLogScanRefused =
    "[CContactManager] : GetDeletedContactFromSqliteFile refused, it lies outside its backup folder";
const char* const kLogScanEnd = "[CContactManager] : GetDeletedContactFromSqliteFile end";

const char* const kUnknownName = "Unknown";

// Cells of the recovered rows, in the tables' declared column order.
constexpr size_t kPersonCells = 27;
// These positions are tied to kPersonCells: a row with fewer than 27 cells is skipped before they
// are used, so the highest one here, 25, lies within each row that is read.
constexpr size_t kPersonFirst = 1;
constexpr size_t kPersonLast = 2;
constexpr size_t kPersonDepartment = 8;
constexpr size_t kPersonDisplayName = 25;
constexpr size_t kValueCells = 6;
constexpr size_t kValueRecordId = 1;
constexpr size_t kValueProperty = 2;
constexpr size_t kValueLabel = 4;
constexpr size_t kValueText = 5;
// Just a minimum row width. Unlike the two tables above, the search table has its column positions
// looked up by name in ScanDeleted.
constexpr size_t kSearchCells = 26;

// A value of a deleted ABMultiValue row, waiting for its person.
struct RestoredValue {
    // Holds ABMultiValue.record_id, compared with the rowid of a restored person. A value whose
    // record id matches nobody ends up under a contact of its own.
    int32_t recordId = 0;
    int kind = kContactKindNone;
    int64_t labelNumber = 0;  // ABMultiValueLabel ROWID; 0: none
    std::string value;
};

// A named full-text column: used when it lies within the row and starts with a byte other than NUL.
std::string SearchText(const DbFileRow* row, int column) {
    // Tested before the cast, because a negative position turned into size_t would become a huge
    // index.
    if (column < 0) return std::string();
    const DbFileCell* cell = CellAt(row, static_cast<size_t>(column));
    if (!cell || cell->data[0] == 0) return std::string();
    return TextCell(cell);
}

// The caller takes ownership of the returned object. In this file it goes straight into a
// contact's values list.
CContactValue* MakeValue(int kind, int label, const std::string& text) {
    auto* value = new CContactValue();
    value->kind = kind;
    value->label = label;
    value->value = text;
    return value;
}

// Releases the parser on each way out of ScanDeleted, exceptions included. It calls through the
// pointer without a test, so build it only after the null check.
struct ParserReleaser {
    IDbFileClass* parser;
    ~ParserReleaser() { parser->Release(); }
};

}  // namespace

// ---- Texts of the full-text index -------------------------------------------------------------------

std::set<std::string> SplitWords(const std::string& text) {
    // The result is sorted and free of duplicates. Two blanks in a row yield an empty word: "a  b"
    // gives "", "a" and "b". A single trailing blank adds nothing, because the rest after it is
    // empty. Callers that can't use an empty word have to filter it out.
    std::set<std::string> words;
    if (text.empty()) return words;
    size_t start = 0;
    for (size_t blank = text.find(' '); blank != std::string::npos; blank = text.find(' ', start)) {
        words.insert(text.substr(start, blank - start));
        start = blank + 1;
    }
    if (start < text.size()) words.insert(text.substr(start));
    return words;
}

// A piece counts as a variant when it occurs anywhere inside a kept text: "123" is found in
// "+4123". An empty piece is found in whatever text is kept, so it is dropped here as well.
bool IsVariantOfKept(const std::set<std::string>& kept, const std::string& piece) {
    for (const std::string& text : kept)
        if (text.find(piece) != std::string::npos) return true;
    // A short piece with a plus sign is dropped even when no kept text contains it. "+41" has
    // three characters and goes; "+4123" has five and is judged by the search above alone.
    return piece.size() <= 4 && piece.find('+') != std::string::npos;
}

// The index keeps a number in several forms ("+4123", "123"): the longest form stands for the others.
std::set<std::string> RestoredPhoneTexts(const std::string& phone) {
    // Without a plus sign there is no longest form to prefer, so each distinct word is returned,
    // including an empty one.
    if (phone.find('+') == std::string::npos) return SplitWords(phone);
    std::vector<std::string> pieces;
    SplitString(phone, " ", pieces);
    std::string longest;
    // The comparison is strict, so of several pieces with the same length the first one wins.
    for (const std::string& piece : pieces)
        if (piece.size() > longest.size()) longest = piece;
    std::set<std::string> kept = {longest};
    std::set<std::string> result;
    for (const std::string& piece : pieces) {
        if (IsVariantOfKept(kept, piece)) continue;
        result.insert(piece);
        kept.insert(piece);
    }
    // Nothing was added when each piece lies inside the longest one: "+4123 4123 123" has "+4123"
    // as its longest, the other two are found in it, and the result is just "+4123".
    if (result.empty()) result.insert(longest);
    return result;
}

// Compares first, middle and last name exactly, including case; display name and organization play
// no part. Null entries are skipped, and three empty parts match three empty parts. Returns end
// when nobody matches.
std::vector<CContact*>::const_iterator FindSameName(std::vector<CContact*>::const_iterator begin,
                                                    std::vector<CContact*>::const_iterator end,
                                                    const CContact* contact) {
    return std::find_if(begin, end, [contact](const CContact* other) {
        return other && other->first == contact->first && other->middle == contact->middle &&
               other->last == contact->last;
    });
}

// ---- Live full-text rows ------------------------------------------------------------------------------

std::wstring CContactManager::GetDBPath(std::wstring root) {
    return FirstExisting(AddressBookCandidates(root, false), "CContactManager::GetDBPath", kContactLogNoBook);
}

int CContactManager::GetContactFromFullTextSearch(int major, std::wstring root) {
    // Older versions are no error, so they return 0. The only failing result is -1, for a root
    // without an address book.
    if (major < 10) return 0;
    const std::wstring path = GetDBPath(root);
    if (path.empty()) return -1;
    // A database the live reader cannot open is reported by that reader.
    SmsSqlite db(path, IndexedLogInRoot(device, kContactDomain, kContactBookRelativePath, root));
    if (!db.get()) return 0;
    Statement rows = Prepare(db.get(), kLiveSearchSql);
    if (!rows) return 0;
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
        sqlite3_stmt* row = rows.get();
        const int docid = sqlite3_column_int(row, 8);
        const std::string phone = Text(row, 6), email = Text(row, 7);
        if (phone.empty() && email.empty()) continue;
        // The order first, last, middle, phone, e-mail must stay the same as for the key in
        // GetDeletedContactFromFullTextSearch. The two strings are compared whole, so a different
        // order would make live rows look deleted.
        const std::string joined = Text(row, 0) + Text(row, 1) + Text(row, 2) + phone + email;
        if (!joined.empty()) liveSearchTexts.emplace(docid, joined);
    }
    return 0;
}

// ---- Deleted-record scans -----------------------------------------------------------------------------

void CContactManager::GetDeletedContactFromSqliteFile(std::wstring root) { ScanDeleted(root, false); }

void CContactManager::GetDeletedContactFromSqliteFileiOS10(std::wstring root) { ScanDeleted(root, true); }

// Shared body of both scans. The flag selects the candidate order for the path, whether the
// full-text table is parsed too, and whether a restored person is checked against the names
// already loaded.
void CContactManager::ScanDeleted(const std::wstring& root, bool ios10) {
    const char* tag = ios10 ? "CContactManager::GetDeletedContactFromSqliteFileiOS10"
                            : "CContactManager::GetDeletedContactFromSqliteFile";
    if (stop) return;
    WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kLogScan);
    // The negated flag gives each scan the same candidate order as the live reader LoadContact
    // runs just before it, so both settle on the same file.
    std::wstring path = FirstExisting(AddressBookCandidates(root, !ios10), tag, kLogScanNoFile);
    if (path.empty()) return;
    // The live reader's rule: an empty file stands for the one iTunes kept beside it.
    if (!ios10 && FileSize(path) < 1) path += L".mddata";
    const std::string indexedLog = IndexedLogInRoot(device, kContactDomain, kContactBookRelativePath, root);
    // Declared before the releaser and therefore destroyed after it: the parser is released before
    // this copy goes away.
    PrivateDbCopy copy;
    const std::wstring parsed = RecoveryFile({path, indexedLog}, root, copy);
    if (parsed.empty()) {
        WriteLog(kLogError, tag, kSource, __LINE__, "%s", kLogScanRefused);
        return;
    }
    IDbFileClass* parser = CDbFileClassFactory::GetInstance(parsed);
    if (!parser) return;
    ParserReleaser releaser{parser};
    WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kLogScanParser);
    parser->SetCallBack(nullptr);
    // The tables have to be named before Parse runs; the records and column positions are asked
    // for afterwards.
    if (ios10) parser->AddTable(kSearchTable);
    parser->AddTable(kPersonTable);
    parser->AddTable(kValueTable);
    parser->Parse(registry ? 1 : 0, 1);
    ContactDeletedRows rows;
    if (ios10) {
        rows.searchRows = parser->GetTableRecords(kSearchTable);
        ContactSearchColumns columns;
        // SQLite's full-text module declares the columns of its content table in single quotes, so
        // the quotes belong to the names looked up here. Each entry pairs a name with the member
        // that receives its position.
        const std::pair<const char*, int ContactSearchColumns::*> named[] = {
            {"'c16Phone'", &ContactSearchColumns::phone},
            {"'c17Email'", &ContactSearchColumns::email},
            {"'c0First'", &ContactSearchColumns::first},
            {"'c1Last'", &ContactSearchColumns::last},
            {"'c2Middle'", &ContactSearchColumns::middle},
            {"'c8Department'", &ContactSearchColumns::department},
            {"'c15DisplayName'", &ContactSearchColumns::displayName},
            {"'c6Organization'", &ContactSearchColumns::organization}};
        for (const auto& column : named) columns.*column.second = parser->GetColumnIndex(kSearchTable, column.first);
        // Runs before RestoreDeletedContacts, so the contacts added here are already in the list
        // when that method searches it for a person of the same name.
        GetDeletedContactFromFullTextSearch(contacts, rows.searchRows, columns);
    }
    rows.people = parser->GetTableRecords(kPersonTable);
    rows.values = parser->GetTableRecords(kValueTable);
    // Gets the path of the address book itself, not the parsed file, because it opens the database
    // again to read live values and labels. The row lists came from the parser and are used up
    // before it is released.
    RestoreDeletedContacts(rows, path, indexedLog, ios10);
    WriteLog(kLogInfo, tag, kSource, __LINE__, "%s", kLogScanEnd);
}

void CContactManager::GetDeletedContactFromFullTextSearch(std::vector<CContact*>& into,
                                                          const std::vector<DbFileRow*>* rows,
                                                          const ContactSearchColumns& columns) {
    if (!rows) return;
    for (const DbFileRow* row : *rows) {
        if (stop) break;
        if (!row || row->cells.size() < kSearchCells) continue;
        // Held by a smart pointer until the row is accepted, so the continue for a live row below
        // frees the contact.
        auto contact = std::make_unique<CContact>();
        contact->deleted = 1;
        // Keeps the low 32 bits of the 64-bit rowid: 4294967297 becomes 1. The live texts are
        // looked up by an int docid, so both sides have the same width.
        contact->rowId = static_cast<int32_t>(static_cast<uint32_t>(row->rowid));
        const std::string phone = SearchText(row, columns.phone);
        const std::string email = SearchText(row, columns.email);
        contact->first = SearchText(row, columns.first);
        contact->last = SearchText(row, columns.last);
        contact->middle = SearchText(row, columns.middle);
        const std::string key = contact->first + contact->last + contact->middle + phone + email;
        // A recovered row can be an old copy of one that is still live. It is dropped when the
        // live row with the same docid has exactly the same joined texts; if a name or number
        // differs, it is kept as an earlier state. The test is made only for rows with a phone.
        if (!phone.empty()) {
            auto live = liveSearchTexts.find(contact->rowId);
            if (live != liveSearchTexts.end() && live->second == key) continue;
        }
        // An empty word (two blanks in a row) is no number or address.
        if (!phone.empty())
            for (const std::string& text : RestoredPhoneTexts(phone))
                if (!text.empty()) contact->values.push_back(MakeValue(kContactKindPhone, kContactLabelOther, text));
        // Addresses have no shorter variants to fold together, so each distinct word becomes a
        // value.
        if (!email.empty())
            for (const std::string& text : SplitWords(email))
                if (!text.empty()) contact->values.push_back(MakeValue(kContactKindEmail, kContactLabelOther, text));
        contact->department = SearchText(row, columns.department);
        contact->displayName = SearchText(row, columns.displayName);
        contact->organization = SearchText(row, columns.organization);
        into.push_back(contact.release());
    }
}

void CContactManager::RestoreDeletedContacts(const ContactDeletedRows& rows, const std::wstring& livePath,
                                             const std::string& indexedLog, bool ios10) {
    // Stands in for a table that gave no list. It is static because the references below are bound
    // to it for the rest of the method.
    static const std::vector<DbFileRow*> kNone;
    const std::vector<DbFileRow*>& personRows = rows.people ? *rows.people : kNone;
    const std::vector<DbFileRow*>& valueRows = rows.values ? *rows.values : kNone;

    // Candidates of this address book start here: those of earlier roots were merged with their own values.
    const size_t firstCandidate = restoredCandidates.size();
    // Phase one collects people without listing them yet. They reach the contacts list only in the
    // merge loop below, once it is known whether they have live values.
    for (const DbFileRow* row : personRows) {
        if (stop) break;
        if (!row || row->cells.size() < kPersonCells) continue;
        auto* contact = new CContact();
        contact->deleted = 1;
        contact->rowId = static_cast<int32_t>(static_cast<uint32_t>(row->rowid));
        contact->first = TextCell(CellAt(row, kPersonFirst));
        contact->last = TextCell(CellAt(row, kPersonLast));
        contact->department = TextCell(CellAt(row, kPersonDepartment));
        contact->displayName = TextCell(CellAt(row, kPersonDisplayName));
        restoredCandidates.push_back(contact);
    }

    // Values the live database still holds for a restored person's rowid; its labels name the
    // restored values' label numbers too.
    ContactLabelNumbers labels;
    // The labels are declared outside this block because the merge needs them after the database
    // is closed.
    if (!livePath.empty()) {
        SmsSqlite db(livePath, indexedLog);
        if (db.get()) {
            labels = ReadLabelCodes(db.get());
            Statement values = Prepare(db.get(), kContactValueSql);
            // If the statement could not be prepared, the loop makes no pass and the people go on
            // without live values.
            for (size_t i = firstCandidate; values && i < restoredCandidates.size() && !stop; ++i) {
                CContact* contact = restoredCandidates[i];
                // AppendValues returns an SQLite code, not a count, so growth of the list shows
                // whether the rowid still has live values.
                const size_t before = contact->values.size();
                AppendValues(values.get(), labels, contact);
                if (contact->values.size() > before) contact->hasLiveValues = 1;
            }
        }
    }

    std::vector<RestoredValue> restored;
    for (const DbFileRow* row : valueRows) {
        if (stop) break;
        if (!row || row->cells.size() < kValueCells) continue;
        RestoredValue value;
        value.recordId = IntegerCell(CellAt(row, kValueRecordId));
        // A row without a property cell keeps kContactKindNone, whereas a property number that is
        // present but not known becomes kContactKindOther.
        if (const DbFileCell* property = CellAt(row, kValueProperty)) value.kind = ContactKindCode(IntegerCell(property));
        value.labelNumber = IntegerCell(CellAt(row, kValueLabel));
        value.value = TextCell(CellAt(row, kValueText));
        restored.push_back(value);
    }

    // Label number 0 is handled here because ContactLabelCode would call it custom, and a value
    // without a label is not a custom one.
    auto makeValue = [&labels](const RestoredValue& value) {
        const int label = value.labelNumber == 0 ? kContactLabelNone : ContactLabelCode(labels, value.labelNumber);
        return MakeValue(value.kind, label, value.value);
    };

    // The index moves on only when a person is kept. After an erase the next candidate has slid
    // into position i, and advancing would skip it.
    for (size_t i = firstCandidate; i < restoredCandidates.size() && !stop;) {
        CContact* contact = restoredCandidates[i];
        if (contact->hasLiveValues) {
            if (ios10 && FindSameName(contacts.begin(), contacts.end(), contact) != contacts.end()) {
                // The person lives on under the same name: not a deleted contact.
                restoredCandidates.erase(restoredCandidates.begin() + static_cast<std::ptrdiff_t>(i));
                // The person has not been added to contacts yet, so no other list is left with a
                // pointer to the deleted object.
                delete contact;
                continue;
            }
        } else if (contact->rowId != 0) {
            // A rowid that was not recovered (0) belongs to no value.
            auto found = std::find_if(restored.begin(), restored.end(),
                                      [contact](const RestoredValue& v) { return v.recordId == contact->rowId; });
            // The value moves to the person: erasing it keeps the last loop from listing it a
            // second time under an unknown name.
            if (found != restored.end()) {
                contact->values.push_back(makeValue(*found));
                restored.erase(found);
            }
        }
        // From here the same pointer is in both contacts and restoredCandidates, so the object
        // must be freed through only one of them. A person for whom no value was found is listed
        // too.
        contacts.push_back(contact);
        ++i;
    }

    // What is left has no restored person to go to. Each value gets a contact of its own, so three
    // leftover values give three contacts with the same placeholder name.
    for (const RestoredValue& value : restored) {
        if (stop) break;
        auto* contact = new CContact();
        contact->deleted = 1;
        contact->first = kUnknownName;
        contact->values.push_back(makeValue(value));
        contacts.push_back(contact);
    }
}
