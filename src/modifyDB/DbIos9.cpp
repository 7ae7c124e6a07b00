// The Manifest.mbdb writer (see DbIos9.h): the index read whole, entries described and added in
// memory, digests and sizes of replaced files, the local hash cache, and the save.
#include "modifyDB/DbIos9.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "Common/ByteReader.h"
#include "Common/Digest.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "modifyDB/FileRecordPlist.h"

namespace {

const char* const kSource = "modifyDB\\db_ios_9";
const char* const kTagCache = "DB_IOS_9::readIOS9HashCache";
const char* const kTagLoad = "DB_IOS_9::loadLocalCache";
const char* const kTagHash = "DB_IOS_9::updateRecordByHash";
const char* const kTagTemplate = "DB_IOS_9::queryTemplateData";
const char* const kTagInsert = "DB_IOS_9::insertDBRecord";
const char* const kTagSave = "DB_IOS_9::saveDB";

const wchar_t* const kDbFileName = L"manifest.mbdb";
// Appended to the index's own path, so the new file lies in the same folder and rename can replace
// the index in one step, which it can't do across file systems.
const char* const kTempSuffix = ".ravelbox-new";

// The cache starts with two 32-bit numbers, the magic and the entry count, so entries begin at
// offset 8. Each entry has 4 skipped bytes, three 16-bit lengths and then the three texts without
// terminators: lengths 40, 10 and 20 make an entry of 4 + 6 + 70 = 80 bytes.
constexpr size_t kCacheHeaderSize = 8;
constexpr size_t kCacheEntrySkipped = 4;
constexpr uint16_t kModeTypeMask = 0xF000;
constexpr uint16_t kModeFolder = 0x4000;
constexpr uint16_t kModeLink = 0xA000;
constexpr int kKindFile = 1;
constexpr int kKindFolder = 2;
constexpr int kKindLink = 4;

// A length field holds either a byte count or the marker for an absent value; both 0 and the
// marker mean there is nothing to compare.
bool HasBytes(uint16_t length) { return length != 0 && length != kMbdbAbsent; }


// Frees a record that is still being built when insertDBRecord leaves early; once the index has
// taken the record, release() must be called first.
struct RecordFree {
    void operator()(MbdbCRecord* record) const { mbdb_record_free(record); }
};

}  // namespace

// Only the top four bits decide: 0x41ED gives 0x4000 and so 2, 0xA1ED gives 0xA000 and so 4.
// Everything else counts as a file, 0x81A4 as well as a mode of 0.
int MbdbRecordKind(uint16_t mode) {
    switch (mode & kModeTypeMask) {
        case kModeFolder: return kKindFolder;
        case kModeLink: return kKindLink;
        default: return kKindFile;
    }
}

DB_IOS_9::DB_IOS_9() = default;

// Unsaved changes are dropped, since nothing here calls saveDB. Within a destructor the virtual
// call reaches this class's closeDB, even for a derived object.
DB_IOS_9::~DB_IOS_9() {
    closeDB();
    hashCache.clear();
}

int DB_IOS_9::getIOSVersion() { return 9; }

std::wstring DB_IOS_9::getDBFileName() { return kDbFileName; }

void DB_IOS_9::closeDB() {
    mbdb_free(records);
    records = nullptr;
    recordCount = 0;
    // The templates point at entries of the index just freed, so they must go with it;
    // queryTemplateData has to run again after the next initDB.
    templeteFile = templeteDir = nullptr;
}

// Returns an empty path for a text that is not a file id, which also guarantees the two characters
// that substr needs. The nested path is chosen only when the flat one is missing and the nested
// one exists; when neither exists the flat path comes back, so callers must still test for the
// file.
std::wstring DB_IOS_9::getFilePath(std::wstring fileId) {
    if (!IsBackupFileId(WideToAnsi(fileId))) return std::wstring();
    std::wstring path = backupDir + L"\\" + fileId;
    NormalizePathW(path);
    // Flat is this layout's place; a file in the two-character sub-folder is still found.
    std::wstring nested = backupDir + L"\\" + fileId.substr(0, 2) + L"\\" + fileId;
    NormalizePathW(nested);
    struct stat st;
    if (stat(NativePathW(path).c_str(), &st) != 0 && stat(NativePathW(nested).c_str(), &st) == 0) return nested;
    return path;
}

// ---- Reading the index ----------------------------------------------------------------------------

