// The registry's view of the backup index: its reader (Manifest.mbdb through ByteReader, Manifest.db
// through the read opener) and the lookups of MbdbIndex, which load the index once, under its lock.
#include "mbdb/MbdbIndexRead.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Common/ByteReader.h"
#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteRead.h"
#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "mbdb/MbdbCodec.h"

namespace mbdb {

namespace {

// Builds a list of heap-allocated entries from a backup's index and searches it by domain and
// path. Each lookup first calls Load, which runs ReadMBDB while the list is still empty; ReadMBDB
// then chooses by file name between the SQLite query and the walk through the binary records. In
// that walk one position is handed from string to string, and each helper moves it past what it
// has read. Faults while reading shorten the list instead of being reported, so a lookup that
// finds nothing may also mean an index that could not be read.
constexpr const char* kReadTag = "mbdb::ReadMBDB";
constexpr const char* kBeginLine = "[Ravelbox] : mbdb ReadMBDB";
constexpr const char* kNotMbdbLine = "[Ravelbox] : mbdb ReadMBDB failed for file is not mbdb";
constexpr const char* kEndLine = "[Ravelbox] : end mbdb ReadMBDB";
constexpr int kManifestDbFlagFile = 1;

struct FreeDeleter {
    void operator()(unsigned char* p) const { free(p); }
};

bool Printable(const char* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Bytes 32 to 127 pass; one byte outside that range, such as a zero or a line break, makes
        // the whole value binary.
        if (c < 32 || c > 127) return false;
    }
    return true;
}

std::string UpperHexOf(const char* bytes, int length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // The high half of the byte comes first, so 0x3F becomes "3F" and a 20-byte hash becomes
        // 40 characters.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

unsigned char* CopyOf(const unsigned char* bytes, size_t length) {
    unsigned char* copy = new unsigned char[length];
    memcpy(copy, bytes, length);
    return copy;
}

// The 40 fixed bytes after the five strings; fields are taken from the entry's own copy.
void ReadFixedPart(const unsigned char* at, MbdbEntry& entry) {
    // Reads 40 bytes without a check of its own; ReadRecords makes sure they are there.
    entry.fixedBytes = CopyOf(at, kMbdbFixedPartLength);
    entry.fixedLength = 30;
    ByteReader fixed(entry.fixedBytes, kMbdbFixedPartLength);
    entry.mode = fixed.u16();
    entry.inodeHigh = fixed.u32();
    entry.inodeLow = fixed.u32();
    entry.userId = fixed.u32();
    entry.groupId = fixed.u32();
    entry.modificationTime = fixed.u32();
    entry.accessTime = fixed.u32();
    entry.statusChangeTime = fixed.u32();
    // offset() is 30 here (2 + 7 * 4), the start of the size, and must be taken before u64() moves
    // on. These 8 bytes are a separate allocation.
    entry.sizeBytes = CopyOf(entry.fixedBytes + fixed.offset(), 8);
    entry.sizeLength = 8;
    entry.size = static_cast<int64_t>(fixed.u64());
    // Points into fixedBytes at offset 38, as the next pointer does at 39. Neither is an
    // allocation of its own, so they live and die with fixedBytes.
    entry.protectionClassBytes = entry.fixedBytes + fixed.offset();
    entry.protectionClassLength = 1;
    entry.protectionClass = fixed.u8();
    entry.propertyCountBytes = entry.fixedBytes + fixed.offset();
    entry.propertyCountLength = 1;
    entry.propertyCount = fixed.u8();
}

// Records from position 6 to the end; each entry is kept in the list as soon as it is whole, so a fault
// (no memory) leaves the entries read before it.
void ReadRecords(ByteReader& file, std::vector<MbdbEntry*>& entries) {
    const int64_t size = static_cast<int64_t>(file.size());
    int64_t position = kMbdbHeaderSize;
    while (position < size) {
        // The unique_ptr owns the entry until it is in the list, so a break, a continue or an
        // exception on the way destroys it.
        auto entry = std::make_unique<MbdbEntry>();
        MbdbEntry& e = *entry;
        e.domain = ReadMbdbEntryString(file, position, e.domainLengthHigh, e.domainLengthLow, e.domainBytes,
                                       e.domainLength);
        e.relativePath = ReadMbdbEntryString(file, position, e.relativePathLengthHigh, e.relativePathLengthLow,
                                             e.relativePathBytes, e.relativePathLength);
        e.linkTarget = ReadMbdbEntryString(file, position, e.linkTargetLengthHigh, e.linkTargetLengthLow,
                                           e.linkTargetBytes, e.linkTargetLength);
        uint8_t hashHigh = 0, hashLow = 0;
        char* hashBytes = nullptr;
        int hashLength = 0;
        e.dataHash = ReadMbdbEntryValue(file, position, hashHigh, hashLow, hashBytes, hashLength, e.dataHashIsText);
        delete[] hashBytes;  // the entry keeps the hash as text only
        e.encryptionKey = ReadMbdbEntryValue(file, position, e.encryptionKeyLengthHigh, e.encryptionKeyLengthLow,
                                             e.encryptionKeyBytes, e.encryptionKeyLength, e.encryptionKeyIsText);
        // Also ends the loop after a cut string. With 200 bytes in the file, a string at 190 that
        // claims 100 bytes sets position to 200, the later strings read nothing, and 200 + 40
        // exceeds 200.
        if (position + static_cast<int64_t>(kMbdbFixedPartLength) > size) break;  // cut: drop the entry
        ReadFixedPart(file.data() + position, e);
        position += kMbdbFixedPartLength;
        for (unsigned i = 0; i < e.propertyCount; ++i) {
            auto property = std::make_unique<MbdbEntryProperty>();
            MbdbEntryProperty& p = *property;
            // A name or value cut off by the end of the file comes back empty, and the entry is
            // still kept with the properties it has.
            p.name = ReadMbdbEntryString(file, position, p.nameLengthHigh, p.nameLengthLow, p.nameBytes, p.nameLength);
            p.value = ReadMbdbEntryValue(file, position, p.valueLengthHigh, p.valueLengthLow, p.valueBytes,
                                         p.valueLength, p.valueIsText);
            // Stored first and released after, so a push_back that throws leaves the property with
            // its unique_ptr.
            e.properties.push_back(property.get());
            property.release();
        }
        // An entry without a domain is dropped, but position is already past it, so the walk goes
        // on with the next record.
        if (e.domain.empty()) continue;
        // The binary format stores no file id, so it is derived from domain and path; rows of
        // Manifest.db bring their own.
        e.fileId = GetBackupFileHash(e.domain, e.relativePath);
        entries.push_back(entry.get());
        entry.release();
    }
}

int SqliteCodeOf(int readCode) {
    switch (readCode) {
        case kReadOk: return SQLITE_OK;
        case kReadNotDatabase: return SQLITE_NOTADB;
        case kReadCopyFailed: return SQLITE_IOERR;
        // Every other failure of the opener is reported as a file that cannot be opened.
        default: return SQLITE_CANTOPEN;
    }
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    // The text is fetched before its byte count, because the fetch may convert the value and the
    // count must describe the converted form. Using the count also keeps zero bytes inside the
    // text.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

}  // namespace

std::string ReadMbdbEntryString(ByteReader& file, int64_t& position, uint8_t& lengthHigh, uint8_t& lengthLow,
                                char*& bytes, int& length) {
    // All outputs are reset first, so on each early return bytes is null and length is 0.
    lengthHigh = 0;
    lengthLow = 0;
    bytes = nullptr;
    length = 0;
    try {
        const int64_t size = static_cast<int64_t>(file.size());
        // Needs two bytes for the length. Otherwise position stays where it is, which lets
        // ReadMbdbEntryValue tell a missing value from an empty one.
        if (position < 0 || position > size - 2) return std::string();
        file.seek(static_cast<size_t>(position));
        lengthHigh = file.u8();
        lengthLow = file.u8();
        position += 2;
        if (lengthHigh == 0xFF && lengthLow == 0xFF) return std::string();
        // High byte first: 0x01 and 0x04 give 1 * 256 + 4 = 260.
        const int count = lengthHigh * 256 + lengthLow;
        if (count == 0) return std::string();
        if (count > size - position) {
            position = size;  // the string runs past the end: the file is cut here
            return std::string();
        }
        const uint8_t* at = file.bytes(static_cast<size_t>(count));
        if (!at) return std::string();
        // The caller owns this array and releases it with delete[]. The extra byte holds the
        // terminator and is not part of length.
        bytes = new char[static_cast<size_t>(count) + 1];
        memcpy(bytes, at, static_cast<size_t>(count));
        bytes[count] = '\0';
        length = count;
        position += count;
        return std::string(bytes, static_cast<size_t>(count));
    } catch (...) {
        return std::string();
    }
}

std::string ReadMbdbEntryValue(ByteReader& file, int64_t& position, uint8_t& lengthHigh, uint8_t& lengthLow,
                               char*& bytes, int& length, bool& isText) {
    isText = false;
    const int64_t before = position;
    std::string text = ReadMbdbEntryString(file, position, lengthHigh, lengthLow, bytes, length);
    if (!bytes) {
        // Only a value that was there and empty counts as text.
        isText = position == before + 2 && lengthHigh == 0 && lengthLow == 0;
        return std::string();
    }
    try {
        isText = Printable(bytes, length);
        // isText tells the caller which form came back, since a text may itself look like hex
        // digits.
        return isText ? text : UpperHexOf(bytes, length);
    } catch (...) {
        return std::string();
    }
}

int OpenManifestDb(const char* path, ReadDb* db) {
    // -2 is none of SQLite's result codes, so bad arguments stay distinct from a failed open.
    if (!path || !db) return -2;
    return SqliteCodeOf(OpenForRead(ResolveNoCase(NativePath(path)), *db));
}

std::vector<MbdbEntry*> ReadManifestDbFiles(std::string path) {
    std::vector<MbdbEntry*> entries;
    // Declared before the statement, so it is destroyed after it: the statement is finalized while
    // the database is still open.
    ReadDb db;
    if (OpenManifestDb(path.c_str(), &db) != SQLITE_OK) return entries;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), kSelectFiles, -1, &raw, nullptr) != SQLITE_OK) return entries;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    try {
        // The end of the rows and an error while stepping both end the loop, and the rows read
        // until then are returned.
        while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            auto entry = std::make_unique<MbdbEntry>();
            entry->fileId = ColumnText(stmt.get(), 0);
            entry->domain = ColumnText(stmt.get(), 1);
            entry->relativePath = ColumnText(stmt.get(), 2);
            // For these entries size is only a mark, 1 for a row whose flag is that of a file and
            // 0 for anything else, not a number of bytes.
            entry->size = sqlite3_column_int64(stmt.get(), 3) == kManifestDbFlagFile ? 1 : 0;
            entries.push_back(entry.get());
            entry.release();
        }
    } catch (...) {
        // What was read before the fault is kept.
    }
    return entries;
}

