// Construction and the decryption walks of both decryptors, and the chunked decryption of one file
// that both use; their keybag members live in DecrptiTunesKeys.cpp.
#include "device/DecrptiTunes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <openssl/crypto.h>

#include "Common/GeneralFunction.h"
#include "Common/Log.h"
#include "Win32Compat.h"
#include "crypto/Crypto.h"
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

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) fclose(file);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool WriteAll(FILE* file, const unsigned char* bytes, size_t length) {
    return length == 0 || fwrite(bytes, 1, length, file) == length;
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
    const std::string sourcePath = NativePathW(source);
    const std::string targetPath = NativePathW(target);
    File in(fopen(sourcePath.c_str(), "rb"));
    struct stat st;
    if (!in || fstat(fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) return FileDecryptResult::NoSource;
    // A partial last block cannot be decrypted: refuse the file rather than leave a copy without its end.
    if (st.st_size % static_cast<off_t>(kAesBlockSize) != 0) {
        unlink(targetPath.c_str());
        return FileDecryptResult::NotBlocks;
    }
    std::unique_ptr<unsigned char[]> cipher(new (std::nothrow) unsigned char[kDecryptChunkSize]);
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[kDecryptChunkSize]);
    if (!cipher || !plain) return FileDecryptResult::NoMemory;
    File out(fopen(targetPath.c_str(), "wb"));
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
    MakeDirsW(errorLogFolder);
}

int CDecrptiTunesIOS10::DecrptiTunesEncryptionData(CCallBack* cb) {
    callback = cb;
    return -1;  // Manifest.db was not decrypted
}

int CDecrptiTunesIOS10::SetMbdbParser(CMbdbParser*) { return -1; }
