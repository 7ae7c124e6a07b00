// Construction and the decryption walks of both decryptors (over Manifest.mbdb's records, and over
// the rows of a decrypted Manifest.db), and the chunked decryption of one file that both use; their
// keybag members live in DecrptiTunesKeys.cpp.
#include "device/DecrptiTunes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Common/SqliteRead.h"
#include "Win32Compat.h"
#include "crypto/Crypto.h"
#include "crypto/KeybagUnlock.h"
#include "device/MbdbParser.h"
#include "ravelbox/CCallBack.h"

namespace {

constexpr size_t kKeyBufferSize = 1024;
constexpr size_t kMaxPadding = 16;
constexpr size_t kMbdbKeyClassBytes = 4;  // the class in front of the wrapped key, passed over

const char kSourceMbdb[] = "DecrptiTunes";
const char kWalkMbdb[] = "CDecrptiTunes::DecrptiTunesEncryptionData";
const char kNoKeyText[] = "DecrptiTunesEncrytionData failed for encrytion key null";
const char kUnwrapFailedText[] = "DecrptiTunesEncrytionData failed for unwrapKeyForClass";
const char kNotBlocksText[] = "DecrptiTunesEncrytionData failed for cipher text not whole blocks: %s";
const char kWriteFailedText[] = "DecrptiTunesEncrytionData failed to write the decrypted copy: %s";
const char kNothingUnwrappedText[] = "DecrptiTunesEncrytionData failed for no file key unwrapped";
const char kNoCopyFolderText[] = "the decrypted copy is no folder of its own";

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

const char kSourceDb[] = "DecrptiTunesIOS10";
const char kWalkDb[] = "CDecrptiTunesIOS10::DecrptiTunesEncryptionData";
const char kParseDb[] = "CDecrptiTunesIOS10::parseManifestDB";
const char kDecryptFileDb[] = "CDecrptiTunesIOS10::decrptFile";
const char kManifestKey[] = "ManifestKey";
const char kCountFiles[] = "select count(*) from Files";
const char kSelectFiles[] = "select * from files";
const char kSqliteMagic[] = "SQLite format 3";
constexpr int64_t kProgressSteps = 20;
constexpr uint64_t kArchivedKeySize = kMbdbKeyClassBytes + kWrappedKeySize;
constexpr uint64_t kArchivedCurveKeySize = kMbdbKeyClassBytes + kCurve25519WrappedFileKeySize;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A binary property list (only that form); null for anything else.
Plist ReadBinaryPlist(const unsigned char* bytes, size_t length) {
    if (!bytes || length == 0 || length > UINT32_MAX) return Plist(nullptr);
    const char* text = reinterpret_cast<const char*>(bytes);
    if (!plist_is_binary(text, static_cast<uint32_t>(length))) return Plist(nullptr);
    plist_t root = nullptr;
    plist_from_bin(text, static_cast<uint32_t>(length), &root);
    Plist owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) return Plist(nullptr);
    return owned;
}

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A text from the index as a log line may show it: bytes outside printable ASCII become '?'.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return text;
}

bool WriteAll(FILE* file, const unsigned char* bytes, size_t length) {
    return length == 0 || fwrite(bytes, 1, length, file) == length;
}