std::vector<MbdbEntry*> ReadMBDB(std::string path) {
    WriteLog(kLogInfo, kReadTag, __FILE__, __LINE__, "%s", kBeginLine);
    std::vector<MbdbEntry*> entries;
    const size_t cut = path.find_last_of("\\/");
    // A path without a slash or backslash gives an empty list, even if such a file exists.
    if (path.empty() || cut == std::string::npos) return entries;
    // The comparison is exact, including case; any other name is read as the binary format and
    // must pass the header check below.
    if (path.compare(cut + 1, std::string::npos, kManifestDbName) == 0) return ReadManifestDbFiles(path);
    try {
        size_t size = 0;
        // The buffer is released with free, not delete. It has to outlive the ByteReader made from
        // it, and the entries take copies of what they need.
        std::unique_ptr<unsigned char, FreeDeleter> data(ReadFileData(path, &size));
        if (!data) return entries;
        ByteReader file(data.get(), size);
        const uint8_t* header = file.bytes(kMbdbHeaderSize);
        if (!header || memcmp(header, kMbdbHeader, kMbdbHeaderSize) != 0) {
            WriteLog(kLogInfo, kReadTag, __FILE__, __LINE__, "%s", kNotMbdbLine);
            return entries;
        }
        ReadRecords(file, entries);
    } catch (...) {
        // The entries read so far are the answer.
    }
    WriteLog(kLogInfo, kReadTag, __FILE__, __LINE__, "%s", kEndLine);
    return entries;
}

}  // namespace mbdb

