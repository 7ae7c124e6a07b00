// The backup file index: loads Manifest.mbdb, Manifest.db or iCloudData.db into records and special
// lists, answers the lookups of the managers, and lists the key databases it met while loading.
// Index files are opened through the read opener, so a load never leaves anything beside them.
#include "device/MbdbParser.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "Common/ByteReader.h"
#include "Common/Config.h"
#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/SqliteRead.h"
#include "Common/Log.h"
#include "device/PathSearch.h"
#include "Win32Compat.h"

namespace {

// Turns a backup's index into MbdbRecord objects and answers path lookups from them. ReadMBDB
// reads Manifest.mbdb, or passes on to ReadMBDBiOS10 when that is absent or empty, which passes on
// to LoadDownloadFileFromSqlitedb in the same way. The loaders fill a slot from NewRecord and keep
// it with AddRecord, which enters the same pointer in records and in the matching special lists.
// Lookups build paths from indexFolder and twoCharLayout, so a load must come first. Key databases
// met on the way gather in keyDatabaseList, which WriteAttachDBConfig saves.
constexpr std::string_view kWechatDomain = "AppDomain-com.tencent.xin";
constexpr std::string_view kWechatGroupDomain = "AppDomainGroup-group.com.tencent.xin";
constexpr const char* kWechatGroupPicMarker = ".pic";
constexpr std::string_view kKikDomain = "AppDomainGroup-group.com.kik.chat";
constexpr const char* kKikServiceDomain = "kik.com";  // in the paths of Kik's message folders
constexpr const char* kThumbnailMarker = "Thumbnails";
constexpr const char* kWhatsAppDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
constexpr const char* kWhatsAppProfileFolder = "Media/Profile/";
constexpr size_t kWhatsAppProfileSuffix = 11;  // "-" and ten digits before the extension
// Shorter texts find no thumbnail at all: seven characters give an empty answer, eight are
// searched for.
constexpr size_t kMinThumbnailText = 8;
constexpr const char* kWechatThumbnailMarker = "thum";

constexpr const char* kManifestMbdb = "Manifest.mbdb";
constexpr const char* kManifestDb = "Manifest.db";
constexpr const char* kICloudDb = "iCloudData.db";
// ReadMBDBiOS10 reads the columns by number (0 fileID, 1 domain, 2 relativePath, 3 flags), so a
// change of order here must be made there too.
constexpr const char* kFilesQuery = "SELECT fileID,domain,relativePath,flags,file From Files;";
// A positive cache_size counts pages, not kilobytes, so this is 64 pages.
constexpr const char* kScanCacheSize = "PRAGMA cache_size=64;";
// LoadDownloadFileFromSqlitedb reads these by number as well: 0 savepath, 1 Domain, 2
// RelativePath, 3 filesize.
constexpr const char* kDownloadQuery = "SELECT savepath,Domain,RelativePath,filesize FROM download_file;";
constexpr int64_t kMbdbHeaderLength = 6;
// The part of an entry between its five strings and its properties: 2 (mode) + 8 (inode) + 5 x 4
// (user, group, three times) + 8 (size) + 1 (protection class) + 1 (property count) = 40 bytes.
constexpr int64_t kMbdbFixedLength = 40;
constexpr int64_t kRegularFileFlags = 1;

constexpr const char* kTagRead = "CMbdbParser::ReadMBDB";
constexpr const char* kTagRead10 = "CMbdbParser::ReadMBDBiOS10";
constexpr const char* kTagICloud = "CMbdbParser::LoadDownloadFileFromSqlitedb";

struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Records of a load come in blocks that start small, so that a small backup keeps little room spare.
constexpr size_t kFirstRecordBlock = 64;
// Blocks double from 64 up to this size: 64, 128, 256, 512, 1024, 2048, then 4096 for the seventh
// and those after it.
constexpr size_t kLargestRecordBlock = 4096;

size_t BlockBytes(size_t size) { return size * sizeof(MbdbRecord); }

// A block of default records. Its pages are mapped at once: every one is written as the records are
// made, and taking them in one call spares a fault per page.
MbdbRecord* MakeRecordBlock(size_t size) {
    void* memory = mmap(nullptr, BlockBytes(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    MbdbRecord* slots = static_cast<MbdbRecord*>(memory);
    // The mapping is raw memory, so the records are constructed in place. FreeRecordBlock relies
    // on it: it destroys all slots of a block, used or not.
    for (size_t i = 0; i < size; ++i) new (slots + i) MbdbRecord();
    return slots;
}

// The size must be the one the block was made with, since it gives both the number of destructor
// calls and the length to unmap. The properties are freed by hand first, as they hang on a plain
// pointer.
void FreeRecordBlock(MbdbRecord* slots, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        delete[] slots[i].properties;
        slots[i].~MbdbRecord();
    }
    munmap(slots, BlockBytes(size));
}

// Room for one more record, growing geometrically, so that the push that follows cannot throw.
void MakeRoom(std::vector<MbdbRecord*>& list) {
    // Capacity goes from 0 to 1024, then 2048, 4096 and so on. Reserving just one more place each
    // time would move the whole list at almost every push.
    if (list.size() == list.capacity()) list.reserve(list.capacity() ? list.capacity() * 2 : 1024);
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Opens an index database through the read opener: nothing is written beside it, and committed rows
// that sit only in its log are read from a private copy. Failure closes the handle and says why.
bool OpenIndexDb(const std::string& nativePath, ReadDb& db) {
    ReadOptions options;
    const size_t slash = nativePath.find_last_of('/');
    // For "/b/Manifest.db" the root is "/b". A path without a slash, or with its last slash at the
    // very start, leaves the option at its default.
    if (slash != std::string::npos && slash > 0) options.confineRoot = nativePath.substr(0, slash);
    return OpenForRead(nativePath, db, options) == kReadOk;
}

// A text column as it stands in the row (empty for NULL); valid until the statement moves on.
std::string_view ColumnView(sqlite3_stmt* stmt, int column) {
    // The text is asked for before the byte count, because this call may convert the value and the
    // count must be that of the converted text.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

void AssignColumn(std::string& field, sqlite3_stmt* stmt, int column) {
    const std::string_view text = ColumnView(stmt, column);
    field.assign(text.data(), text.size());
}

// Every row's id is checked, so the test looks each character up without branching on it.
bool IsFileId(std::string_view text) {
    static const std::array<bool, 256> lowerHex = [] {
        std::array<bool, 256> table{};
        for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
        for (char c = 'a'; c <= 'f'; ++c) table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    if (text.size() != 40) return false;
    bool all = true;
    for (char c : text) all &= lowerHex[static_cast<unsigned char>(c)];
    return all;
}

// Size of the file at a native path; -1 when there is none (or it is not a regular file).
int64_t FileSizeOf(const std::string& nativePath) {
    struct stat st;
    // stat follows links, so a link to a regular file gives the size of its target.
    if (stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Accepts codes 32 to 127 inclusive. Empty input passes, so an empty property value stays empty in
// ReadMbdbPropertyValue.
bool PrintableAscii(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u >= 32 && u <= 127;
    });
}

// Two digits per byte, high half first: the bytes 1F A0 become "1FA0".
std::string UpperHex(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

}  // namespace

// ---- Strings of Manifest.mbdb ----------------------------------------------------------------------

std::string ReadMbdbString(ByteReader& file, CMbdbParser& index, int64_t& position) {
    // A string is a two-byte length, high byte first, and then its bytes: 00 03 61 62 63 gives
    // "abc" and moves position on by 5. The seek makes position, not the reader's own cursor,
    // decide where reading starts.
    if (position < 0 || position + 2 > index.manifestSize || !file.seek(static_cast<size_t>(position))) {
        index.mbdbCutShort_ = true;
        return std::string();
    }
    const uint8_t high = file.u8();
    const uint8_t low = file.u8();
    position += 2;
    // FF FF is a marker, not a length of 65535, so no bytes follow it. The caller sees the same
    // empty string as for length 0.
    if (high == 0xFF && low == 0xFF) return std::string();  // absent
    const int64_t length = high * 256 + low;
    if (length == 0) return std::string();
    // The length is checked against the file before the bytes are fetched. The flag set here is
    // not cleared again during the load, so one such string makes ReadMBDB return -1.
    if (position + length > index.manifestSize) {
        index.mbdbCutShort_ = true;
        return std::string();
    }
    std::string bytes = file.str(static_cast<size_t>(length));
    if (!file.ok()) {
        index.mbdbCutShort_ = true;
        return std::string();
    }
    position += length;
    return bytes;
}

// Property values can be binary. Those with a byte outside 32 to 127 are kept as hex text, so the
// bytes 01 AB are stored as "01AB"; a plain "abc" is stored unchanged.
std::string ReadMbdbPropertyValue(ByteReader& file, CMbdbParser& index, int64_t& position) {
    std::string bytes = ReadMbdbString(file, index, position);
    return PrintableAscii(bytes) ? bytes : UpperHex(bytes);
}

std::string GetBackupFileHash(std::string domain, std::string relativePath) {
    // A record that lacks either part gets no id. The path builders read the empty result as "no
    // file" and return an empty path.
    if (domain.empty() || relativePath.empty()) return std::string();
    return MakeFileID(domain, relativePath);
}

bool IsBackupFileId(const std::string& text) { return IsFileId(text); }

// Keeps an id read from a database to one path component. Both kinds of slash and the colon are
// refused, and so is a zero character, which would end the name early once it is passed on as a C
// string.
bool IsPlainFileName(const std::string& text) {
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\:") == std::string::npos &&
           text.find('\0') == std::string::npos;
}

// ---- Life -----------------------------------------------------------------------------------------

CMbdbParser::CMbdbParser() = default;

// The parser owns the records in its list, whether they lie in a block or were allocated singly
// and handed to AddRecord. The special lists hold the same pointers and are just cleared.
CMbdbParser::~CMbdbParser() {
    size_t hint = 0;
    // This walk must come before the blocks are freed: InRecordBlock needs their ranges, and a
    // block record must not go to delete. The hint saves searching the blocks anew for
    // neighbouring records.
    for (MbdbRecord* record : records) {
        if (InRecordBlock(record, hint)) continue;
        delete[] record->properties;
        delete record;
    }
    // Every slot, kept or not, may own properties.
    for (RecordBlock& block : recordBlocks_) FreeRecordBlock(block.slots, block.size);
    recordBlocks_.clear();
    records.clear();
    wechatRecords.clear();
    thumbnailRecords.clear();
    wechatSessionRecords.clear();
    wechatGroupPicRecords.clear();
    kikRecords.clear();
}

// Hands out the slot at blockUsed_ without counting it; AddRecord counts it once the record is
// kept. A loader can therefore drop a half-filled record by simply asking for the next one. The
// reference to a dropped record then shows the new one, so it must not be held.
MbdbRecord& CMbdbParser::NewRecord() {
    if (slotFilled_) {  // the last one was not kept
        MbdbRecord& slot = recordBlocks_.back().slots[blockUsed_];
        // Assigning a default record would overwrite the pointer and lose the array, so the array
        // goes first.
        delete[] slot.properties;
        slot = MbdbRecord();
        slotFilled_ = false;
    }
    if (recordBlocks_.empty() || blockUsed_ == recordBlocks_.back().size) {
        const size_t size =
            recordBlocks_.empty() ? kFirstRecordBlock : std::min(recordBlocks_.back().size * 2, kLargestRecordBlock);
        if (recordBlocks_.size() == recordBlocks_.capacity())  // the push below cannot throw
            recordBlocks_.reserve(recordBlocks_.empty() ? 16 : recordBlocks_.capacity() * 2);
        // The block is mapped before anything is pushed. If the mapping fails, the exception
        // leaves recordBlocks_ and blockUsed_ as they were.
        recordBlocks_.push_back(RecordBlock{MakeRecordBlock(size), size});
        blockUsed_ = 0;
    }
    slotFilled_ = true;
    return recordBlocks_.back().slots[blockUsed_];
}

bool CMbdbParser::InRecordBlock(const MbdbRecord* record, size_t& hint) const {
    // Comparing pointers from different blocks with a plain < has no defined order in C++;
    // std::less gives one.
    const std::less<const MbdbRecord*> before;
    auto inside = [&](size_t i) {
        const MbdbRecord* first = recordBlocks_[i].slots;
        return !before(record, first) && before(record, first + recordBlocks_[i].size);
    };
    // List 0 holds the records in the order they were made, so the block of the last one is tried first.
    if (hint < recordBlocks_.size() && inside(hint)) return true;
    for (size_t i = 0; i < recordBlocks_.size(); ++i)
        if (inside(i)) {
            hint = i;
            return true;
        }
    return false;
}

// Room is made before the push, so a failed allocation leaves the record outside the list and
// still the caller's. After the push it belongs to the parser, even if entering it in a special
// list throws.
void CMbdbParser::AddRecord(MbdbRecord* record, bool manifestDbLists) {
    MakeRoom(records);
    records.push_back(record);
    // Recognises the slot NewRecord handed out last and counts it as used, so the next call moves
    // on instead of clearing it. A record allocated elsewhere fails the comparison and leaves the
    // blocks alone.
    if (slotFilled_ && record == &recordBlocks_.back().slots[blockUsed_]) {
        ++blockUsed_;
        slotFilled_ = false;
    }
    // Size above 0 is the test for a file throughout the lists and lookups. Folders and empty
    // files stay in records but enter no special list.
    const bool isFile = record->size > 0;
    const std::string& path = record->relativePath;
    if (isFile && record->domain == kWechatDomain) {
        wechatRecords.push_back(record);
        if (!path.empty() && Contains(path, kWechatSessionMarker.c_str())) wechatSessionRecords.push_back(record);
    }
    // ReadMBDBiOS10 passes true here. The other two loaders pass false, so their records do not
    // reach the group picture and Kik lists.
    if (manifestDbLists && isFile) {
        if (record->domain == kWechatGroupDomain && Contains(path, kWechatGroupPicMarker))
            wechatGroupPicRecords.push_back(record);
        if (record->domain == kKikDomain && Contains(path, kKikServiceDomain)) kikRecords.push_back(record);
    }
    if (isFile && Contains(path, kThumbnailMarker)) thumbnailRecords.push_back(record);
}

// More than a test: a hit marks the name as found, so a second call for the same record gives
// false. Once all names are found, the paths are no longer looked at.
bool CMbdbParser::IsNewKeyDatabase(const MbdbRecord& record) {
    return !IsAllAttachDBFound() && MarkKeyDatabase(record.relativePath);
}

void CMbdbParser::AppendKeyDatabase(const std::wstring& path) {
    keyDatabaseList += path;
    keyDatabaseList += L"\n";
}

// ---- Manifest.mbdb ---------------------------------------------------------------------------------

int CMbdbParser::ReadMBDB(std::wstring folder) {
    WriteLog(kLogInfo, kTagRead, __FILE__, __LINE__, "[Ravelbox] : CMbdbParser ReadMBDB");
    // The marks and the text list are reset together. A mark left from an earlier load would keep
    // its database out of the new list.
    std::fill(std::begin(attachDbFound_), std::end(attachDbFound_), false);
    keyDatabaseList.clear();
    indexFolder = folder;

    // The list is written whatever the fallback returns, so a failed load still saves the key
    // databases it met before it stopped.
    auto fallBack = [&]() {
        int rc = ReadMBDBiOS10(folder);
        WriteAttachDBConfig();
        WriteLog(kLogInfo, kTagRead, __FILE__, __LINE__, "[Ravelbox] : end CMbdbParser ReadMBDB");
        return rc;
    };
    std::wstring path = folder;
    AddTrailingBackslashW(path);
    path += AnsiToWide(kManifestMbdb);
    const std::string nativePath = ResolveNoCase(NativePathW(path));
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone counts as present. It then
    // fails at fopen and gives -1 instead of falling back to Manifest.db.
    if (lstat(nativePath.c_str(), &st) != 0) return fallBack();
    if (S_ISREG(st.st_mode) && st.st_size < 1) return fallBack();

    FILE* file = fopen(nativePath.c_str(), "rb");
    if (!file) return -1;
    size_t length = 0;
    std::unique_ptr<unsigned char, decltype(&free)> data(ReadWholeFile(file, &length), free);  // closes
    if (!data) return -1;  // a folder, or a read that failed
    manifestSize = static_cast<int64_t>(length);
    // The length is tested first, so that memcmp has its six bytes to read. A wrong header ends
    // the load with -1; there is no fallback for a file that exists but is of another kind.
    if (length < static_cast<size_t>(kMbdbHeaderLength) || memcmp(data.get(), "mbdb\x05\x00", 6) != 0) {
        WriteLog(kLogInfo, kTagRead, __FILE__, __LINE__, "[Ravelbox] : CMbdbParser ReadMBDB failed for file is not mbdb");
        return -1;
    }

    int result = 0;
    int64_t position = kMbdbHeaderLength;
    try {
        ByteReader reader(data.get(), length);
        mbdbCutShort_ = false;
        while (position < manifestSize) {
            MbdbRecord* record = &NewRecord();
            record->domain = ReadMbdbString(reader, *this, position);
            record->relativePath = ReadMbdbString(reader, *this, position);
            record->linkTarget = ReadMbdbString(reader, *this, position);
            record->dataHash = ReadMbdbString(reader, *this, position);
            record->encryptionKey = ReadMbdbString(reader, *this, position);
            // The fields below are read without further checks, so the whole 40 bytes must be
            // there. With 39 left the entry is dropped, while the records before it stay in the
            // list.
            if (position + kMbdbFixedLength > manifestSize || !reader.seek(static_cast<size_t>(position))) {
                mbdbCutShort_ = true;
                break;
            }
            record->mode = reader.u16();
            const uint64_t inode = reader.u64();
            record->inodeHigh = static_cast<uint32_t>(inode >> 32);
            record->inodeLow = static_cast<uint32_t>(inode);
            record->userId = reader.u32();
            record->groupId = reader.u32();
            record->modificationTime = reader.u32();
            record->accessTime = reader.u32();
            record->statusChangeTime = reader.u32();
            // A stored value with its top bit set becomes negative here and is then treated like
            // 0, not as a file.
            record->size = static_cast<int64_t>(reader.u64());
            record->protectionClass = reader.u8();
            record->propertyCount = reader.u8();
            // The next string seeks to position, so the fields read above count as consumed only
            // through this step.
            position += kMbdbFixedLength;
            if (record->propertyCount) {
                // The count is one byte, so the array has at most 255 pairs. It belongs to the
                // record's slot and is freed by NewRecord when the slot is reused, or with the
                // block.
                record->properties = new std::pair<std::string, std::string>[record->propertyCount];
                for (int i = 0; i < record->propertyCount; ++i) {
                    record->properties[i].first = ReadMbdbString(reader, *this, position);
                    record->properties[i].second = ReadMbdbPropertyValue(reader, *this, position);
                }
            }
            // An entry without a domain is dropped only after its properties are read, because
            // position must already stand at the next entry.
            if (record->domain.empty()) continue;
            AddRecord(record, false);
            // Flat layout: the line is the index folder, "/" and the hash. Both parts of the hash
            // are present here, since an empty domain was dropped above and an empty path is no
            // key database.
            if (IsNewKeyDatabase(*record))
                AppendKeyDatabase(indexFolder + L"/" + AnsiToWide(GetBackupFileHash(record->domain, record->relativePath)));
        }
        // A cut file still yields its complete entries. The caller gets -1, but records and the
        // key database list keep what was read.
        if (mbdbCutShort_) {
            WriteLog(kLogWarn, kTagRead, __FILE__, __LINE__,
                     "[Ravelbox] : CMbdbParser ReadMBDB file is cut short at offset %lld, %zu records read",
                     static_cast<long long>(position), records.size());
            result = -1;
        }
    } catch (...) {
        WriteLog(kLogInfo, kTagRead, __FILE__, __LINE__, "[Ravelbox] : CMbdbParser ReadMBDB fail");
        result = -1;
    }
    WriteAttachDBConfig();
    WriteLog(kLogInfo, kTagRead, __FILE__, __LINE__, "[Ravelbox] : end CMbdbParser ReadMBDB");
    return result;
}

// ---- Manifest.db ------------------------------------------------------------------------------------

int CMbdbParser::ReadMBDBiOS10(std::wstring folder) {
    std::wstring path = folder;
    AddTrailingBackslashW(path);
    path += AnsiToWide(kManifestDb);
    const std::string nativePath = ResolveNoCase(NativePathW(path));
    // A missing or empty Manifest.db leads on to iCloudData.db. One that has content but cannot be
    // opened gives -1 instead.
    if (FileSizeOf(nativePath) < 1) return LoadDownloadFileFromSqlitedb(folder);

    int rc = SQLITE_OK;
    ReadDb db;
    if (!OpenIndexDb(nativePath, db)) {
        WriteLog(kLogWarn, kTagRead10, __FILE__, __LINE__, "[Ravelbox] : CMbdbParser ReadMBDBiOS10 cannot open: %s",
                 db.error().c_str());
        return -1;
    }
    // Set only once Manifest.db is open, so passing on to iCloudData.db above does not change the
    // layout. The path builders read it to choose between sub-folders and a flat folder.
    twoCharLayout = true;
    // The load reads every page once, front to back: a small page cache stays in the processor's cache
    // and measures faster than a large one. Only speed depends on it; a refusal changes nothing.
    sqlite3_exec(db.get(), kScanCacheSize, nullptr, nullptr, nullptr);
    int result = 0;
    int skipped = 0;
    try {
        sqlite3_stmt* raw = nullptr;
        rc = sqlite3_prepare_v2(db.get(), kFilesQuery, -1, &raw, nullptr);
        // Takes the statement before the result is looked at, so each way out finalizes it. Being
        // declared after db, it is also destroyed before the database handle.
        Stmt stmt(raw);
        if (rc != SQLITE_OK) {
            WriteLog(kLogWarn, kTagRead10, __FILE__, __LINE__, "[Ravelbox] : CMbdbParser ReadMBDBiOS10 cannot read %s: %s",
                     nativePath.c_str(), sqlite3_errmsg(db.get()));
            return -1;
        }
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            const std::string_view fileId = ColumnView(stmt.get(), 0);
            if (!IsFileId(fileId)) {  // it could lead a path out of the backup
                ++skipped;
                continue;
            }
            MbdbRecord* kept = &NewRecord();
            kept->fileId.assign(fileId.data(), fileId.size());
            AssignColumn(kept->domain, stmt.get(), 1);
            AssignColumn(kept->relativePath, stmt.get(), 2);
            // The size here is a mark, not a byte count: 1 for a row whose flags equal 1, 0 for
            // the rest. Code that needs the real length must ask the file itself.
            kept->size = sqlite3_column_int64(stmt.get(), 3) == kRegularFileFlags ? 1 : 0;
            AddRecord(kept, true);
            // An id starting "ab12" gives a line ending in "/ab/ab12...", the same sub-folder that
            // StandardPath uses.
            if (IsNewKeyDatabase(*kept))
                AppendKeyDatabase(indexFolder + L"/" + AnsiToWide(kept->fileId.substr(0, 2)) + L"/" +
                                  AnsiToWide(kept->fileId));
        }
        // The loop also ends on an error, and only SQLITE_DONE means that the rows ran out. The
        // records read until then are kept beside the -1.
        if (rc != SQLITE_DONE) {
            WriteLog(kLogWarn, kTagRead10, __FILE__, __LINE__,
                     "[Ravelbox] : CMbdbParser ReadMBDBiOS10 read of %s stopped: %s, %zu records read",
                     nativePath.c_str(), sqlite3_errmsg(db.get()), records.size());
            result = -1;
        }
    } catch (...) {
        WriteLog(kLogInfo, kTagRead10, __FILE__, __LINE__, "[Ravelbox] : CMbdbParser ReadMBDB10 fail");
        result = -1;
    }
    if (skipped)
        WriteLog(kLogWarn, kTagRead10, __FILE__, __LINE__,
                 "[Ravelbox] : CMbdbParser ReadMBDBiOS10 skipped %d rows whose fileID is not a file id", skipped);
    return result;
}

// ---- iCloudData.db ----------------------------------------------------------------------------------

int CMbdbParser::LoadDownloadFileFromSqlitedb(std::wstring folder) {
    WriteLog(kLogInfo, kTagICloud, __FILE__, __LINE__, "[CiCloudIOS9BackupDevice] : LoadDownloadFileFromSqlitedb begin");
    std::wstring path = folder + L"//" + AnsiToWide(kICloudDb);
    NormalizePathW(path);
    if (!PathExistsW(path)) {
        WriteLog(kLogInfo, kTagICloud, __FILE__, __LINE__, "File db NOT exist!!!");
        return -1;
    }
    const std::string nativePath = ResolveNoCase(NativePathW(path));
    int result = 0;
    int skipped = 0;
    try {
        int rc = SQLITE_OK;
        ReadDb db;
        if (!OpenIndexDb(nativePath, db)) {
            WriteLog(kLogWarn, kTagICloud, __FILE__, __LINE__, "[CMbdbParser] : cannot open: %s", db.error().c_str());
            result = -1;
        } else {
            sqlite3_stmt* raw = nullptr;
            rc = sqlite3_prepare_v2(db.get(), kDownloadQuery, -1, &raw, nullptr);
            Stmt stmt(raw);
            if (rc != SQLITE_OK) {
                WriteLog(kLogInfo, kTagICloud, __FILE__, __LINE__, "%d", rc);
                result = -1;
            } else {
                while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
                    MbdbRecord* kept = &NewRecord();
                    AssignColumn(kept->relativePath, stmt.get(), 2);
                    // Rows without a relative path are passed over and not counted as skipped. The
                    // slot stays unkept, so NewRecord clears it for the next row.
                    if (kept->relativePath.empty()) continue;
                    AssignColumn(kept->fileId, stmt.get(), 0);
                    if (!IsPlainFileName(kept->fileId)) {  // a save name must stay inside the folder
                        ++skipped;
                        continue;
                    }
                    AssignColumn(kept->domain, stmt.get(), 1);
                    // Unlike in ReadMBDBiOS10 this is the filesize column itself, so a row with
                    // size 0 is no file for the lookups.
                    kept->size = sqlite3_column_int64(stmt.get(), 3);
                    AddRecord(kept, false);
                    // The file lies directly in the folder under its save name, so the line has
                    // neither sub-folder nor hash.
                    if (IsNewKeyDatabase(*kept)) AppendKeyDatabase(indexFolder + L"/" + AnsiToWide(kept->fileId));
                }
                if (rc != SQLITE_DONE) {
                    WriteLog(kLogWarn, kTagICloud, __FILE__, __LINE__,
                             "[CMbdbParser] : read of %s stopped: %s, %zu records read", nativePath.c_str(),
                             sqlite3_errmsg(db.get()), records.size());
                    result = -1;
                }
            }
        }
    } catch (...) {
        WriteLog(kLogInfo, kTagICloud, __FILE__, __LINE__, "[CMbdbParser] : LoadDownloadFileFromSqlitedb fail");
        result = -1;
    }
    if (skipped)
        WriteLog(kLogWarn, kTagICloud, __FILE__, __LINE__,
                 "[CMbdbParser] : skipped %d rows whose savepath is not a plain file name", skipped);
    WriteLog(kLogInfo, kTagICloud, __FILE__, __LINE__, "[CMbdbParser] : LoadDownloadFileFromSqlitedb end");
    return result;
}

// ---- Paths ------------------------------------------------------------------------------------------

std::wstring CMbdbParser::StandardPath(const MbdbRecord& record) const {
    std::wstring path = indexFolder;
    AddTrailingBackslashW(path);
    if (twoCharLayout) {
        if (!IsPlainFileName(record.fileId)) return std::wstring();
        path += AnsiToWide(record.fileId.substr(0, 2));
        AddTrailingBackslashW(path);
        return path + AnsiToWide(record.fileId);
    }
    if (record.domain.empty()) return std::wstring();
    const std::string id = record.fileId.empty() ? GetBackupFileHash(record.domain, record.relativePath) : record.fileId;
    if (!IsPlainFileName(id)) return std::wstring();
    return path + AnsiToWide(id);
}

// Chooses the name by the same rules as StandardPath but puts its own backslash after indexFolder,
// whatever that ends with. The Kik and WeChat lookups use this form.
std::wstring CMbdbParser::JoinedPath(const MbdbRecord& record) const {
    if (twoCharLayout) {
        if (!IsPlainFileName(record.fileId)) return std::wstring();
        return indexFolder + L"\\" + AnsiToWide(record.fileId.substr(0, 2)) + L"\\" + AnsiToWide(record.fileId);
    }
    if (record.domain.empty()) return std::wstring();
    const std::string id = record.fileId.empty() ? GetBackupFileHash(record.domain, record.relativePath) : record.fileId;
    if (!IsPlainFileName(id)) return std::wstring();
    return indexFolder + L"\\" + AnsiToWide(id);
}

// Works below the folder it is given, not indexFolder, so a caller can aim it at another root. In
// the flat layout the name comes from domain and relative path, and record.fileId is not
// consulted.
std::wstring CMbdbParser::GetRecordFilePath(std::wstring folder, const MbdbRecord& record) {
    AddTrailingBackslashW(folder);
    if (twoCharLayout) {
        if (!IsPlainFileName(record.fileId)) return std::wstring();
        folder += AnsiToWide(record.fileId.substr(0, 2));
        AddTrailingBackslashW(folder);
        return folder + AnsiToWide(record.fileId);
    }
    const std::string id = GetBackupFileHash(record.domain, record.relativePath);
    if (id.empty()) return std::wstring();
    return folder + AnsiToWide(id);
}

// Gives the index a new folder without reading it again. Lookups follow by themselves, since they
// build paths from indexFolder at each call, but the lines of keyDatabaseList hold full paths and
// are rewritten: with "/a" moved to "/b", "/a/ab/ab12" becomes "/b/ab/ab12".
void CMbdbParser::RehomeFiles(const std::wstring& folder) {
    std::wstring moved;
    size_t start = 0;
    for (size_t end = keyDatabaseList.find(L'\n'); end != std::wstring::npos;
         start = end + 1, end = keyDatabaseList.find(L'\n', start)) {
        std::wstring line = keyDatabaseList.substr(start, end - start);
        // Compares with the old folder, so indexFolder may be replaced only after the loop. A line
        // that does not start with it is kept as it is.
        if (line.compare(0, indexFolder.size(), indexFolder) == 0) line = folder + line.substr(indexFolder.size());
        moved += line + L"\n";
    }
    const bool listChanged = moved != keyDatabaseList;
    keyDatabaseList = moved;
    indexFolder = folder;
    if (listChanged) WriteAttachDBConfig();
}

// ---- Lookups ----------------------------------------------------------------------------------------

// Building the search costs about as much as a dozen walks of the list, so a host that looks up a
// file or two walks, and the search is built once the walks it could have served cost about that.
constexpr size_t kWalksBeforeSearch = 8;

// Returns null until the walks add up to eight times the list: with 10,000 records, after 80,000
// visited ones. The build is tried once; if it throws, the pointer stays null for good and lookups
// go on walking. The atomic counter and call_once cover lookups from several threads, but they do
// not guard records, which must not grow meanwhile.
const PathSearch* CMbdbParser::Search() {
    if (records.empty() || walkedRecords_.load(std::memory_order_relaxed) < kWalksBeforeSearch * records.size())
        return nullptr;
    std::call_once(pathSearchBuilt_, [this] {
        try {
            auto search = std::make_unique<PathSearch>();
            search->Build(records);
            pathSearch_ = std::move(search);
        } catch (...) {  // without one the lookups walk the list
        }
    });
    return pathSearch_.get();
}

template <class Test>
std::wstring CMbdbParser::FirstFilePath(const std::string& text, Test test) {
    std::wstring path;
    auto take = [&](const MbdbRecord* record) {
        // The text is checked again even for records the search proposes, so both ways accept a
        // record by the same test. A match without a path is refused, and the lookup goes on to
        // the next.
        if (record->size <= 0 || record->relativePath.find(text) == std::string::npos || !test(*record)) return false;
        path = StandardPath(*record);
        return !path.empty();
    };
    const bool searchable = text.size() >= PathSearch::kShortestText;
    const PathSearch* search = searchable ? Search() : nullptr;
    size_t walkFrom = 0;
    // A search that covers more records than the list now holds is ignored, because its indexes
    // could run past the end.
    if (search && search->covered() <= records.size() &&
        search->Search(text, [&](size_t i) { return take(records[i]); })) {
        if (!path.empty()) return path;
        walkFrom = search->covered();  // records added to the list since the search was built
    }
    size_t i = walkFrom;
    while (i < records.size() && !take(records[i])) ++i;
    // Counts the records visited: a hit at index 4 adds 5. Texts too short for the search are not
    // counted, since building it would not help them.
    if (searchable && !search) walkedRecords_.fetch_add(i - walkFrom + 1, std::memory_order_relaxed);
    return i < records.size() ? path : std::wstring();
}

// Takes the first file whose path contains the text anywhere, upper and lower case being distinct.
// An empty text is contained in every path and so gives the first file that has a path.
std::wstring CMbdbParser::FindFilePathByRelativePath(std::string text) {
    return FirstFilePath(text, [](const MbdbRecord&) { return true; });
}

std::wstring CMbdbParser::FindThumbnailFilePath(std::string text) {
    if (text.size() < kMinThumbnailText) return std::wstring();
    // Walks the thumbnail list alone. The text may match a folder in the path as well as the file
    // name.
    for (const MbdbRecord* record : thumbnailRecords) {
        if (record->size <= 0 || record->relativePath.find(text) == std::string::npos) continue;
        std::wstring path = StandardPath(*record);
        if (!path.empty()) return path;
    }
    return std::wstring();
}

// The first dot of the path must stand right after the suffix. For name "12345" the wanted text
// has 14 + 5 = 19 characters, so the dot must be at 19 + 11 = 30, as in
// "Media/Profile/12345-1234567890.jpg". A longer number that merely starts with 12345 moves the
// dot and is refused.
std::wstring CMbdbParser::FindWhatsAppProfileFilePath(std::string name) {
    const std::string wanted = kWhatsAppProfileFolder + name;
    const size_t dotAt = wanted.size() + kWhatsAppProfileSuffix;
    return FirstFilePath(wanted, [&](const MbdbRecord& record) {
        return record.domain == kWhatsAppDomain && record.relativePath.find('.') == dotAt;
    });
}

std::wstring CMbdbParser::FindKikFilePath(std::string& text) {
    // Without this test an empty text would match the first Kik record.
    if (text.empty()) return std::wstring();
    for (const MbdbRecord* record : kikRecords) {
        if (record->size <= 0 || record->relativePath.find(text) == std::string::npos) continue;
        std::wstring path = JoinedPath(*record);
        if (!path.empty()) return path;
    }
    return std::wstring();
}

// Both texts must occur in the path, in either order; an empty secondText sets no condition. With
// the full picture wanted, a thumbnail met first is remembered and the walk goes on until a full
// picture with a path turns up.
std::wstring CMbdbParser::FindWechatFilePath(std::string name, bool thumbnailWanted, std::string secondText) {
    const MbdbRecord* thumbnail = nullptr;
    for (const MbdbRecord* record : wechatRecords) {
        const std::string& path = record->relativePath;
        if (path.find(name) == std::string::npos) continue;
        if (!secondText.empty() && path.find(secondText) == std::string::npos) continue;
        if (record->size <= 0) continue;
        const bool isThumbnail = Contains(path, kWechatThumbnailMarker);
        // Later matches replace earlier ones, so the fallback below uses the last thumbnail seen.
        if (isThumbnail) thumbnail = record;
        if (thumbnailWanted != isThumbnail) continue;
        std::wstring found = JoinedPath(*record);
        if (!found.empty()) return found;
    }
    // A caller that wants the full picture gets the thumbnail when the backup holds only that.
    if (thumbnail) return GetRecordFilePath(indexFolder, *thumbnail);
    return std::wstring();
}

// ---- Key databases ----------------------------------------------------------------------------------

bool CMbdbParser::MarkAttachDBName(std::string relativePath) { return MarkKeyDatabase(relativePath); }

// Accepts a path that ends with a key name, once per name and load. The order of kKeyDatabaseNames
// matters: with a.db listed before b.db, "x/a.db-old/b.db" is refused, because a.db occurs first
// in the list but is not the end of the path. The positions in attachDbFound_ match those of the
// names.
bool CMbdbParser::MarkKeyDatabase(const std::string& relativePath) {
    if (relativePath.empty()) return false;
    // A hit needs the path to end with a name; most paths end with none, and their last character
    // alone mostly tells.
    static const std::array<bool, 256> lastCharacters = [] {
        std::array<bool, 256> table{};
        for (const std::string& name : kKeyDatabaseNames) {
            // An empty name would fit the end of any path, so it switches this quick test off by
            // letting all characters through.
            if (name.empty()) table.fill(true);
            else table[static_cast<unsigned char>(name.back())] = true;
        }
        return table;
    }();
    if (!lastCharacters[static_cast<unsigned char>(relativePath.back())]) return false;
    auto endsWith = [&](const std::string& name) {
        return relativePath.size() >= name.size() &&
               relativePath.compare(relativePath.size() - name.size(), name.size(), name) == 0;
    };
    if (std::none_of(std::begin(kKeyDatabaseNames), std::end(kKeyDatabaseNames), endsWith)) return false;
    for (size_t i = 0; i < std::size(kKeyDatabaseNames); ++i) {
        const std::string& name = kKeyDatabaseNames[i];
        const size_t at = relativePath.find(name);
        if (at == std::string::npos) continue;
        // Only the first name that occurs is tried, and only when the path ends with it there.
        if (relativePath.compare(at, std::string::npos, name) != 0 || attachDbFound_[i]) return false;
        attachDbFound_[i] = true;
        return true;
    }
    return false;
}

bool CMbdbParser::IsAllAttachDBFound() {
    return std::all_of(std::begin(attachDbFound_), std::end(attachDbFound_), [](bool found) { return found; });
}

// Replaces the whole file with the current list, so an empty list leaves an empty file. Without a
// program folder nothing is written. Failures do not reach the caller, and the load result does
// not depend on them.
void CMbdbParser::WriteAttachDBConfig() {
    const std::string exeFolder = GetExeFolderStr();
    if (exeFolder.empty()) return;
    // UTF-16 little-endian code units, no byte-order mark.
    const std::u16string units = WideToUtf16(keyDatabaseList);
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // Low byte first: the letter A, 0x0041, is written as 41 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // The two parts are joined without a separator, so one of them has to bring it.
    FILE* file = OpenFile((exeFolder + kKeyDatabaseFileName).c_str(), "wb");
    if (!file) return;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here after
    // fwrite has reported success.
    if (fclose(file) != 0) ok = false;
    if (!ok)
        WriteLog(kLogWarn, "CMbdbParser::WriteAttachDBConfig", __FILE__, __LINE__,
                 "[Ravelbox] : CMbdbParser cannot write %s", kKeyDatabaseFileName.c_str());
}