bool DB_IOS_9::initDB(std::wstring backupFolder) {
    closeDB();
    backupDir = backupFolder;
    dbPath = backupFolder + L"\\" + kDbFileName;
    // Kept for saveDB, which has to replace the file actually found on disk, whatever the case of
    // its name.
    indexFile_ = ResolveNoCase(NativePathW(dbPath));
    records = mbdb_open(std::fopen(indexFile_.c_str(), "rb"));
    if (!records) return false;
    recordCount = static_cast<int32_t>(records->records.size());
    for (MbdbCRecord* entry : records->records) {
        // An entry without a domain can't be looked up, so it gets no DbIosRecord. It stays in
        // records, though, and is still written out by saveDB.
        if (!entry || !entry->domain || !*entry->domain) continue;
        DbIosRecord* record = new DbIosRecord;
        record->domain = entry->domain;
        record->relativePath = entry->path ? entry->path : "";
        // Borrowed from records: the pointer is good only until closeDB frees the index.
        record->indexEntry = entry;
        addRecord(record->domain, record);
        // Only a full backup used as a source selects its entries here and stores their ids.
        // Otherwise fileID stays unset, which is why queryRecordData works the id out again.
        if (mode == kModeSource && isFullBackupSource && isRecordWanted(record)) {
            record->fileID = MakeFileID(record->domain, record->relativePath);
            selectedRecords.push_back(record);
        }
    }
    return true;
}

// The map must be empty on entry, because its final size is compared with the count in the header.
// On failure it may hold the entries read so far, and the caller has to discard them.
bool DB_IOS_9::readIOS9HashCache(std::wstring path, std::map<std::string, DbIosRecord>& cache) {
    FILE* file = OpenFileW(path.c_str(), L"rb");
    if (!file) {
        WriteLogW(kTagCache, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] file open fail!");
        return false;
    }
    size_t length = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> bytes(ReadWholeFile(file, &length), std::free);
    if (!bytes || length == 0) {
        WriteLogW(kTagCache, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] fileSize is 0!");
        return false;
    }
    ByteReader reader(bytes.get(), length);
    const uint32_t magic = reader.u32le();
    const uint32_t count = reader.u32le();
    if (!reader.ok() || magic != IOS9_HASH_CACHE_HEAD4 || reader.offset() != kCacheHeaderSize) {
        WriteLogW(kTagCache, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] header != IOS9_HASH_CACHE_HEAD4!");
        return false;
    }
    for (uint32_t read = 0; read < count && !reader.atEnd(); ++read) {
        reader.skip(kCacheEntrySkipped);
        const uint16_t idLength = reader.u16le();
        const uint16_t domainLength = reader.u16le();
        const uint16_t pathLength = reader.u16le();
        DbIosRecord entry;
        entry.fileID = reader.str(idLength);
        entry.domain = reader.str(domainLength);
        entry.relativePath = reader.str(pathLength);
        // One test after all the reads is enough to reject the entry before it reaches the map.
        if (!reader.ok()) {
            // A length past the end: the cache is not whole.
            WriteLogW(kTagCache, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] entry past the end of the file!");
            return false;
        }
        cache[entry.fileID] = entry;
    }
    // Catches a file that ends early between two entries, and repeated ids too: a count of 3 with
    // two entries sharing an id leaves 2 in the map and fails. Bytes after the last counted entry
    // are ignored.
    return cache.size() == count;
}

bool DB_IOS_9::loadLocalCache(std::wstring path) {
    hashCache.clear();
    // A full backup needs no cache, since initDB has already selected its entries from the index.
    if (isFullBackupSource) return true;
    if (path.empty() || !PathExistsW(path)) {
        WriteLogW(kTagLoad, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] path not exist!");
        return false;
    }
    if (!readIOS9HashCache(path, hashCache)) {
        WriteLogW(kTagLoad, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] load ios9 local cache fail!!%ls", path.c_str());
        hashCache.clear();
        return false;
    }
    // The pointers refer to the map's own nodes. Adding entries doesn't move them, but clearing or
    // erasing does away with them, so hashCache must outlive the use of selectedRecords.
    for (auto& entry : hashCache) selectedRecords.push_back(&entry.second);
    return true;
}

// The caller owns the result, or gets null when no entry matches. isDirectory is passed through as
// given, while flags carries the kind read from the entry itself. The version 9 set here later
// sends the data down insertDBRecord's route for ready index entries, and indexEntry stays
// borrowed from this index.
DbIosRecordData* DB_IOS_9::queryRecordData(bool isDirectory, std::string domain, std::string relativePath) {
    DbIosRecord* record = findRecord(domain, relativePath);
    if (!record) return nullptr;
    DbIosRecordData* data = new DbIosRecordData;
    data->iosVersion = 9;
    data->isDirectory = isDirectory;
    data->domain = record->domain;
    data->relativePath = record->relativePath;
    data->fileID = MakeFileID(record->domain, record->relativePath);
    data->indexEntry = record->indexEntry;
    if (record->indexEntry) {
        // The kind from the mode bits and the protection class from its own byte: two things.
        data->protectionClass = record->indexEntry->protectionClass;
        data->flags = MbdbRecordKind(record->indexEntry->mode);
    }
    return data;
}