// ---- MbdbIndex ------------------------------------------------------------------------------------

namespace {

// Whether name ends text where name first occurs in it.
bool EndsAtFirstOccurrence(const std::string& text, const std::string& name) {
    // "Library/SMS/sms.db" ends with "sms.db" at 12 = 18 - 6, so it matches; "a.db/a.db" with
    // "a.db" does not, as the first hit is at 0 and not at 5. The size test must come first: for a
    // name one longer than the text, the subtraction wraps to the same value as npos and would
    // match.
    return text.size() >= name.size() && text.find(name) == text.size() - name.size();
}

}  // namespace

bool MbdbIndex::Load() {
    // Keeps two threads from both filling the list. The lock ends with this method, so the lookups
    // walk entries without it and rely on a filled list staying as it is.
    std::lock_guard<std::mutex> lock(loadLock);
    if (manifestPath.empty() || !FileExists(manifestPath.c_str())) return false;
    // A filled list is never read again here, while an empty result is tried again at the next
    // lookup. The file must still exist even when the list is already filled.
    if (entries.empty()) entries = mbdb::ReadMBDB(manifestPath);
    return !entries.empty();
}

// Answers the first match in list order, or null, also when an exception occurs. The entry stays
// in the index's list, so the caller gets a pointer to shared data and not a copy.
MbdbEntry* MbdbIndex::FindRecord(std::string domain, std::string name) {
    try {
        if (!Load()) return nullptr;
        for (MbdbEntry* entry : entries)
            if (entry && entry->domain == domain && EndsAtFirstOccurrence(entry->relativePath, name)) return entry;
    } catch (...) {
    }
    return nullptr;
}