// The backup folder may hold a "zelmora" of its own making: a link left there, as a folder or as a
// file, must not carry the copy's writes out of it.
bool IsRealFolder(const std::string& nativePath) {
    struct stat st;
    return lstat(nativePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A new file at the path, in place of whatever was there (a link is replaced, never followed).
File CreateFresh(const std::string& nativePath) {
    unlink(nativePath.c_str());
    const int fd = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return File(nullptr);
    FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return File(file);
}

std::string ParentOf(const std::string& nativePath) {
    const size_t slash = nativePath.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : nativePath.substr(0, slash);
}

// Copies a backup file into the copy, replacing what the copy held under that name.
bool CopyIntoCopy(const std::wstring& source, const std::wstring& target) {
    unlink(NativePathW(target).c_str());
    return CopyFilePathW(source, target, false);
}

// An index that the backup keeps in the clear (iOS 10.0 and 10.1), copied when it is one.
bool CopyPlainIndex(const std::wstring& source, const std::wstring& target) {
    File in(fopen(ResolveNoCase(NativePathW(source)).c_str(), "rb"));
    char magic[sizeof kSqliteMagic] = {0};
    if (!in || fread(magic, 1, sizeof magic, in.get()) != sizeof magic || memcmp(magic, kSqliteMagic, sizeof magic) != 0)
        return false;
    in.reset();
    return CopyIntoCopy(source, target);
}

}  // namespace

size_t BlockPaddingLength(const unsigned char* lastChunk, size_t c) {
    if (!lastChunk || c == 0) return 0;
    const size_t n = lastChunk[c - 1];
    if (n < 1 || n > kMaxPadding || n > c) return 0;
    for (size_t i = c - n; i < c; ++i)
        if (lastChunk[i] != n) return 0;
    return n;
}

FileDecryptResult DecryptBackupFile(const unsigned char* fileKey, const std::wstring& source, const std::wstring& target) {
    const std::string sourcePath = ResolveNoCase(NativePathW(source));
    const std::string targetPath = NativePathW(target);
    // A backup holds its files as plain files: a link or a device there is no file of it.
    struct stat st;
    if (lstat(sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileDecryptResult::NoSource;
    File in(fopen(sourcePath.c_str(), "rb"));
    if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) return FileDecryptResult::NoSource;
    // A partial last block cannot be decrypted: refuse the file rather than leave a copy without its end.
    if (st.st_size % static_cast<off_t>(kAesBlockSize) != 0) {
        unlink(targetPath.c_str());
        return FileDecryptResult::NotBlocks;
    }
    std::unique_ptr<unsigned char[]> cipher(new (std::nothrow) unsigned char[kDecryptChunkSize]);
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[kDecryptChunkSize]);
    if (!cipher || !plain) return FileDecryptResult::NoMemory;
    if (!IsRealFolder(ParentOf(targetPath))) return FileDecryptResult::NoTarget;
    File out = CreateFresh(targetPath);
    if (!out) return FileDecryptResult::NoTarget;

    auto fail = [&](FileDecryptResult why) {
        out.reset();
        unlink(targetPath.c_str());
        return why;
    };
    static const unsigned char kZeroIv[kAesBlockSize] = {0};
    AesCbcDecryptor decryptor;
    if (!decryptor.Init(fileKey, kZeroIv)) return fail(FileDecryptResult::Failed);
    // Each chunk is written once the next read shows it is not the last, so the padding comes off
    // the last chunk before it reaches the file.
    size_t pending = 0;
    for (;;) {
        const size_t c = fread(cipher.get(), 1, kDecryptChunkSize, in.get());
        if (c == 0) break;
        if (c % kAesBlockSize != 0) return fail(FileDecryptResult::NotBlocks);  // the file changed under us
        if (!WriteAll(out.get(), plain.get(), pending)) return fail(FileDecryptResult::Failed);
        if (decryptor.Decrypt(cipher.get(), c, plain.get()) != static_cast<long long>(c))
            return fail(FileDecryptResult::Failed);
        pending = c;
    }
    if (ferror(in.get())) return fail(FileDecryptResult::Failed);
    pending -= BlockPaddingLength(plain.get(), pending);
    if (!WriteAll(out.get(), plain.get(), pending)) return fail(FileDecryptResult::Failed);
    if (fclose(out.release()) != 0) return fail(FileDecryptResult::Failed);
    return FileDecryptResult::Done;
}

// ---- Manifest.mbdb backups -------------------------------------------------------------------------

CDecrptiTunes::CDecrptiTunes(std::wstring folder) {
    backupFolder = folder;
    decryptPath = folder + L"\\zelmora";
    NormalizePathW(decryptPath);
    MakeDirsW(decryptPath);
}

int CDecrptiTunes::DecrptiTunesEncryptionData(CCallBack* cb) {
    callback = cb;
    if (!mbdbParser || !keybag) return -1;
    if (!IsRealFolder(NativePathW(decryptPath))) {
        WriteLog(kLogInfo, kWalkMbdb, kSourceMbdb, __LINE__, kNoCopyFolderText);
        return -1;
    }
    const std::vector<MbdbRecord*>& list = mbdbParser->records;
    const int64_t total = static_cast<int64_t>(list.size());
    if (total == 0) return -1;

    int result = 0;
    int64_t counter = 1;
    size_t keyed = 0;      // records whose file key was tried
    size_t unwrapped = 0;  // and of those, the keys that unwrapped
    for (MbdbRecord* record : list) {
        if (callback) callback->OnStateChange(kCodeDecryptProgress, counter++, total, 0);
        if (IsStopRequested()) {
            result = -1;
            break;
        }
        if (!record || record->size <= 0) continue;
        if (record->encryptionKey.empty()) {
            WriteLog(kLogInfo, kWalkMbdb, kSourceMbdb, __LINE__, kNoKeyText);
            continue;
        }
        const std::string id = GetBackupFileHash(record->domain, record->relativePath);
        const std::wstring source = backupFolder + L"\\" + AnsiToWide(id);
        const std::wstring target = decryptPath + L"\\" + AnsiToWide(id);
        if (record->encryptionKey.size() <= kMbdbKeyClassBytes) continue;

        unsigned char key[kKeyBufferSize] = {0};
        ++keyed;
        if (unwrapKeyForClass(record->protectionClass, record->encryptionKey.substr(kMbdbKeyClassBytes), key) == -1) {
            if (record->protectionClass != 1) WriteLog(kLogInfo, kWalkMbdb, kSourceMbdb, __LINE__, kUnwrapFailedText);
            OPENSSL_cleanse(key, sizeof key);
            continue;
        }
        ++unwrapped;
        // An empty id (no domain or path) names no file.
        const FileDecryptResult done = IsBackupFileId(id) ? DecryptBackupFile(key, source, target) : FileDecryptResult::NoSource;
        OPENSSL_cleanse(key, sizeof key);
        if (done == FileDecryptResult::NotBlocks)
            WriteLog(kLogInfo, kWalkMbdb, kSourceMbdb, __LINE__, kNotBlocksText, id.c_str());
        else if (done == FileDecryptResult::Failed)
            WriteLog(kLogInfo, kWalkMbdb, kSourceMbdb, __LINE__, kWriteFailedText, id.c_str());
    }
    // A refused password unwraps no key at all: that is no decryption, whatever was visited.
    if (result == 0 && keyed > 0 && unwrapped == 0) {
        WriteLog(kLogInfo, kWalkMbdb, kSourceMbdb, __LINE__, kNothingUnwrappedText);
        result = -1;
    }
    return result;
}

int CDecrptiTunes::SetMbdbParser(CMbdbParser* parser) {
    mbdbParser = parser;
    return 0;
}

// ---- Manifest.db backups ---------------------------------------------------------------------------

CDecrptiTunesIOS10::CDecrptiTunesIOS10(std::wstring folder) {
    backupFolder = folder;
    NormalizePathW(backupFolder);
    decryptPath = FormatStringW(L"%ls\\zelmora", backupFolder.c_str());
    NormalizePathW(decryptPath);
    manifestPlistPath = FormatStringW(L"%ls\\Manifest.plist", backupFolder.c_str());
    NormalizePathW(manifestPlistPath);
    errorLogFolder = FormatStringW(L"%ls\\zelmora\\errlog", backupFolder.c_str());
    NormalizePathW(errorLogFolder);
    MakeDirsW(decryptPath);
    // Through a "zelmora" link the folder would be made wherever the link leads.
    if (IsRealFolder(NativePathW(decryptPath))) MakeDirsW(errorLogFolder);
}

int CDecrptiTunesIOS10::DecrptiTunesEncryptionData(CCallBack* cb) {
    WriteLog(kLogInfo, kWalkDb, kSourceDb, __LINE__, "DecrptiTunesEncryptionData..");
    callback = cb;
    if (!IsRealFolder(NativePathW(decryptPath))) {
        WriteLog(kLogInfo, kWalkDb, kSourceDb, __LINE__, kNoCopyFolderText);
        WriteLog(kLogInfo, kWalkDb, kSourceDb, __LINE__, "decrpt manifest.db fail!");
        return -1;
    }
    if (!ReadManifestKey()) {
        WriteLog(kLogInfo, kWalkDb, kSourceDb, __LINE__, "decrpt manifest.db fail!");
        return -1;
    }
    std::wstring copiedIndex = FormatStringW(L"%ls\\manifest.db", decryptPath.c_str());
    NormalizePathW(copiedIndex);
    if (!parseManifestDB(copiedIndex)) {
        WriteLog(kLogInfo, kWalkDb, kSourceDb, __LINE__, "parse manifest.db fail!");
        return -2;
    }
    for (const wchar_t* name : {L"Info.plist", L"Manifest.plist", L"Status.plist"}) {
        std::wstring source = backupFolder + L"\\" + name;
        std::wstring target = decryptPath + L"\\" + name;
        NormalizePathW(source);
        NormalizePathW(target);
        if (PathExistsW(source)) CopyIntoCopy(source, target);
    }
    ClearManifestEncryptedFlag();
    return 0;
}

bool CDecrptiTunesIOS10::ReadManifestKey() {
    if (!PathExistsW(manifestPlistPath)) return false;
    size_t length = 0;
    std::unique_ptr<unsigned char, decltype(&free)> bytes(ReadFileDataW(manifestPlistPath, &length), free);
    if (!bytes || length == 0) return false;
    Plist root = ReadBinaryPlist(bytes.get(), length);
    if (!root) return false;
    std::wstring source = FormatStringW(L"%ls\\manifest.db", backupFolder.c_str());
    std::wstring target = FormatStringW(L"%ls\\manifest.db", decryptPath.c_str());
    NormalizePathW(source);
    NormalizePathW(target);
    plist_t manifestKey = plist_dict_get_item(root.get(), kManifestKey);
    if (!manifestKey) return passwordAccepted && CopyPlainIndex(source, target);
    uint64_t keyLength = 0;
    const char* key = plist_get_node_type(manifestKey) == PLIST_DATA ? plist_get_data_ptr(manifestKey, &keyLength) : nullptr;
    if (!key || keyLength == 0) return false;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(key);
    return decrptFile(raw, static_cast<size_t>(keyLength), raw[0], source, target);
}

bool CDecrptiTunesIOS10::parseManifestDB(std::wstring path) {
    const std::string native = NativePathW(path);
    if (!PathExistsW(path)) {
        WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "err : file[%s] not exist!", native.c_str());
        return false;
    }
    // Our own decrypted copy, not the user's backup; the one read opener serves it all the same.
    ReadDb db;
    if (OpenForRead(ResolveNoCase(native), db) != kReadOk) {
        WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "err: can't open db [%s]", native.c_str());
        return false;
    }
    int64_t count = 0;
    {
        sqlite3_stmt* raw = nullptr;
        const bool prepared = sqlite3_prepare_v2(db.get(), kCountFiles, -1, &raw, nullptr) == SQLITE_OK;
        Statement counting(raw);
        if (prepared && sqlite3_step(raw) == SQLITE_ROW) count = sqlite3_column_int64(raw, 0);
        if (!prepared || count <= 0) {
            WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "err: get db total record fail!");
            return false;
        }
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), kSelectFiles, -1, &raw, nullptr) != SQLITE_OK) return false;
    Statement rows(raw);

    const int64_t step = count / kProgressSteps > 0 ? count / kProgressSteps : 1;
    bool ok = true;
    int64_t i = 0, failures = 0, successes = 0;
    auto failed = [&](const std::string& id) {
        ++failures;
        WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "decrpt file %s fail!", Printable(id).c_str());
    };
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        ++i;
        if (i % step == 0)
            WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "progress:%lld/%lld", static_cast<long long>(i),
                     static_cast<long long>(count));
        if (callback) callback->OnStateChange(kCodeDecryptProgress, i, count, 0);
        if (IsStopRequested()) {
            WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "stop....");
            ok = false;
            break;
        }
        const unsigned char* text = sqlite3_column_text(raw, 0);
        if (!text) continue;
        const std::string id(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
        // A file id from the index becomes a path only when it is one.
        if (!IsBackupFileId(id)) {
            failed(id);
            continue;
        }
        const std::wstring wideId = AnsiToWide(id), sub = AnsiToWide(id.substr(0, 2));
        std::wstring source = FormatStringW(L"%ls\\%ls\\%ls", backupFolder.c_str(), sub.c_str(), wideId.c_str());
        std::wstring targetFolder = FormatStringW(L"%ls\\%ls", decryptPath.c_str(), sub.c_str());
        NormalizePathW(source);
        NormalizePathW(targetFolder);
        std::wstring target = FormatStringW(L"%ls\\%ls", targetFolder.c_str(), wideId.c_str());
        NormalizePathW(target);
        if (!PathExistsW(source)) continue;
        MakeDirsW(targetFolder);

        const unsigned char* blob = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 4));
        const int blobLength = sqlite3_column_bytes(raw, 4);
        int protectionClass = 0;
        unsigned char* key = nullptr;
        size_t keyLength = 0;
        uint64_t size = 0;
        if (!ParseManifestFileBlob(blob, blobLength, protectionClass, key, keyLength, size)) {
            failed(id);
            continue;
        }
        if (size == 0) {
            if (IsRealFolder(NativePathW(targetFolder))) CreateFresh(NativePathW(target));
        } else if (decrptFile(key, keyLength, protectionClass, source, target)) {
            ++successes;
        } else {
            failed(id);
        }
        OPENSSL_cleanse(key, keyLength);
        delete[] key;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) ok = false;  // the index broke off: the copy is not whole
    if (failures == 0 && ok)
        WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "decrpt all file success!!!");
    else
        WriteLog(kLogInfo, kParseDb, kSourceDb, __LINE__, "decrpt total files = %lld,fail = %lld",
                 static_cast<long long>(successes + failures), static_cast<long long>(failures));
    return ok;
}

