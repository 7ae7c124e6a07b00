// Decryption of an encrypted backup into its decrypted copy "\zelmora": CDecrptiTunes for the
// Manifest.mbdb layout (iOS 9 and earlier), CDecrptiTunesIOS10 for Manifest.db backups. The device
// owns one decryptor and drives it through IDecrptiTunes; another thread may stop it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CCallBack;
class CMbdbParser;
struct BackupKeybag;

// Progress code of both decryptors: one report per index record (or Files row), current 1..total.
constexpr int kCodeDecryptProgress = 77;
// Files are decrypted in chunks of this size, the chaining value carried from one to the next.
constexpr size_t kDecryptChunkSize = 0x100000;

// The block padding that ends the last decrypted chunk of c bytes: n when 1 <= n <= 16, n <= c and
// the last n bytes all equal n; otherwise 0 and the file keeps all its bytes.
size_t BlockPaddingLength(const unsigned char* lastChunk, size_t c);

// What decrypting one backed-up file gave.
enum class FileDecryptResult {
    Done,
    NoSource,      // missing, not a regular file, or unreadable
    NoTarget,      // the copy cannot be created
    NoMemory,      // the chunk buffers could not be allocated
    NotBlocks,     // the cipher text is not a whole number of 16-byte blocks
    Failed,        // libcrypto refused, or the copy could not be written whole
};

// Decrypts source into target with the 32-byte file key (AES-256-CBC, zero initial chaining value),
// kDecryptChunkSize bytes at a time, and removes the padding. Any outcome but Done leaves no target
// behind; NoSource and NoTarget touch nothing.
FileDecryptResult DecryptBackupFile(const unsigned char* fileKey, const std::wstring& source, const std::wstring& target);

class IDecrptiTunes {
public:
    virtual int DecrptiTunesEncryptionData(CCallBack* callback) = 0;  // 0 done, negative failure or stop
    virtual int VerifyPassword(std::string password) = 0;              // 0 accepted, -1 refused
    virtual int SetMbdbParser(CMbdbParser* parser) = 0;
    virtual std::wstring GetDecryptPath() = 0;
    virtual void BeginDecrypt() = 0;
    virtual void EndDecrypt() = 0;
    virtual bool IsDecrypting() = 0;
    virtual bool IsStopRequested() = 0;
    virtual void SetStopFlag(bool stop) = 0;
    virtual ~IDecrptiTunes() {}  // the device deletes its decryptor through the interface
};

// The state and slots both decryptors share. The flags are read and written from two threads.
class CDecrptiTunesBase : public IDecrptiTunes {
public:
    std::wstring GetDecryptPath() override { return decryptPath; }
    void BeginDecrypt() override { running = true; }
    void EndDecrypt() override { running = false; }
    bool IsDecrypting() override { return running; }
    bool IsStopRequested() override { return stopFlag; }
    void SetStopFlag(bool stop) override { stopFlag = stop; }

protected:
    std::atomic<bool> running{false};
    std::atomic<bool> stopFlag{false};
    std::wstring backupFolder;
    std::wstring decryptPath;
};

class CDecrptiTunes : public CDecrptiTunesBase {
public:
    explicit CDecrptiTunes(std::wstring folder);
    int DecrptiTunesEncryptionData(CCallBack* callback) override;
    int VerifyPassword(std::string password) override;
    int SetMbdbParser(CMbdbParser* parser) override;

    // The caller gives a zeroed buffer of at least 1024 bytes; the first 32 receive the file key.
    int unwrapKeyForClass(int protectionClass, std::string wrappedKey, unsigned char* key);
    int unwrapCurve25519(int protectionClass, std::string wrappedKey, unsigned char* key);

private:
    CMbdbParser* mbdbParser = nullptr;     // not owned
    // Owned; shared_ptr so the keybag's type need only be complete where one is made.
    std::shared_ptr<BackupKeybag> keybag;
    CCallBack* callback = nullptr;         // not owned
};

class CDecrptiTunesIOS10 : public CDecrptiTunesBase {
public:
    explicit CDecrptiTunesIOS10(std::wstring folder);
    // 0 done; -1 Manifest.db was not decrypted; -2 the walk of its rows failed or was stopped.
    int DecrptiTunesEncryptionData(CCallBack* callback) override;
    int VerifyPassword(std::string password) override;
    int SetMbdbParser(CMbdbParser* parser) override;  // -1: Manifest.db backups need no index

    int unwrapKeyForClass(int protectionClass, std::string wrappedKey, unsigned char* key);
    int unwrapCurve25519(int protectionClass, std::string wrappedKey, unsigned char* key);

    // Manifest.db into the copy: decrypted with "ManifestKey" of Manifest.plist, or, for a backup
    // that has none (iOS 10.0 and 10.1), copied as it is once the password was accepted.
    bool ReadManifestKey();
    // Decrypts every file the decrypted Manifest.db lists; false when it cannot be read or the walk
    // was stopped (files that fail are counted and logged, not fatal).
    bool parseManifestDB(std::wstring path);
    // From a Files row's archived record: its protection class, the archived key (4 bytes of class,
    // then the wrapped key: 44 or 76 bytes in all) as a new[] buffer the caller frees, and its size.
    bool ParseManifestFileBlob(const unsigned char* blob, int64_t length, int& protectionClass, unsigned char*& key,
                               size_t& keyLength, uint64_t& size);
    // One file, its archived key's first 4 bytes passed over.
    bool decrptFile(const unsigned char* key, size_t keyLength, int protectionClass, std::wstring source,
                    std::wstring target);
    // The copy's Manifest.plist says "IsEncrypted" false; false when the copy has none.
    bool ClearManifestEncryptedFlag();

private:
    std::wstring manifestPlistPath;
    std::wstring errorLogFolder;
    std::shared_ptr<BackupKeybag> keybag;  // owned, as above
    bool passwordAccepted = false;         // the last VerifyPassword unlocked the keybag
    CCallBack* callback = nullptr;         // not owned
};