// ---- Replaced files -------------------------------------------------------------------------------

bool DB_IOS_9::updateRecordByHash(MbdbCRecord* record, std::string fileId) {
    const std::wstring path = getFilePath(AnsiToWide(fileId));
    if (path.empty() || !PathExistsW(path)) {
        WriteLogW(kTagHash, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] path [%ls] not exist!!", path.c_str());
        return false;
    }
    // An entry that has no digest is left without one; only its size is brought up to date.
    if (HasBytes(record->dataHashLength)) {
        unsigned char* digest = nullptr;
        int digestLength = 0;
        if (!IndexedFileSha1(path, &digest, &digestLength)) {
            WriteLogW(kTagHash, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] STD_FILE_CalcFileSha1 fail!");
            return false;
        }
        // The lengths are compared first, so memcmp never reads past a shorter stored digest.
        const bool same = record->dataHashLength == digestLength && record->dataHash &&
                          std::memcmp(record->dataHash, digest, static_cast<size_t>(digestLength)) == 0;
        if (!same && mbdb_record_set_datahash(static_cast<size_t>(digestLength), reinterpret_cast<const char*>(digest),
                                              record) >= 0)
            modified = true;
        delete[] digest;
    }
    const int64_t size = FileSize64(path);
    // A negative size means it could not be read, and the old value is then kept.
    if (size >= 0 && static_cast<uint64_t>(size) != record->size) {
        record->size = static_cast<uint64_t>(size);
        modified = true;
    }
    return modified;
}

// Only the description is freed on return. The index entry it points to belongs to records, so the
// new digest and size remain there for saveDB.
bool DB_IOS_9::updateMovedHash(DbIosRecord* record) {
    if (!record) return false;
    std::unique_ptr<DbIosRecordData> data(queryRecordData(false, record->domain, record->relativePath));
    if (!data || !data->indexEntry) return false;
    return updateRecordByHash(data->indexEntry, data->fileID);
}

// ---- Templates and new entries --------------------------------------------------------------------

bool DB_IOS_9::queryTemplateData() {
    DbIosRecord* file = getFileTemplate();
    DbIosRecord* dir = getDirTemplate();
    if (!file || !dir) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] getFileTemplateFileInfo fail!");
        return false;
    }
    templeteFile = file->indexEntry;
    templeteDir = dir->indexEntry;
    if (!templeteFile || !templeteDir) {
        WriteLogW(kTagTemplate, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] templeteFile is null!");
        return false;
    }
    const unsigned stamp = static_cast<unsigned>(std::time(nullptr) & 0xFFFFFFFFu);
    const std::string fileText = file->domain + "-" + file->relativePath;
    const std::string dirText = dir->domain + "-" + dir->relativePath;
    dumpFileLog(FormatString("%s_file_template_%x", file->fileID.c_str(), stamp), fileText.data(),
                static_cast<int>(fileText.size()));
    dumpFileLog(FormatString("%s_dir_template_%x", dir->fileID.c_str(), stamp), dirText.data(),
                static_cast<int>(dirText.size()));
    return true;
}