bool CDecrptiTunesIOS10::ParseManifestFileBlob(const unsigned char* blob, int64_t length, int& protectionClass,
                                               unsigned char*& key, size_t& keyLength, uint64_t& size) {
    key = nullptr;
    keyLength = 0;
    if (!blob || length <= 0 || length > UINT32_MAX) return false;
    Plist root = ReadBinaryPlist(blob, static_cast<size_t>(length));
    if (!root) return false;
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY) return false;
    plist_t record = nullptr;
    const char* found = nullptr;
    uint64_t foundLength = 0;
    const uint32_t n = plist_array_get_size(objects);
    for (uint32_t at = 0; at < n && !found; ++at) {
        plist_t item = plist_array_get_item(objects, at);
        if (!item || plist_get_node_type(item) != PLIST_DICT) continue;
        if (!record) record = item;
        plist_t data = plist_dict_get_item(item, "NS.data");
        if (!data || plist_get_node_type(data) != PLIST_DATA) continue;
        uint64_t dataLength = 0;
        const char* bytes = plist_get_data_ptr(data, &dataLength);
        // 4 bytes of class, then a 40-byte wrap, or the 72 bytes of a Curve25519 class.
        if (bytes && (dataLength == kArchivedKeySize || dataLength == kArchivedCurveKeySize)) {
            found = bytes;
            foundLength = dataLength;
        }
    }
    plist_t cls = record ? plist_dict_get_item(record, "ProtectionClass") : nullptr;
    plist_t sizeNode = record ? plist_dict_get_item(record, "Size") : nullptr;
    if (!found || !cls || !sizeNode || plist_get_node_type(cls) != PLIST_UINT || plist_get_node_type(sizeNode) != PLIST_UINT)
        return false;
    uint64_t classValue = 0;
    plist_get_uint_val(cls, &classValue);
    plist_get_uint_val(sizeNode, &size);  // all 64 bits: a file of 4 GiB is no empty file
    key = new (std::nothrow) unsigned char[foundLength];
    if (!key) return false;
    memcpy(key, found, foundLength);
    keyLength = static_cast<size_t>(foundLength);
    protectionClass = static_cast<int>(static_cast<uint32_t>(classValue));
    return true;
}