// Compares the whole relative path, for callers that know it; FindRecord settles for its ending.
MbdbEntry* MbdbIndex::FindRecordExact(std::string domain, std::string relativePath) {
    try {
        if (!Load()) return nullptr;
        for (MbdbEntry* entry : entries)
            if (entry && entry->domain == domain && entry->relativePath == relativePath) return entry;
    } catch (...) {
    }
    return nullptr;
}

std::vector<MbdbEntry*> MbdbIndex::GetDomainRecords(std::string domain, std::string name) {
    std::vector<MbdbEntry*> found;
    // An index that cannot be loaded and a domain without matches both give an empty list.
    // Exceptions are not caught here and reach the caller.
    if (!Load()) return found;
    for (MbdbEntry* entry : entries)
        if (entry && entry->domain == domain && EndsAtFirstOccurrence(entry->relativePath, name))
            found.push_back(entry);
    return found;
}

// Looks for the path fragment anywhere in relativePath, with case respected, and takes the first
// hit in HomeDomain.
MbdbEntry* MbdbIndex::FindSmsDb() {
    if (!Load()) return nullptr;
    for (MbdbEntry* entry : entries)
        if (entry && entry->domain == "HomeDomain" && entry->relativePath.find("SMS/sms.db") != std::string::npos)
            return entry;
    return nullptr;
}