// The data's version selects the route: 9 inserts an entry of another index, 0 starts from a
// template, and 10 leaves the switch to build a record from the file blob. Changes stay in memory
// until saveDB.
bool DB_IOS_9::insertDBRecord(DbIosRecordData* data) {
    if (!data || !records) return false;
    switch (data->iosVersion) {
        case 9: {
            if (!data->indexEntry || mbdb_insert_record(0, records, data->indexEntry) != 0) return false;
            // The inserted entry is the last in the list; its inode number is replaced so that it
            // doesn't keep the source's.
            records->records.back()->inodeLow = static_cast<uint32_t>(nextInodeNumber());
            modified = true;
            return true;
        }
        case 0: {
            MbdbCRecord* from = data->isDirectory ? templeteDir : templeteFile;
            if (!from || mbdb_insert_record(0, records, from) != 0) {
                WriteLogW(kTagInsert, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] mbdb_insert_record fail!");
                return false;
            }
            MbdbCRecord* made = records->records.back();
            mbdb_record_set_path(data->relativePath.c_str(), made);
            mbdb_record_set_domain(data->domain.c_str(), made);
            made->inodeLow = static_cast<uint32_t>(nextInodeNumber());
            // The entry starts with the template's digest and size, so the file's own are put in
            // here. The file must therefore already be in the backup folder under this id.
            if (!data->isDirectory) updateRecordByHash(made, data->fileID);
            modified = true;
            return true;
        }
        case 10:
            break;
        default:
            return false;
    }

    if (data->domain.empty()) {
        WriteLogW(kTagInsert, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] IOS_VER_10 domain length is 0!");
        return false;
    }
    if (!data->fileBlob || data->fileBlobLength <= 0) {
        WriteLogW(kTagInsert, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] IOS_VER_10 dataLen length is 0!");
        return false;
    }
    std::unique_ptr<MbdbCRecord, RecordFree> made(mbdb_record_create());
    if (!made) {
        WriteLogW(kTagInsert, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] IOS_VER_10 mbdb_record_create fail!");
        return false;
    }
    mbdb_record_init(made.get());
    mbdb_record_set_domain(data->domain.c_str(), made.get());
    mbdb_record_set_path(data->relativePath.c_str(), made.get());
    FileRecordPlist plist;
    if (plist.parse(data->fileBlob, data->fileBlobLength)) {
        // The blob's own protection class; the row's flags are the kind, not a class.
        made->protectionClass = static_cast<uint8_t>(plist.storedProtectionClass & 0xFF);
        made->modifyTime = static_cast<uint32_t>(plist.lastModified);
        made->changeTime = static_cast<uint32_t>(plist.lastStatusChange);
        made->accessTime = static_cast<uint32_t>(plist.birth);
        made->userId = static_cast<uint32_t>(plist.userId);
        made->groupId = static_cast<uint32_t>(plist.groupId);
        made->inodeLow = static_cast<uint32_t>(plist.inodeNumber);
        made->mode = static_cast<uint16_t>(plist.mode & 0xFFFF);
        made->size = plist.size;
        // Flags of 0, meaning no kind was given, count as a file like 1. Folders (2) and links (4)
        // have no content to hash and skip this step.
        const bool file = !data->isDirectory && (data->flags == 0 || data->flags == kKindFile);
        if (file) {
            const std::wstring path = getFilePath(AnsiToWide(data->fileID));
            unsigned char* digest = nullptr;
            int digestLength = 0;
            if (!STD_FILE_CalcFileSha1(path, &digest, &digestLength)) {
                WriteLogW(kTagInsert, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] IOS_VER_10 STD_FILE_CalcFileSha1 fail!");
                return false;
            }
            mbdb_record_set_datahash(static_cast<size_t>(digestLength), reinterpret_cast<const char*>(digest),
                                     made.get());
            delete[] digest;
            const int64_t size = FileSize64(path);
            // The size on disk wins over the one in the blob, so that size and digest describe the
            // same bytes.
            if (size >= 0 && static_cast<uint64_t>(size) != made->size) made->size = static_cast<uint64_t>(size);
        }
    }
    // Numbers from the blob are shifted by a fixed offset instead of being drawn from
    // nextInodeNumber; the unsigned sum wraps around at 32 bits.
    made->inodeLow = static_cast<uint32_t>(made->inodeLow + static_cast<uint32_t>(kInodeOffset));
    if (mbdb_insert_record(1, records, made.get()) != 0) return false;
    // The index owns the record from here on; without the release it would be freed twice. If the
    // insertion fails, the pointer still frees it.
    made.release();
    modified = true;
    return true;
}

// ---- Saving ---------------------------------------------------------------------------------------

bool DB_IOS_9::saveDB() {
    // Having nothing to write counts as success, so the index file is not touched.
    if (!records || !modified) return true;
    // Beside the index, made lasting, then renamed over it: a crash or a failure at any point leaves
    // the old index whole, under its own name.
    const std::string temp = indexFile_ + kTempSuffix;
    // Removes what an interrupted earlier save may have left under this name.
    unlink(temp.c_str());
    bool ok = mbdb_write(records, Utf8ToWideText(temp));
    if (ok) {
        const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // index's name on a file with missing content. A read-only descriptor is enough for fsync.
        ok = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
    }
    if (ok) ok = rename(temp.c_str(), indexFile_.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        WriteLogW(kTagSave, kSource, __LINE__, kLogWarn, L"[DB_IOS_9] save fail [%ls]", dbPath.c_str());
        return false;
    }
    // The rename itself is lasting only once the folder is flushed. For "/b/Manifest.mbdb" that is
    // "/b"; an index directly under the root gives an empty text, hence "/". A failure here is not
    // reported, as the new index is already in place.
    const std::string folder = indexFile_.substr(0, indexFile_.rfind('/'));
    const int dir = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    // Cleared only after success, so a failed save can be tried again.
    modified = false;
    return true;
}