bool CDecrptiTunesIOS10::decrptFile(const unsigned char* key, size_t keyLength, int protectionClass, std::wstring source,
                                    std::wstring target) {
    try {
        if (!key || keyLength < kMbdbKeyClassBytes) return false;
        unsigned char fileKey[kKeyBufferSize] = {0};
        const int unwrapped = unwrapKeyForClass(
            protectionClass, std::string(reinterpret_cast<const char*>(key) + kMbdbKeyClassBytes, keyLength - kMbdbKeyClassBytes),
            fileKey);
        if (unwrapped == -1) return false;
        const FileDecryptResult done = DecryptBackupFile(fileKey, source, target);
        OPENSSL_cleanse(fileKey, sizeof fileKey);
        if (done == FileDecryptResult::NoMemory)
            WriteLog(kLogInfo, kDecryptFileDb, kSourceDb, __LINE__, "decrpt file[%s] fail,malloc size = 0x%x!",
                     NativePathW(source).c_str(), static_cast<unsigned>(2 * kDecryptChunkSize));
        else if (done == FileDecryptResult::NotBlocks)
            WriteLog(kLogInfo, kDecryptFileDb, kSourceDb, __LINE__, "decrpt file[%s] fail, not whole blocks!",
                     NativePathW(source).c_str());
        return done == FileDecryptResult::Done;
    } catch (...) {
        return false;
    }
}

