// Decryption of an encrypted backup into its decrypted copy "\zelmora": CDecrptiTunes for the
// Manifest.mbdb layout (iOS 9 and earlier), CDecrptiTunesIOS10 for Manifest.db backups. The device
// owns one decryptor and drives it through IDecrptiTunes; another thread may stop it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

class CCallBack;
class CMbdbParser;
struct BackupKeybag;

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
    int DecrptiTunesEncryptionData(CCallBack* callback) override;
    int VerifyPassword(std::string password) override;
    int SetMbdbParser(CMbdbParser* parser) override;  // -1: Manifest.db backups need no index

    int unwrapKeyForClass(int protectionClass, std::string wrappedKey, unsigned char* key);
    int unwrapCurve25519(int protectionClass, std::string wrappedKey, unsigned char* key);

private:
    std::wstring manifestPlistPath;
    std::wstring errorLogFolder;
    std::shared_ptr<BackupKeybag> keybag;  // owned, as above
    CCallBack* callback = nullptr;         // not owned
};