bool CDecrptiTunesIOS10::ClearManifestEncryptedFlag() {
    std::wstring path = decryptPath + L"\\Manifest.plist";
    NormalizePathW(path);
    if (!PathExistsW(path)) return false;
    size_t length = 0;
    std::unique_ptr<unsigned char, decltype(&free)> bytes(ReadFileDataW(path, &length), free);
    Plist root = bytes ? ReadBinaryPlist(bytes.get(), length) : Plist(nullptr);
    if (!root) return true;
    plist_t flag = plist_dict_get_item(root.get(), "IsEncrypted");
    if (flag && plist_get_node_type(flag) == PLIST_BOOLEAN) plist_set_bool_val(flag, 0);
    char* out = nullptr;
    uint32_t outLength = 0;
    plist_to_bin(root.get(), &out, &outLength);
    if (out) {
        // Written beside and renamed over, so the copy never holds half a file.
        const std::string native = NativePathW(path), temporary = native + ".part";
        unlink(temporary.c_str());
        if (WriteFileData(temporary, out, outLength)) {
            if (rename(temporary.c_str(), native.c_str()) != 0) unlink(temporary.c_str());
        } else {
            unlink(temporary.c_str());
        }
        plist_to_bin_free(out);
    }
    return true;
}

int CDecrptiTunesIOS10::SetMbdbParser(CMbdbParser*) { return -1; }
